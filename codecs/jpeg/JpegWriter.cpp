#include "codecs/jpeg/JpegWriter.h"

#include <cstring>
#include <memory>
#include <vector>

#include "imageio/IEColorConvert.h"
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegIccChunks.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegPhotoshopSegments.h"
#include "codecs/jpeg/JpegRecordMarkers.h"
#include "codecs/jpeg/JpegResolution.h"
#include "codecs/jpeg/JpegSourceTables.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEICC.h"

using namespace quillet::detail;

namespace {

// Library calls under the error manager's jump (no destructors in these frames).
bool GuardedCreate(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_create_compress(c); }); }
bool GuardedSetup(jpeg_compress_struct* c, J_COLOR_SPACE target) {
    return JpegGuarded(c, [&] {
        jpeg_set_defaults(c);
        jpeg_set_colorspace(c, target);
    });
}
bool GuardedSetQuality(jpeg_compress_struct* c, int quality) {
    return JpegGuarded(c, [&] {
        jpeg_set_quality(c, quality, TRUE);
    });
}
bool GuardedSourceTables(jpeg_compress_struct* c, const TIOJpegSourceTables& t, int space) {
    return JpegGuarded(c, [&] { JpegUseSourceTables(c, t, space); });
}
bool GuardedProgression(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_simple_progression(c); }); }
bool GuardedStart(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_start_compress(c, TRUE); }); }
bool GuardedWriteMarker(jpeg_compress_struct* c, int code, const JOCTET* data, unsigned length) {
    return JpegGuarded(c, [&] {
        jpeg_write_marker(c, code, data, length);
    });
}
bool GuardedWriteRow(jpeg_compress_struct* c, JSAMPROW row) {
    return JpegGuarded(c, [&] {
        jpeg_write_scanlines(c, &row, 1);
    });
}
bool GuardedFinish(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_finish_compress(c); }); }

struct TCompressor {
    jpeg_compress_struct cinfo{};
    TJpegErrorManager errors;
    TJpegDestinationManager destination;
    bool created = false;
    ~TCompressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

[[noreturn]] void Raise(TCompressor& w, bool* abortFlag) {
    *abortFlag = true;
    throw EIEJpegException(w.errors.message);
}

bool IsMultiPictureIndex(const uint8_t* payload, int length) { return StartsWithSignature(payload, length, "MPF"); }

// An APP14 marker the library would take for Adobe's (its 12-byte minimum).
bool HasAdobeMarker(const TIEMarkerList& m) {
    for (int i = 0; i < m.Count(); ++i)
        if (m.MarkerType(i) == 0xEE && m.MarkerLength(i) >= 12 && std::memcmp(m.MarkerData(i), "Adobe", 5) == 0)
            return true;
    return false;
}

// The first APP1 marker a test accepts, or -1.
template <class Test>
int FirstApp1(const TIEMarkerList& m, Test test) {
    for (int i = 0; i < m.Count(); ++i)
        if (m.MarkerType(i) == 0xE1 && test(m.MarkerData(i), m.MarkerLength(i))) return i;
    return -1;
}

// Puts a rebuilt APP1 block where the first marker a test accepts stood
// (its place among the other APP1 markers is kept), or appends it when
// none does; an empty block only deletes that marker.
template <class Test>
void ReplaceFirstApp1(TIEMarkerList& m, Test test, const std::vector<uint8_t>& block) {
    for (int i = 0; i < m.Count(); ++i) {
        if (m.MarkerType(i) == 0xE1 && test(m.MarkerData(i), m.MarkerLength(i))) {
            if (block.empty())
                m.DeleteMarker(i);
            else
                m.SetMarker(i, 0xE1, static_cast<int>(block.size()), block.data());
            return;
        }
    }
    if (!block.empty()) m.AddMarker(0xE1, block.data(), static_cast<int>(block.size()));
}

// Whether the IPTC records of an APP13 payload are exactly the list's.
bool SameRecords(const TIEIPTCInfoList& list, const uint8_t* payload, int length) {
    TIEIPTCInfoList stored;
    stored.LoadFromBlock(payload, length);
    if (stored.Count() != list.Count()) return false;
    for (int i = 0; i < list.Count(); ++i) {
        if (stored.RecordNumber(i) != list.RecordNumber(i) || stored.DataSet(i) != list.DataSet(i) ||
            stored.DataLength(i) != list.DataLength(i) ||
            (list.DataLength(i) > 0 && std::memcmp(stored.Data(i), list.Data(i), size_t(list.DataLength(i))) != 0))
            return false;
    }
    return true;
}

// IPTC: rebuilt only when the user changed it or the file had no markers.
// The changed flag is also set by copying a record (every bordered image
// is a copy), so a list that still equals the stored block counts as
// unchanged: a rebuild would drop the other Photoshop resources, and an
// empty list would drop the whole block.
void RefreshIptc(TIOParamsVals& params) {
    TIEMarkerList& m = params.jpeg.jpegMarkers;
    const TPhotoshopSegments ps = FindPhotoshopSegments(m);
    const int app13 = ps.first >= 0 ? ps.first : m.IndexOfMarker(0xED);
    const uint8_t* stored = ps.first >= 0 ? ps.block.data() : m.MarkerData(app13);
    const int storedLength = ps.first >= 0 ? static_cast<int>(ps.block.size()) : m.MarkerLength(app13);
    const bool changed = params.meta.iptcRecords.Changed() &&
                         !(app13 >= 0 && SameRecords(params.meta.iptcRecords, stored, storedLength));
    if (!changed && !(params.meta.iptcRecords.Count() > 0 && m.Count() == 0)) return;
    const std::vector<uint8_t> block = params.meta.iptcRecords.SaveToBlock(true);
    if (ps.first >= 0 || app13 < 0) {
        // Every segment of the old block goes, or its continuation would
        // be read as part of the new one.
        ReplacePhotoshopSegments(m, ps, block);
    } else if (!block.empty()) {
        m.SetMarker(app13, 0xED, static_cast<int>(block.size()), block.data());
    } else {
        m.DeleteMarker(app13);
    }
}

}  // namespace

