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

namespace {

// One write of a bitmap as a JPEG datastream, in the order the library
// takes it: the rows to encode, the compressor, its settings from the
// record, the start with the record's markers, the rows, the finish.
class TJpegWriteContext {
public:
    TJpegWriteContext(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress)
        : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress),
          abortFlag_(progress.Aborting ? progress.Aborting : &localAbort_),
          cmykTarget_(params.jpeg.jpegColorSpace == jcCmyk || params.jpeg.jpegColorSpace == jcYcck),
          nativeCmyk_(cmykTarget_ && bitmap.PixelFormat() == ieCMYK) {}

    void Run() {
        if (!TakeRows() || !Open()) return;
        SetUp();
        if (!GuardedStart(c()) || !JpegWriteRecordMarkers(c(), params_)) Raise();
        WriteRows();
        if (!*abortFlag_ && !GuardedFinish(c())) Raise();
    }

private:
    jpeg_compress_struct* c() { return &w_.cinfo; }

    [[noreturn]] void Raise() {
        *abortFlag_ = true;
        throw EIEJpegException(w_.errors.message);
    }

    // The encoder reads B, G, R rows, or CMYK samples for a CMYK or YCCK
    // file; other formats go through a copy.
    bool TakeRows() {
        if (bitmap_.PixelFormat() != ie24RGB && !nativeCmyk_) {
            converted_ = std::make_unique<TIEBitmap>(bitmap_);
            converted_->SetPixelFormat(ie24RGB);
            work_ = converted_.get();
        }
        width_ = work_->Width();
        height_ = work_->Height();
        if (width_ > 0 && height_ > 0 && (work_->PixelFormat() == ie24RGB || nativeCmyk_)) return true;
        *abortFlag_ = true;
        return false;
    }

    bool Open() {
        c()->err = JpegInitErrorManager(w_.errors, abortFlag_);
        if (!GuardedCreate(c())) Raise();
        w_.created = true;
        JpegAttachDestination(c(), w_.destination, stream_, abortFlag_);
        return !*abortFlag_;
    }

    void SetUp() {
        SetColourSpaces();
        SetDensity();
        SetQuality();
        SetSampling();
        // The file's own tables and sampling, when the caller asked for them.
        if (!GuardedSourceTables(c(), params_.jpeg.jpegSourceTables, params_.jpeg.jpegColorSpace)) Raise();
        // CMYK files carry the density too; a file read without a JFIF
        // header gets none.
        if (params_.jpeg.jpegColorSpace == jcCmyk) c()->write_JFIF_header = TRUE;
        if (!jfifWrite_) c()->write_JFIF_header = FALSE;
        if (params_.jpeg.jpegProgressive && !GuardedProgression(c())) Raise();
    }

    // Rows go in as B, G, R (or CMYK), which the library converts itself.
    void SetColourSpaces() {
        static constexpr struct {
            TIOJPEGColorSpace record;
            J_COLOR_SPACE library;
        } kTargets[] = {{jcGray, JCS_GRAYSCALE}, {jcYCbCr, JCS_YCbCr}, {jcCmyk, JCS_CMYK}, {jcYcck, JCS_YCCK}};
        J_COLOR_SPACE target = JCS_RGB;
        for (const auto& t : kTargets)
            if (t.record == params_.jpeg.jpegColorSpace) target = t.library;
        c()->image_width = static_cast<JDIMENSION>(width_);
        c()->image_height = static_cast<JDIMENSION>(height_);
        c()->input_components = cmykTarget_ ? 4 : 3;
        c()->in_color_space = cmykTarget_ ? JCS_CMYK : JCS_EXT_BGR;
        if (!GuardedSetup(c(), target)) Raise();
        // Samples that came from a file go back with its Adobe marker only
        // if it had one: the marker tells other readers the ink is stored
        // inverted. A YCCK stream cannot be told from CMYK without it.
        // Samples made by the conversion are inverted, so they always carry it.
        if (nativeCmyk_) c()->write_Adobe_marker = target == JCS_YCCK || HasAdobeMarker(params_.jpeg.jpegMarkers);
    }

    // The file's own density while the resolution is unchanged, else dots per inch.
    void SetDensity() {
        const TJfifHeaderChoice jfif = ChooseJfifHeader(params_);
        c()->density_unit = jfif.unit;
        c()->X_density = jfif.x;
        c()->Y_density = jfif.y;
        jfifWrite_ = jfif.write;
    }

    void SetQuality() {
        switch (params_.jpeg.jpegDctMethod) {
            case jdAccurate: c()->dct_method = JDCT_ISLOW; break;
            case jdFast: c()->dct_method = JDCT_IFAST; break;
            case jdFloat: c()->dct_method = JDCT_FLOAT; break;
            default: break;
        }
        c()->optimize_coding = params_.jpeg.jpegOptimalHuffman ? TRUE : FALSE;
        c()->smoothing_factor = params_.jpeg.jpegSmoothing;
        if (!GuardedSetQuality(c(), params_.jpeg.jpegQuality)) Raise();
    }

    void SetSampling() {
        if (params_.jpeg.jpegColorSpace != jcYCbCr) return;
        int h = 2, v = 2;
        switch (params_.jpeg.jpegChromaSubsampling) {
            case jsH2V1: h = 2, v = 1; break;
            case jsH1V1: h = 1, v = 1; break;
            default: break;
        }
        c()->comp_info[0].h_samp_factor = h;
        c()->comp_info[0].v_samp_factor = v;
        for (int i = 1; i < 3; ++i) c()->comp_info[i].h_samp_factor = c()->comp_info[i].v_samp_factor = 1;
    }

    void WriteRows() {
        const bool toInk = cmykTarget_ && !nativeCmyk_;
        std::vector<uint8_t> cmykRow(toInk ? size_t(width_) * 4 : 0);
        progress_.val = 0;
        progress_.per1 = 100.0 / height_;
        progress_.lastPercent = -1;
        while (static_cast<int>(c()->next_scanline) < height_ && !*abortFlag_) {
            uint8_t* row = work_->GetRow(static_cast<int>(c()->next_scanline));
            if (!row) {
                *abortFlag_ = true;
                break;
            }
            if (toInk) {
                ConvertColorRow(row, ieclBGR, cmykRow.data(), ieclCMYKInverted, width_, nullptr);
                row = cmykRow.data();
            }
            if (!GuardedWriteRow(c(), row)) Raise();
            progress_.val += 1;
            progress_.Report();
        }
    }

    TStream& stream_;
    TIEBitmap& bitmap_;
    TIOParamsVals& params_;
    TProgressRec& progress_;
    bool localAbort_ = false;
    bool* abortFlag_;
    const bool cmykTarget_, nativeCmyk_;
    std::unique_ptr<TIEBitmap> converted_;
    TIEBitmap* work_ = &bitmap_;
    int width_ = 0, height_ = 0;
    bool jfifWrite_ = true;
    TCompressor w_;
};

}  // namespace

void WriteJpeg(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
    TJpegWriteContext context(stream, bitmap, params, progress);
    context.Run();
}
