#include "codecs/jpeg/JpegReader.h"

#include <memory>
#include <vector>

#include "codecs/jpeg/JpegDecodeCore.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegPhotoshopSegments.h"
#include "codecs/jpeg/JpegResolution.h"
#include "codecs/jpeg/JpegTrailer.h"
#include "imageio/IEColorConvert.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEGlobalSettings.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"

using namespace quillet::detail;

namespace {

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

namespace {

J_DCT_METHOD DctMethod(TIOJPEGDctMethod method) {
    switch (method) {
        case jdFast: return JDCT_IFAST;
        case jdFloat: return JDCT_FLOAT;
        default: return JDCT_ISLOW;
    }
}

TJpegDecodeRequest DecodeRequest(const TJpegReadOptions& o, const TIOParamsVals& params) {
    TJpegDecodeRequest r;
    r.tables = o.parametersOnly ? nullptr : o.tables;
    r.nativePixelFormat = o.nativePixelFormat;
    r.keepStoredComponents = o.keepStoredComponents;
    r.invertCmyk = o.invertCmyk;
    r.maxLines = o.maxLines;
    r.saveMarkers = true;
    r.dctMethod = DctMethod(params.jpeg.jpegDctMethod);
    r.sourceTables = o.sourceTables;
    r.load = o.load;
    r.load.stopOnDamage = o.load.stopOnDamage && !o.parametersOnly;
    return r;
}

// One read of a JPEG file into a bitmap and a record, in the order a file
// is met: its header, its markers, the record's view of its frame, its rows.
class TJpegReadContext {
public:
    TJpegReadContext(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& options, TProgressRec& progress,
                     TIOParamsVals& params)
        : source_(source), bitmap_(bitmap), options_(options), params_(params), loading_(params),
          core_(source, DecodeRequest(options, params), progress) {}

    TLoadResult Run() {
        TLoadResult result;
        try {
            result = ReadSteps();
        } catch (const EIEJpegException&) {
            throw;  // only the tables stream gets here
        } catch (const std::exception& e) {
            result = TLoadResult::Failed(e.what());
        }
        return Finish(std::move(result));
    }

private:
    TLoadResult ReadSteps() {
        const bool thumbnailAsked = params_.jpegLoadExifThumbnail();
        if (thumbnailAsked && params_.exif.exifThumbnail) params_.exif.exifThumbnail->FreeImage();
        params_.loadNotes.jpegWarningCount = 0;
        params_.loadNotes.jpegLastMessage = 0;
        if (options_.readMetadata) params_.jpeg.jpegTrailer.clear();
        TLoadResult opened = core_.OpenHeader();
        if (!opened.Loaded()) return opened;
        TakeDensity();
        TakeMarkers();
        thumbnail_ = thumbnailAsked && params_.exif.exifThumbnail && !params_.exif.exifThumbnail->IsEmpty();
        if (!thumbnail_) TakeIccProfile();
        DescribeFrame();
        if (thumbnail_) {
            // The EXIF thumbnail instead of the image; the record still
            // describes the file.
            bitmap_.Assign(*params_.exif.exifThumbnail);
            return TLoadResult::Whole(bitmap_.Height());
        }
        if (options_.parametersOnly) return TLoadResult::Whole(0);
        return DecodeRows();
    }

    // Resolution from the JFIF density.
    void TakeDensity() {
        const jpeg_decompress_struct& c = core_.Header();
        if (c.density_unit == 0 || c.density_unit == 1) {
            params_.SetDpiX(c.X_density);
            params_.SetDpiY(c.Y_density);
        } else if (c.density_unit == 2) {
            params_.SetDpiX(static_cast<int32_t>(c.X_density * 2.54));
            params_.SetDpiY(static_cast<int32_t>(c.Y_density * 2.54));
        }
    }

    // The file's markers, but its JFIF header: the writer makes its own from
    // what the record keeps of it. Any other first APP0 is the file's data
    // and stays. Then the metadata the markers carry.
    void TakeMarkers() {
        params_.jpeg.jpegMarkers.Clear();
        TIOJfifDensity jfif;
        jfif.state = TIOBlockState::absent;
        for (jpeg_saved_marker_ptr m = core_.Header().marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 && jfif.state == TIOBlockState::absent &&
                ReadJfifHeader(m->data, static_cast<int>(m->data_length), jfif))
                continue;
            params_.jpeg.jpegMarkers.AddMarker(static_cast<uint8_t>(m->marker), m->data, static_cast<int>(m->data_length));
        }
        if (!options_.readMetadata) return;
        params_.resolutionAsRead.jfif = jfif;
        params_.resolutionAsRead.photoshop = ReadResolutionResource(params_.jpeg.jpegMarkers);
        orient_ = ReadMetadata(params_) && params_.jpeg.jpegAutoRotate;
    }