void RefreshJpegMarkers(TIOParamsVals& params) {
    TIEMarkerList& m = params.jpeg.jpegMarkers;
    if (m.IndexOfMarker(0xED) >= 0 && RefreshesResolutionResource(params)) UpdateResolutionResource(params);
    RefreshIptc(params);
    // EXIF: the loaded block goes back as it was, patched where it can be,
    // because a rebuild keeps only the tags the record has fields for; it
    // is rebuilt from the fields when the record differs from it in more.
    if (params.exif.hasExif && JpegExifCodec().build) {
        const int kept = FirstApp1(m, [](const uint8_t* d, int n) { return IsExifBlock(d, n); });
        std::vector<uint8_t> block;
        if (kept >= 0) block.assign(m.MarkerData(kept), m.MarkerData(kept) + m.MarkerLength(kept));
        if (kept < 0 || !JpegExifCodec().keep || !JpegExifCodec().keep(block, params))
            block = JpegExifCodec().build(params, true);
        ReplaceFirstApp1(m, [](const uint8_t* d, int n) { return IsExifBlock(d, n); }, block);
    }
    ReplaceFirstApp1(m, [](const uint8_t* d, int n) { return IsXmpBlock(d, n); },
                     params.meta.xmpPacket.empty() ? std::vector<uint8_t>() : BuildXmpBlock(params));
    ReplaceFirstApp1(m, [](const uint8_t* d, int n) { return TIEAnnotationBlock::IsAnnotationBlock(d, n); },
                     params.meta.annotationBlock.SaveToBlock());
}

namespace quillet::detail {

bool JpegWriteRecordMarkers(jpeg_compress_struct* c, TIOParamsVals& params) {
    // The profile goes back as fresh chunks. Only ICC chunks are replaced;
    // other APP2 payloads stay, but a multi-picture index never does: the
    // pictures it points at behind the end marker are not written.
    TIEMarkerList& markers = params.jpeg.jpegMarkers;
    for (int i = markers.Count() - 1; i >= 0; --i)
        if (markers.MarkerType(i) == 0xE2 && IsMultiPictureIndex(markers.MarkerData(i), markers.MarkerLength(i)))
            markers.DeleteMarker(i);
    TIEICC* profile = params.GetInputProfile();
    if (!profile->IsApplied() && IEIccIsValid(*profile)) {
        const auto chunks = JpegIccChunkPayloads(profile->Data(), profile->Size());
        if (!chunks.empty()) {
            for (int i = markers.Count() - 1; i >= 0; --i)
                if (markers.MarkerType(i) == 0xE2 && JpegIsIccChunk(markers.MarkerData(i), markers.MarkerLength(i)))
                    markers.DeleteMarker(i);
            for (const auto& chunk : chunks) markers.AddMarker(0xE2, chunk.data(), static_cast<int>(chunk.size()));
        }
    }
    markers.SortMarkers();
    // Everything but APP14, which the library makes itself.
    for (int i = 0; i < markers.Count(); ++i) {
        if (markers.MarkerType(i) == 0xEE) continue;
        if (!GuardedWriteMarker(c, markers.MarkerType(i), markers.MarkerData(i),
                                static_cast<unsigned>(markers.MarkerLength(i))))
            return false;
    }
    return true;
}

}  // namespace quillet::detail

