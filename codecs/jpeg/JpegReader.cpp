#include "codecs/jpeg/JpegReader.h"

#include <algorithm>
#include <cstring>
#include <jerror.h>
#include <memory>
#include <vector>

#include "imageio/IEColorConvert.h"
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegPhotoshopSegments.h"
#include "codecs/jpeg/JpegResolution.h"
#include "codecs/jpeg/JpegScanBound.h"
#include "codecs/jpeg/JpegSourceTables.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "codecs/jpeg/JpegTrailer.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"

using namespace quillet::detail;

namespace {

// Library calls under the error manager's jump. Nothing with a destructor
// may live in these frames: a library error longjmps back into them.
bool GuardedCreate(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_create_decompress(c); }); }
bool GuardedReadHeader(jpeg_decompress_struct* c, boolean requireImage) {
    return JpegGuarded(c, [&] {
        jpeg_read_header(c, requireImage);
    });
}
bool GuardedSaveMarkers(jpeg_decompress_struct* c) {
    return JpegGuarded(c, [&] {
        jpeg_save_markers(c, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(c, JPEG_APP0 + m, 0xFFFF);
    });
}
bool GuardedCalcOutput(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_calc_output_dimensions(c); }); }
bool GuardedStart(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_start_decompress(c); }); }
bool GuardedReadRow(jpeg_decompress_struct* c, JSAMPROW row, JDIMENSION* got) {
    return JpegGuarded(c, [&] {
        *got = jpeg_read_scanlines(c, &row, 1);
    });
}
bool GuardedFinish(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_finish_decompress(c); }); }

// Owns the decompression object for the whole call, whatever way it ends.
struct TDecompressor {
    jpeg_decompress_struct cinfo{};
    TJpegErrorManager errors;
    TJpegSourceManager source;
    bool created = false;
    ~TDecompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

int ScaleDenominator(const TIOParamsVals& params, int imageWidth, int imageHeight) {
    switch (params.jpeg.jpegScale) {
        case jscHalf: return 2;
        case jscQuarter: return 4;
        case jscEighth: return 8;
        case jscAuto:
            if (params.width > 0 && params.height > 0) {
                for (int d : {8, 4, 2})
                    if (imageWidth / d >= params.width && imageHeight / d >= params.height) return d;
            }
            return 1;
        default: return 1;
    }
}

// A progressive file whose scans left a coefficient of a component never
// sent, or without its last refinement bits, decodes to an image that is not
// the one encoded. Meaningful once the input has been read to its end, as
// starting a progressive decode does, and before the library frees its state.
bool ProgressionIncomplete(const jpeg_decompress_struct& c) {
    if (!c.progressive_mode || !c.coef_bits) return false;
    for (int ci = 0; ci < c.num_components; ++ci)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (c.coef_bits[ci][k] != 0) return true;
    return false;
}

// Why the image may not be decoded under the size cap, or empty: its
// bitmap with `buffers` bytes the library holds beside it. Checked before
// decoding starts: a progressive file has the library allocate coefficient
// buffers for the whole image then, whatever the bitmap.
std::string RefuseAboveCap(jpeg_decompress_struct* c, TIEPixelFormat format, int64_t buffers) {
    if (!GuardedCalcOutput(c)) return {};  // the start reports the error
    const int64_t bitmap = IEDecodedImageBytes(c->output_width, c->output_height, format, false);
    const int64_t bytes = bitmap > INT64_MAX - buffers ? INT64_MAX : bitmap + buffers;
    if (IEAboveImageCap(bytes)) return IEImageTooLargeText(c->output_width, c->output_height, bytes);
    // The library's own arrays stay under the cap too: beyond it, it asks
    // for a backing store it does not have and fails.
    c->mem->max_memory_to_use = static_cast<long>(IEGlobalSettings().maxImageBytes);
    return {};
}

// Whether the data after the first scan's header is too short for the rows
// asked (maxLines output rows at 1/denom, -1 for all). Measured against what
// the stream holds from there: at least the scans' data.
bool DataTooShort(const jpeg_decompress_struct& c, int maxLines, int denom, TStream& stream,
                  const TJpegSourceManager& source) {
    int64_t rows = c.image_height;
    if (maxLines >= 0) rows = std::min<int64_t>(rows, int64_t(maxLines - 1) * denom);
    try {
        const int64_t left = stream.Size() - (stream.Position() - JpegSourceUnread(source));
        return JpegDataTooShort(c, rows, left);
    } catch (const std::exception&) {
        return false;  // a stream that cannot tell its size is decoded as it comes
    }
}

// The metadata readers over the saved markers, each taking the first marker
// it accepts. Returns true when an EXIF block was taken.
bool ReadMetadata(TIOParamsVals& params) {
    bool exifTaken = false;
    TIEMarkerList& m = params.jpeg.jpegMarkers;
    ReadIptcFromMarkers(m, params.meta.iptcRecords);

    const int32_t dpiX = params.dpiX, dpiY = params.dpiY;
    if (JpegExifCodec().read) {
        for (int i = 0; i < m.Count(); ++i) {
            if (m.MarkerType(i) != 0xE1) continue;
            if (!JpegExifCodec().read(m.MarkerData(i), m.MarkerLength(i), params)) continue;
            // A block without a resolution leaves the density as it was,
            // rather than making it 0.
            const bool exifResolution = params.resolutionAsRead.exif.state == TIOBlockState::present;
            if (dpiX == 1 && dpiY == 1 && exifResolution) {
                // The EXIF reader already gives centimetre resolutions in
                // dots per inch: no second conversion here.
                params.SetDpiX(static_cast<int32_t>(params.exif.xResolution));
                params.SetDpiY(static_cast<int32_t>(params.exif.yResolution));
            } else {
                params.SetDpiX(dpiX);
                params.SetDpiY(dpiY);
            }
            exifTaken = true;
            break;
        }
    }
    for (int i = 0; i < m.Count(); ++i)
        if (m.MarkerType(i) == 0xE1 && ReadXmpBlock(m.MarkerData(i), m.MarkerLength(i), params)) break;
    for (int i = 0; i < m.Count(); ++i)
        if (m.MarkerType(i) == 0xE1 && params.meta.annotationBlock.LoadFromBlock(m.MarkerData(i), m.MarkerLength(i)))
            break;
    return exifTaken;
}

}  // namespace