    // The ICC_PROFILE chunks, by a walk of their own from the start marker;
    // the library's reading goes on from where it stood.
    void TakeIccProfile() {
        if (options_.readIccProfile) {
            const int64_t at = source_.Position();
            source_.SetPosition(core_.Start());
            ReadIccChunks(source_, params_);
            source_.SetPosition(at);
        }
        // Files that declare Adobe RGB in their EXIF data without a profile.
        const int mode = IEGlobalSettings().colorProfileMode;
        if (params_.exif.exifInteropIndex == "R03" && (!params_.inputProfile || params_.inputProfile->IsEmpty()) &&
            (mode == 1 || mode == 2)) {
            const std::vector<uint8_t>& adobe = IECmsAdobeRGB1998ProfileBytes();
            params_.GetInputProfile()->LoadFromBuffer(adobe.data(), adobe.size());
        }
        colourManaged_ = params_.inputProfile && !params_.inputProfile->IsEmpty() && IEGlobalSettings().colorManagement;
    }

    // What the record says of the frame: components, size, scale.
    void DescribeFrame() {
        const jpeg_decompress_struct& c = core_.Header();
        params_.SetImageCount(1);
        params_.bitsPerSample = 8;
        switch (c.jpeg_color_space) {
            case JCS_GRAYSCALE: params_.jpeg.jpegColorSpace = jcGray; params_.samplesPerPixel = 1; break;
            case JCS_RGB: params_.jpeg.jpegColorSpace = jcRgb; params_.samplesPerPixel = 3; break;
            case JCS_YCbCr: params_.jpeg.jpegColorSpace = jcYCbCr; params_.samplesPerPixel = 3; break;
            case JCS_CMYK: params_.jpeg.jpegColorSpace = jcCmyk; params_.samplesPerPixel = 4; break;
            case JCS_YCCK: params_.jpeg.jpegColorSpace = jcYcck; params_.samplesPerPixel = 4; break;
            default: break;
        }
        params_.FreeColorMap();
        params_.jpeg.jpegProgressive = c.progressive_mode != 0;
        params_.originalWidth = static_cast<int32_t>(c.image_width);
        params_.originalHeight = static_cast<int32_t>(c.image_height);
        const int denom = ScaleDenominator(params_, static_cast<int>(c.image_width), static_cast<int>(c.image_height));
        core_.SetScale(denom);
        params_.jpeg.jpegScaleUsed = denom;
        if (options_.parametersOnly || thumbnail_) {
            params_.width = static_cast<int32_t>(c.image_width);
            params_.height = static_cast<int32_t>(c.image_height);
        }
    }

    TLoadResult DecodeRows() {
        if (colourManaged_)
            core_.SetRowConvert([this](const uint8_t* src, int layout, uint8_t* dst, int width) {
                ConvertColorRow(src, layout, dst, ieclBGR, width, &params_, &transform_);
            });
        TLoadResult result = core_.Decode(bitmap_);
        // A refused image still reports its size.
        if (core_.OutputWidth() > 0) {
            params_.width = core_.OutputWidth();
            params_.height = core_.OutputHeight();
        }
        return result;
    }

    // The profile applied or carried on, what follows the end marker kept,
    // the library's warnings noted, the image turned upright.
    TLoadResult Finish(TLoadResult result) {
        if (thumbnail_) return result;
        if (colourManaged_ && options_.applyIccProfile && transform_.Created()) {
            transform_.Release();
            params_.inputProfile->SetApplied(true);
            params_.jpeg.jpegMarkers.DeleteMarkers(0xE2);  // the profile no longer describes the pixels
            if (IEGlobalSettings().colorProfileMode == 2) {
                params_.exif.exifInteropIndex.clear();
                params_.exif.exifInteropVersion.clear();
            }
        } else if (params_.inputProfile) {
            bitmap_.ColorProfile().Assign(*params_.inputProfile);
        }
        if (options_.readMetadata && !options_.parametersOnly && core_.EndPosition() >= 0) {
            try {
                params_.jpeg.jpegTrailer = ReadJpegTrailer(source_, core_.Start(), core_.EndPosition());
            } catch (const std::exception&) {
                result = TLoadResult::Failed("what follows the end marker could not be read", result.rows);
            }
        }
        if (core_.Warnings() > 0) {
            params_.loadNotes.jpegWarningCount = core_.Warnings();
            params_.loadNotes.jpegLastMessage = core_.LastMessage();
        }
        if (orient_ && !options_.parametersOnly) {
            OrientBitmap(bitmap_, params_.exif.exifOrientation);
            params_.SetOrientation(1);
        }
        return result;
    }

    TStream& source_;
    TIEBitmap& bitmap_;
    const TJpegReadOptions& options_;
    TIOParamsVals& params_;
    // What the reader sets is the file's, not a change.
    TIOParamsVals::TLoadScope loading_;
    TJpegDecodeCore core_;
    TIEColorRowCache transform_;
    bool thumbnail_ = false;
    bool colourManaged_ = false;
    bool orient_ = false;
};

}  // namespace

TLoadResult ReadJpeg(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& options, TProgressRec& progress,
                     TIOParamsVals& params) {
    TJpegReadContext context(source, bitmap, options, progress, params);
    return context.Run();
}
