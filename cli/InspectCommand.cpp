#include "cli/InspectCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <sys/stat.h>

#include "codecs/IEInitialize.h"
#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TIOTIFFCodes.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEICC.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIESampleFrame.h"
#include "platform/fs/PathText.h"
#include "views/TImageView.h"

namespace {

// JSON string; bytes that are not UTF-8 are shown as the code points of
// their values, so every name prints.
std::string Quote(const std::string& s) {
    std::string o = "\"";
    size_t i = 0;
    auto hex = [&](unsigned v) {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", v);
        o += b;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            hex(c);
            ++i;
        } else if (c < 0x80) {
            o += static_cast<char>(c);
            ++i;
        } else {
            int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = n > 0 && i + n <= s.size();
            for (int k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (ok) {
                o.append(s, i, static_cast<size_t>(n));
                i += static_cast<size_t>(n);
            } else {
                hex(c);
                ++i;
            }
        }
    }
    return o + "\"";
}

const char* PhotometricName(TTIFFPhotometric p) {
    const TIOTIFFPhotometricRow* row = IETIFFPhotometricRow(p);
    return row ? row->name : "?";
}

// A real as JSON (which has no infinity or NaN).
std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

std::string Triple(const TIOReals<3>& t) {
    std::ostringstream j;
    j << "[" << Number(t[0]) << ", " << Number(t[1]) << ", " << Number(t[2]) << "]";
    return j.str();
}

double Fraction(const TIORational& r) { return r.den ? double(r.num) / r.den : 0; }

// Degrees as a signed decimal, negative to the south and west.
double Decimal(const TIOReals<3>& t, const std::string& ref) {
    const double v = t[0] + t[1] / 60 + t[2] / 3600;
    return ref == "S" || ref == "W" ? -v : v;
}

// What the EXIF block reader found.
std::string ExifObject(const TIOParamsVals& p) {
    std::ostringstream j;
    j << "{\"make\": " << Quote(p.exif.exifMake) << ", \"model\": " << Quote(p.exif.exifModel);
    j << ", \"dateTime\": " << Quote(p.exif.exifDateTime);
    j << ", \"dateTimeOriginal\": " << Quote(p.exif.exifDateTimeOriginal);
    j << ", \"orientation\": " << p.exif.exifOrientation;
    // The resolution as the block stores it, and in dots per inch.
    const TIOExifResolution& r = p.resolutionAsRead.exif;
    const double perInch = r.unit == 3 ? 2.54 : 1.0;
    j << ", \"xResolution\": " << Number(Fraction(r.x)) << ", \"yResolution\": " << Number(Fraction(r.y));
    j << ", \"resolutionUnit\": " << r.unit;
    j << ", \"dpi\": [" << Number(Fraction(r.x) * perInch) << ", " << Number(Fraction(r.y) * perInch) << "]";
    j << ", \"gps\": ";
    if (p.exif.gpsVersionId.empty() && p.exif.gpsLatitudeRef.empty() && p.exif.gpsLongitudeRef.empty()) {
        j << "null";
    } else {
        j << "{\"version\": " << Quote(p.exif.gpsVersionId);
        j << ", \"latitudeRef\": " << Quote(p.exif.gpsLatitudeRef) << ", \"latitude\": " << Triple(p.exif.gpsLatitude);
        j << ", \"longitudeRef\": " << Quote(p.exif.gpsLongitudeRef) << ", \"longitude\": " << Triple(p.exif.gpsLongitude);
        j << ", \"latitudeDecimal\": " << Number(Decimal(p.exif.gpsLatitude, p.exif.gpsLatitudeRef));
        j << ", \"longitudeDecimal\": " << Number(Decimal(p.exif.gpsLongitude, p.exif.gpsLongitudeRef));
        j << ", \"altitudeRef\": " << Quote(p.exif.gpsAltitudeRef) << ", \"altitude\": " << Number(p.exif.gpsAltitude) << "}";
    }
    j << "}";
    return j.str();
}

// A page held in its own samples: their kind, depth, count and planes.
std::string SampleFrameObject(const TIESampleFrame& frame) {
    if (frame.IsEmpty()) return "null";
    const TIESampleLayout& l = frame.Layout();
    const char* kind = l.kind == TIESampleKind::ieeeFloat ? "float" : l.kind == TIESampleKind::signedInt ? "signed" : "unsigned";
    return std::string("{\"kind\": \"") + kind + "\", \"bitsPerSample\": " + std::to_string(l.bitsPerSample) +
           ", \"samplesPerPixel\": " + std::to_string(l.samplesPerPixel) + ", \"planes\": " +
           std::to_string(l.Planes()) + ", \"width\": " + std::to_string(l.width) + ", \"height\": " +
           std::to_string(l.height) + "}";
}

// The loaded page's directory and the file's chain, which the record does not keep.
bool DescribeTiffPage(const std::string& path, const TIOParamsVals& p, TIECodecDescription& d) {
    try {
        TIEWideFileStream file(path, fmOpenRead | fmShareDenyWrite);
        return IEDescribeStream(file, ioTIFF, p.tiffImageIndex(), d) && d.width > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// How the loaded page stores its pixels: tiles of a size, or strips of so
// many rows.
std::string TiffLayout(const TIECodecDescription& d) {
    std::ostringstream j;
    if (d.tiled)
        j << "{\"tiles\": " << d.blocks << ", \"tileWidth\": " << d.tileWidth << ", \"tileLength\": " << d.tileLength
          << "}";
    else
        j << "{\"strips\": " << d.blocks << ", \"rowsPerStrip\": " << d.rowsPerStrip << "}";
    return j.str();
}

// Every image of a file with reduced-resolution images, SubIFDs or masks,
// in the file's order: where it hangs, what it is and its size; null for
// a file of plain pages.
std::string TiffPyramid(const TIECodecDescription& d) {
    if (!d.reducedImages && !d.subIFDs && !d.masks) return "null";
    std::ostringstream j;
    j << "[";
    for (size_t i = 0; i < d.levels.size(); ++i) {
        const TIETIFFLevel& l = d.levels[i];
        const char* kind = l.Reduced() ? (l.Mask() ? "reducedMask" : "reduced") : l.Mask() ? "mask" : "full";
        j << (i ? ", " : "") << "{\"page\": " << l.page << ", \"in\": " << (l.sub < 0 ? "\"chain\"" : "\"subIFD\"");
        if (l.sub >= 0) j << ", \"subIFD\": " << l.sub;
        j << ", \"kind\": " << Quote(kind) << ", \"width\": " << l.width << ", \"height\": " << l.height << "}";
    }
    j << "]";
    return j.str();
}

// Which metadata blocks the page carries.
std::string TiffBlocks(const TIOParamsVals& p) {
    const std::pair<const char*, bool> blocks[] = {
        {"exif", p.exif.hasExif},
        {"iptc", p.meta.iptcRecords.Count() > 0},
        {"xmp", !p.meta.xmpPacket.empty()},
        {"photoshop", !p.tiff.tiffPhotoshopData.empty()},
        {"imageSourceData", !p.tiff.tiffImageSourceData.empty()},
        {"imagingAnnotations", p.meta.imagingAnnotations != nullptr},
        {"annotations", !p.meta.annotationBlock.IsEmpty()},
        {"icc", p.inputProfile && !p.inputProfile->IsEmpty()},
    };
    std::string j = "[";
    for (const auto& [name, present] : blocks) {
        if (!present) continue;
        if (j.size() > 1) j += ", ";
        j += Quote(name);
    }
    return j + "]";
}

// The TIFF page as read: compression, colour model, samples, layout, pages,
// the resolution as stored with its unit, and the blocks present.
std::string TiffObject(const std::string& path, const TIOParamsVals& p) {
    const TIOExifResolution& r = p.resolutionAsRead.exif;
    std::ostringstream j;
    j << "{\"compression\": " << Quote(IETIFFCompressionRow(p.tiff.tiffCompression).name);
    j << ", \"photometric\": " << Quote(PhotometricName(p.tiff.tiffPhotometric));
    j << ", \"bitsPerSample\": " << p.bitsPerSample << ", \"samplesPerPixel\": " << p.samplesPerPixel;
    j << ", \"planarConfig\": " << p.tiff.tiffPlanarConfig;
    TIECodecDescription d;
    const bool described = DescribeTiffPage(path, p, d);
    j << ", \"layout\": " << (described ? TiffLayout(d) : "null");
    j << ", \"pages\": " << p.tiffImageCount() << ", \"page\": " << p.tiffImageIndex();
    j << ", \"resolution\": [" << Number(Fraction(r.x)) << ", " << Number(Fraction(r.y)) << "]";
    j << ", \"resolutionUnit\": " << (r.state == TIOBlockState::present ? std::to_string(r.unit) : "null");
    j << ", \"dpi\": [" << p.dpiX << ", " << p.dpiY << "]";
    j << ", \"blocks\": " << TiffBlocks(p);
    j << ", \"pyramid\": " << (described ? TiffPyramid(d) : "null") << "}";
    return j.str();
}

// The JPEG frame's block grid: the MCU in pixels (the steps of left and top
// widths that a lossless border can take) and each component's sampling.
std::string JpegFrameObject(const std::string& path) {
    TIECodecDescription d;
    try {
        TIEWideFileStream file(path, fmOpenRead);
        if (!IEDescribeStream(file, ioJPEG, 0, d)) return "null";
    } catch (const std::exception&) {
        return "null";
    }
    std::ostringstream sampling;
    for (size_t c = 0; c < d.sampling.size(); ++c)
        sampling << (c ? ", " : "") << "[" << d.sampling[c].first << ", " << d.sampling[c].second << "]";
    return "{\"mcu\": [" + std::to_string(d.mcuWidth) + ", " + std::to_string(d.mcuHeight) + "], \"sampling\": [" +
           sampling.str() + "]}";
}

const char* ColorSpaceName(TIOJPEGColorSpace c) {
    static const char* names[] = {"jcRgb", "jcGray", "jcYCbCr", "jcCmyk", "jcYcck"};
    return c < std::size(names) ? names[c] : "?";
}

}  // namespace

int RunInspect(const std::string& path, std::ostream& out, std::ostream& err) {
    // Opening a FIFO waits for a writer, and a device may never end: look
    // before opening. A missing file is the load's to report.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        err << "quillet-batch: not a regular file: " << DisplayPath(path) << '\n';
        return 2;
    }
    // The start-up, for a program that did not make it (tests).
    IEInitialize();

    TImageView view;
    TImageIO& io = *view.GetImageIO();
    std::string error;
    // As the run loads: a damaged file costs no more than its data up to the damage.
    TLoadOptions options;
    options.stopOnDamage = true;
    // A page no pixel format holds is read in its own samples, as the run reads it.
    TIESampleFrame frame;
    options.samples = &frame;
    TLoadResult result = TLoadResult::Failed({});
    try {
        result = io.Load(path, options);
    } catch (const std::exception& e) {
        error = e.what();
    }
    const TIOParamsVals& p = io.Params();
    const TIEBitmap* bmp = io.Bitmap();
    // A header claiming more than the cap is refused unallocated, and said so.
    if (error.empty() && result.status == TLoadStatus::tooLarge) error = result.reason;
    // A damaged file is one the run leaves alone, whatever rows it gave.
    const bool damaged = result.status == TLoadStatus::damaged;
    if (damaged && error.empty()) error = "damaged";
    const bool loaded = result.Loaded();

    std::ostringstream j;
    j << "{";
    j << "\"loaded\": " << (loaded ? "true" : "false");
    j << ", \"damaged\": " << (damaged ? "true" : "false");
    if (!error.empty()) j << ", \"error\": " << Quote(error);
    j << ", \"fileType\": " << p.fileType;
    j << ", \"fileName\": " << Quote(p.fileName);
    j << ", \"width\": " << p.width << ", \"height\": " << p.height;
    j << ", \"originalWidth\": " << p.originalWidth << ", \"originalHeight\": " << p.originalHeight;
    j << ", \"dpiX\": " << p.dpiX << ", \"dpiY\": " << p.dpiY;
    j << ", \"bitsPerSample\": " << p.bitsPerSample << ", \"samplesPerPixel\": " << p.samplesPerPixel;
    j << ", \"imageCount\": " << p.imageCount;
    j << ", \"pixelFormat\": " << Quote(bmp && frame.IsEmpty() ? IEPixelFormatName(bmp->PixelFormat()) : "ieNone");
    j << ", \"sampleFrame\": " << SampleFrameObject(frame);
    j << ", \"jpegColorSpace\": " << Quote(ColorSpaceName(p.jpeg.jpegColorSpace));
    j << ", \"jpegProgressive\": " << (p.jpeg.jpegProgressive ? "true" : "false");
    j << ", \"jpegQuality\": " << p.jpeg.jpegQuality;
    j << ", \"jpegMarkers\": [";
    for (int i = 0; i < p.jpeg.jpegMarkers.Count(); ++i) {
        if (i) j << ", ";
        j << "{\"code\": " << static_cast<int>(p.jpeg.jpegMarkers.MarkerType(i))
          << ", \"length\": " << p.jpeg.jpegMarkers.MarkerLength(i) << "}";
    }
    j << "]";
    j << ", \"tiffCompression\": " << Quote(IETIFFCompressionRow(p.tiff.tiffCompression).name);
    j << ", \"tiffPhotometric\": " << Quote(PhotometricName(p.tiff.tiffPhotometric));
    j << ", \"tiffFillOrder\": " << p.tiff.tiffFillOrder;
    j << ", \"tiffPlanarConfig\": " << p.tiff.tiffPlanarConfig;
    j << ", \"hasExif\": " << (p.exif.hasExif ? "true" : "false");
    j << ", \"exifOrientation\": " << p.exif.exifOrientation;
    j << ", \"exif\": " << (p.exif.hasExif ? ExifObject(p) : "null");
    j << ", \"tiff\": " << (p.fileType == ioTIFF ? TiffObject(path, p) : "null");
    j << ", \"jpegFrame\": " << (p.fileType == ioJPEG ? JpegFrameObject(path) : "null");
    j << "}\n";
    out << j.str();
    return loaded ? 0 : 1;
}