void ReadIccChunks(TStream& stream, TIOParamsVals& params) {
    const std::vector<uint8_t> profile = JpegCollectIccProfile(stream);
    if (!profile.empty()) params.GetInputProfile()->LoadFromBuffer(profile.data(), profile.size());
}

int ReadJpeg(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& options, TProgressRec& progress,
             TIOParamsVals& params) {
    TStream* const tables = options.tables;
    const bool nativePixelFormat = options.nativePixelFormat;
    const int maxLines = options.maxLines;
    const bool readIccProfile = options.readIccProfile;
    const bool applyIccProfile = options.applyIccProfile;
    const bool invertCmyk = options.invertCmyk;
    const bool readMetadata = options.readMetadata;
    const bool keepStoredComponents = options.keepStoredComponents;
    const bool parametersOnly = options.parametersOnly;
    bool localAbort = false;
    bool* abortFlag = progress.Aborting ? progress.Aborting : &localAbort;
    // What the reader sets is the file's, not a change.
    TIOParamsVals::TLoadScope loading(params);

    // 1. The EXIF thumbnail instead of the image, when asked and present.
    if (params.jpegLoadExifThumbnail()) {
        if (params.exif.exifThumbnail) params.exif.exifThumbnail->FreeImage();
        params.SetGetThumbnail(false);
        const int32_t w = params.width, h = params.height;
        TJpegReadOptions header = options;  // the thumbnail is found by a header read
        header.maxLines = -1;
        header.readIccProfile = false;
        header.readMetadata = true;
        header.parametersOnly = true;
        ReadJpeg(source, bitmap, header, progress, params);
        source.SetPosition(0);
        params.SetGetThumbnail(true);
        if (params.exif.exifThumbnail && !params.exif.exifThumbnail->IsEmpty()) {
            bitmap.Assign(*params.exif.exifThumbnail);
            return 0;
        }
        source.SetPosition(0);
        params.width = w;
        params.height = h;
        params.originalWidth = w;
        params.originalHeight = h;
    }

    // 2.
    params.loadNotes.jpegWarningCount = 0;
    params.loadNotes.jpegLastMessage = 0;
    params.loadNotes.loadDamaged = false;
    params.loadNotes.loadTooLarge.clear();
    if (readMetadata) params.jpeg.jpegTrailer.clear();

    // 3.
    const int64_t start = FindJpegStart(source, true);
    if (start < 0) {
        *abortFlag = true;
        return 0;
    }
    source.SetPosition(start);

    // 4.
    if (readIccProfile) ReadIccChunks(source, params);

    auto d = std::make_unique<TDecompressor>();
    jpeg_decompress_struct* c = &d->cinfo;
    c->err = JpegInitErrorManager(d->errors, abortFlag);
    d->errors.stopOnDamage = params.loadNotes.loadStopOnDamage && !parametersOnly;
    int rows = 0;
    bool rowsOwed = false;  // the bitmap's pixels are ours to write
    bool progressionIncomplete = false;
    bool dataTooShort = false;  // the header claims more blocks than the data can hold
    bool colourManaged = false;
    bool orient = false;
    TIEColorRowCache transform;

    try {
        // 5.
        if (!GuardedCreate(c)) {
            *abortFlag = true;
            return 0;
        }
        d->created = true;
        if (tables && tables != &source && !parametersOnly) {
            JpegAttachSource(c, d->source, *tables, abortFlag);
            if (!GuardedReadHeader(c, FALSE)) throw EIEJpegException(d->errors.message);
        }
        JpegAttachSource(c, d->source, source, abortFlag);

        bool headerRead = false;
        if (!*abortFlag) {
            // 6.
            if (GuardedSaveMarkers(c) && GuardedReadHeader(c, TRUE))
                headerRead = true;
            else
                *abortFlag = true;
        }

        if (headerRead) {
            if (options.sourceTables) JpegTakeSourceTables(c, *options.sourceTables);
            // 7. Resolution from the JFIF density.
            if (c->density_unit == 0 || c->density_unit == 1) {
                params.SetDpiX(c->X_density);
                params.SetDpiY(c->Y_density);
            } else if (c->density_unit == 2) {
                params.SetDpiX(static_cast<int32_t>(c->X_density * 2.54));
                params.SetDpiY(static_cast<int32_t>(c->Y_density * 2.54));
            }

            // 8. The file's markers, but its JFIF header: the writer makes its
            // own from what the record keeps of it. Any other first APP0 is
            // the file's data and stays.
            params.jpeg.jpegMarkers.Clear();
            TIOJfifDensity jfif;
            jfif.state = TIOBlockState::absent;
            for (jpeg_saved_marker_ptr m = c->marker_list; m; m = m->next) {
                if (m->marker == JPEG_APP0 && jfif.state == TIOBlockState::absent &&
                    ReadJfifHeader(m->data, static_cast<int>(m->data_length), jfif))
                    continue;
                params.jpeg.jpegMarkers.AddMarker(static_cast<uint8_t>(m->marker), m->data,
                                             static_cast<int>(m->data_length));
            }
            if (readMetadata) {
                params.resolutionAsRead.jfif = jfif;
                params.resolutionAsRead.photoshop = ReadResolutionResource(params.jpeg.jpegMarkers);
            }

            // 9.
            if (readMetadata && ReadMetadata(params) && params.jpeg.jpegAutoRotate) orient = true;

            // 10. Files that declare Adobe RGB in their EXIF data without a profile.
            const int mode = IEGlobalSettings().colorProfileMode;
            if (params.exif.exifInteropIndex == "R03" && (!params.inputProfile || params.inputProfile->IsEmpty()) &&
                (mode == 1 || mode == 2)) {
                const std::vector<uint8_t>& adobe = IECmsAdobeRGB1998ProfileBytes();
                params.GetInputProfile()->LoadFromBuffer(adobe.data(), adobe.size());
            }

            // 11.
            colourManaged = params.inputProfile && !params.inputProfile->IsEmpty() &&
                            IEGlobalSettings().colorManagement;

            // 12. Output colour space; rows come out B, G, R where that spares a swap.
            params.SetImageCount(1);
            params.bitsPerSample = 8;
            enum class TOut { none, gray, rgb, ycbcr, cmyk } out = TOut::none;
            bool storedRgbOrder = false;  // the decoded row is R, G, B
            switch (c->jpeg_color_space) {
                case JCS_GRAYSCALE:
                    params.jpeg.jpegColorSpace = jcGray;
                    params.samplesPerPixel = 1;
                    c->out_color_space = JCS_GRAYSCALE;
                    out = TOut::gray;
                    break;
                case JCS_RGB:
                    params.jpeg.jpegColorSpace = jcRgb;
                    params.samplesPerPixel = 3;
                    c->out_color_space = keepStoredComponents ? JCS_RGB : JCS_EXT_BGR;
                    storedRgbOrder = keepStoredComponents;
                    out = TOut::rgb;
                    break;
                case JCS_YCbCr:
                    params.jpeg.jpegColorSpace = jcYCbCr;
                    params.samplesPerPixel = 3;
                    c->out_color_space = keepStoredComponents ? JCS_YCbCr : JCS_EXT_BGR;
                    out = keepStoredComponents ? TOut::ycbcr : TOut::rgb;
                    break;
                case JCS_CMYK:
                case JCS_YCCK:
                    params.jpeg.jpegColorSpace = c->jpeg_color_space == JCS_CMYK ? jcCmyk : jcYcck;
                    params.samplesPerPixel = 4;
                    c->out_color_space = JCS_CMYK;
                    out = TOut::cmyk;
                    break;
                default: break;
            }
            switch (params.jpeg.jpegDctMethod) {
                case jdAccurate: c->dct_method = JDCT_ISLOW; break;
                case jdFast: c->dct_method = JDCT_IFAST; break;
                case jdFloat: c->dct_method = JDCT_FLOAT; break;
                default: break;
            }
            params.FreeColorMap();
            params.jpeg.jpegProgressive = c->progressive_mode != 0;
            params.originalWidth = static_cast<int32_t>(c->image_width);
            params.originalHeight = static_cast<int32_t>(c->image_height);

            // 13.
            const int denom = ScaleDenominator(params, static_cast<int>(c->image_width), static_cast<int>(c->image_height));
            c->scale_num = 1;
            c->scale_denom = static_cast<unsigned>(denom);
            params.jpeg.jpegScaleUsed = denom;

            TIEPixelFormat pf = ie24RGB;
            if (nativePixelFormat) pf = out == TOut::gray ? ie8g : out == TOut::cmyk ? ieCMYK : ie24RGB;

            if (parametersOnly) {
                params.width = static_cast<int32_t>(c->image_width);
                params.height = static_cast<int32_t>(c->image_height);
            } else if (out == TOut::none) {
                // Two-component and other unnamed colour spaces: no row copy
                // can represent them; refuse rather than deliver garbage.
                *abortFlag = true;
            } else if (params.loadNotes.loadTooLarge = RefuseAboveCap(c, pf, 0); !params.loadNotes.loadTooLarge.empty()) {
                params.width = static_cast<int32_t>(c->output_width);
                params.height = static_cast<int32_t>(c->output_height);
                *abortFlag = true;
            } else if (DataTooShort(*c, maxLines, denom, source, d->source)) {
                // Before the library's buffers are weighed: they would hold
                // blocks the file has not got.
                params.width = static_cast<int32_t>(c->output_width);
                params.height = static_cast<int32_t>(c->output_height);
                dataTooShort = true;
                *abortFlag = true;
            } else if (params.loadNotes.loadTooLarge = RefuseAboveCap(c, pf, JpegCoefficientBufferBytes(*c));
                       !params.loadNotes.loadTooLarge.empty()) {
                params.width = static_cast<int32_t>(c->output_width);
                params.height = static_cast<int32_t>(c->output_height);
                *abortFlag = true;
            } else if (!GuardedStart(c) || *abortFlag) {
                if (d->errors.pub.msg_code == JERR_NO_BACKING_STORE)
                    params.loadNotes.loadTooLarge = "image too large: the decoder's working memory would exceed the cap of " +
                                          std::to_string(IEGlobalSettings().maxImageBytes) + " bytes";
                *abortFlag = true;
            } else {
                progressionIncomplete = ProgressionIncomplete(*c);
                const int ow = static_cast<int>(c->output_width), oh = static_cast<int>(c->output_height);
                params.width = ow;
                params.height = oh;
                std::vector<uint8_t> rowBuffer(size_t(ow) * 4);
                if (progressionIncomplete && d->errors.stopOnDamage) {
                    d->errors.stopped = true;  // all scans are in: the missing ones are known now
                    *abortFlag = true;
                } else if (!bitmap.AllocateForRows(ow, oh, pf)) {
                    *abortFlag = true;
                } else {
                    rowsOwed = true;
                    const bool rgbFamily = out == TOut::rgb;
                    int limit = maxLines < 0 ? bitmap.Height() : maxLines;
                    if (limit > oh) limit = oh;  // no more rows exist than the image has
                    progress.val = 0;
                    progress.per1 = oh > 0 ? 100.0 / oh : 0;
                    progress.lastPercent = -1;
                    while (static_cast<int>(c->output_scanline) < oh && rows < limit && !*abortFlag) {
                        uint8_t* row = bitmap.GetRow(static_cast<int>(c->output_scanline));
                        if (!row) break;
                        JDIMENSION got = 0;
                        bool ok = true;
                        if (out == TOut::gray) {
                            if (pf == ie8g) {
                                ok = GuardedReadRow(c, row, &got);
                            } else {
                                ok = GuardedReadRow(c, rowBuffer.data(), &got);
                                if (ok)
                                    for (int x = 0; x < ow; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = rowBuffer[x];
                            }
                        } else if (rgbFamily && colourManaged) {
                            ok = GuardedReadRow(c, rowBuffer.data(), &got);
                            if (ok)
                                ConvertColorRow(rowBuffer.data(), storedRgbOrder ? ieclRGB : ieclBGR, row, ieclBGR, ow,
                                                &params, &transform);
                        } else if (out == TOut::cmyk && pf != ieCMYK) {
                            ok = GuardedReadRow(c, rowBuffer.data(), &got);
                            if (ok && *abortFlag) break;
                            if (ok) {
                                if (invertCmyk)
                                    for (size_t i = 0; i < size_t(ow) * 4; ++i) rowBuffer[i] = uint8_t(255 - rowBuffer[i]);
                                ConvertColorRow(rowBuffer.data(), ieclCMYKInverted, row, ieclBGR, ow,
                                                colourManaged ? &params : nullptr, &transform);
                            }
                        } else {
                            // RGB without colour management, stored YCbCr, CMYK kept as is.
                            ok = GuardedReadRow(c, row, &got);
                            // A TIFF page's ink goes into the bitmap as every
                            // CMYK load stores it: 255 is no ink.
                            if (ok && out == TOut::cmyk && invertCmyk)
                                for (size_t i = 0; i < size_t(ow) * 4; ++i) row[i] = uint8_t(255 - row[i]);
                        }
                        if (!ok) {
                            *abortFlag = true;
                            break;
                        }
                        rows += static_cast<int>(got);
                        progress.val += static_cast<int32_t>(got);
                        progress.Report();
                        if (got == 0) break;
                    }
                    if (rows < limit) *abortFlag = true;
                }
            }
        }
    } catch (const EIEJpegException&) {
        throw;  // only the tables stream gets here
    } catch (const std::exception&) {
        *abortFlag = true;
    }
    // Rows are written from the top; those that were not (a stop, a row
    // limit, a failing row written in part) are cleared.
    if (rowsOwed) bitmap.ClearRows(rows, bitmap.Height());

    // 14. Finish.
    if (colourManaged && applyIccProfile && transform.Created()) {
        transform.Release();
        params.inputProfile->SetApplied(true);
        params.jpeg.jpegMarkers.DeleteMarkers(0xE2);  // the profile no longer describes the pixels
        if (IEGlobalSettings().colorProfileMode == 2) {
            params.exif.exifInteropIndex.clear();
            params.exif.exifInteropVersion.clear();
        }
    } else if (params.inputProfile) {
        bitmap.ColorProfile().Assign(*params.inputProfile);
    }
    if (d->created && !*abortFlag && !parametersOnly) {
        d->errors.abortFlag = nullptr;  // rows owed by a partial decode are no failure here
        if (!GuardedFinish(c)) *abortFlag = true;
    }
    // Corrupt data libjpeg reported, or scans missing from a progressive file;
    // a decode stopped there is damaged whatever it delivered.
    params.loadNotes.loadDamaged = !parametersOnly && (d->errors.stopped || dataTooShort ||
                                             (rows > 0 && (d->errors.damaged || progressionIncomplete)));
    // A file load keeps what follows the end marker, for the save to put
    // back. The library stops right after that marker; a made-up one means
    // the file has none.
    if (readMetadata && !parametersOnly && d->created && !*abortFlag && !d->source.insertedEnd) {
        try {
            const int64_t end = source.Position() - JpegSourceUnread(d->source);
            params.jpeg.jpegTrailer = ReadJpegTrailer(source, start, end);
        } catch (const std::exception&) {
            *abortFlag = true;  // a save would lose it
        }
    }
    if (d->errors.warnings > 0) {
        params.loadNotes.jpegWarningCount = d->errors.warnings;
        params.loadNotes.jpegLastMessage = d->errors.pub.msg_code;
    }
    d.reset();
    if (orient && !parametersOnly) {
        OrientBitmap(bitmap, params.exif.exifOrientation);
        params.SetOrientation(1);
    }
    return rows;
}