void WriteJpeg(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
    bool localAbort = false;
    bool* abortFlag = progress.Aborting ? progress.Aborting : &localAbort;

    // 1. The encoder reads B, G, R rows, or CMYK samples for a CMYK or YCCK
    // file; other formats go through a copy.
    const bool cmykTarget = params.jpeg.jpegColorSpace == jcCmyk || params.jpeg.jpegColorSpace == jcYcck;
    const bool nativeCmyk = cmykTarget && bitmap.PixelFormat() == ieCMYK;
    std::unique_ptr<TIEBitmap> converted;
    TIEBitmap* work = &bitmap;
    if (bitmap.PixelFormat() != ie24RGB && !nativeCmyk) {
        converted = std::make_unique<TIEBitmap>(bitmap);
        converted->SetPixelFormat(ie24RGB);
        work = converted.get();
    }
    // 2.
    const int width = work->Width(), height = work->Height();
    if (width <= 0 || height <= 0 || (work->PixelFormat() != ie24RGB && !nativeCmyk)) {
        *abortFlag = true;
        return;
    }

    // 3.
    auto w = std::make_unique<TCompressor>();
    jpeg_compress_struct* c = &w->cinfo;
    c->err = JpegInitErrorManager(w->errors, abortFlag);
    if (!GuardedCreate(c)) Raise(*w, abortFlag);
    w->created = true;
    JpegAttachDestination(c, w->destination, stream, abortFlag);
    if (*abortFlag) return;

    // 4. Colour spaces. Rows go in as B, G, R (or CMYK), which the library
    // converts itself.
    J_COLOR_SPACE target = JCS_RGB;
    switch (params.jpeg.jpegColorSpace) {
        case jcGray: target = JCS_GRAYSCALE; break;
        case jcYCbCr: target = JCS_YCbCr; break;
        case jcCmyk: target = JCS_CMYK; break;
        case jcYcck: target = JCS_YCCK; break;
        default: target = JCS_RGB; break;
    }
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = cmykTarget ? 4 : 3;
    c->in_color_space = cmykTarget ? JCS_CMYK : JCS_EXT_BGR;
    if (!GuardedSetup(c, target)) Raise(*w, abortFlag);
    // Samples that came from a file go back with its Adobe marker only if it
    // had one: the marker tells other readers the ink is stored inverted. A
    // YCCK stream cannot be told from CMYK without it. Samples made by the
    // conversion below are inverted, so they always carry it.
    if (nativeCmyk) c->write_Adobe_marker = target == JCS_YCCK || HasAdobeMarker(params.jpeg.jpegMarkers);

    // 5. Density: the file's own while the resolution is unchanged, else
    // dots per inch.
    const TJfifHeaderChoice jfif = ChooseJfifHeader(params);
    c->density_unit = jfif.unit;
    c->X_density = jfif.x;
    c->Y_density = jfif.y;

    // 6.
    switch (params.jpeg.jpegDctMethod) {
        case jdAccurate: c->dct_method = JDCT_ISLOW; break;
        case jdFast: c->dct_method = JDCT_IFAST; break;
        case jdFloat: c->dct_method = JDCT_FLOAT; break;
        default: break;
    }
    c->optimize_coding = params.jpeg.jpegOptimalHuffman ? TRUE : FALSE;
    c->smoothing_factor = params.jpeg.jpegSmoothing;
    if (!GuardedSetQuality(c, params.jpeg.jpegQuality)) Raise(*w, abortFlag);

    // 7.
    if (params.jpeg.jpegColorSpace == jcYCbCr) {
        int h = 2, v = 2;
        switch (params.jpeg.jpegChromaSubsampling) {
            case jsH2V1: h = 2, v = 1; break;
            case jsH1V1: h = 1, v = 1; break;
            default: break;
        }
        c->comp_info[0].h_samp_factor = h;
        c->comp_info[0].v_samp_factor = v;
        for (int i = 1; i < 3; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
    }
    // The file's own tables and sampling, when the caller asked for them.
    if (!GuardedSourceTables(c, params.jpeg.jpegSourceTables, params.jpeg.jpegColorSpace)) Raise(*w, abortFlag);
    // 8. CMYK files carry the density too; a file read without a JFIF
    // header gets none.
    if (params.jpeg.jpegColorSpace == jcCmyk) c->write_JFIF_header = TRUE;
    if (!jfif.write) c->write_JFIF_header = FALSE;
    // 9.
    if (params.jpeg.jpegProgressive && !GuardedProgression(c)) Raise(*w, abortFlag);
    // 10.
    if (!GuardedStart(c)) Raise(*w, abortFlag);

    // 11.-13.
    if (!JpegWriteRecordMarkers(c, params)) Raise(*w, abortFlag);

    // 14. Rows.
    std::vector<uint8_t> cmykRow(cmykTarget && !nativeCmyk ? size_t(width) * 4 : 0);
    progress.val = 0;
    progress.per1 = 100.0 / height;
    progress.lastPercent = -1;
    while (static_cast<int>(c->next_scanline) < height && !*abortFlag) {
        uint8_t* row = work->GetRow(static_cast<int>(c->next_scanline));
        if (!row) {
            *abortFlag = true;
            break;
        }
        if (cmykTarget && !nativeCmyk) {
            ConvertColorRow(row, ieclBGR, cmykRow.data(), ieclCMYKInverted, width, nullptr);
            row = cmykRow.data();
        }
        if (!GuardedWriteRow(c, row)) Raise(*w, abortFlag);
        progress.val += 1;
        progress.Report();
    }
    // 15.
    if (!*abortFlag && !GuardedFinish(c)) Raise(*w, abortFlag);
}
