#include "cli/InspectCommand.h"
#include "codecs/IEInitialize.h"

#include <cstdio>
#include <exception>
#include <sstream>

#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TIOTIFFCodes.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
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

const char* ColorSpaceName(TIOJPEGColorSpace c) {
    static const char* names[] = {"jcRgb", "jcGray", "jcYCbCr", "jcCmyk", "jcYcck"};
    return c < std::size(names) ? names[c] : "?";
}

}  // namespace

int RunInspect(const std::string& path, std::ostream& out) {
    // The start-up, for a program that did not make it (tests).
    IEInitialize();

    TImageView view;
    TImageIO& io = *view.GetImageIO();
    bool loaded = false;
    std::string error;
    try {
        loaded = io.LoadFile(path, -1);
    } catch (const std::exception& e) {
        error = e.what();
    }
    const TIOParamsVals& p = io.Params();
    const TIEBitmap* bmp = io.Bitmap();

    std::ostringstream j;
    j << "{";
    j << "\"loaded\": " << (loaded ? "true" : "false");
    if (!error.empty()) j << ", \"error\": " << Quote(error);
    j << ", \"fileType\": " << p.fileType;
    j << ", \"fileName\": " << Quote(p.fileName);
    j << ", \"width\": " << p.width << ", \"height\": " << p.height;
    j << ", \"originalWidth\": " << p.originalWidth << ", \"originalHeight\": " << p.originalHeight;
    j << ", \"dpiX\": " << p.dpiX << ", \"dpiY\": " << p.dpiY;
    j << ", \"bitsPerSample\": " << p.bitsPerSample << ", \"samplesPerPixel\": " << p.samplesPerPixel;
    j << ", \"imageCount\": " << p.imageCount;
    j << ", \"pixelFormat\": " << Quote(bmp ? IEPixelFormatName(bmp->PixelFormat()) : "ieNone");
    j << ", \"jpegColorSpace\": " << Quote(ColorSpaceName(p.jpegColorSpace));
    j << ", \"jpegProgressive\": " << (p.jpegProgressive ? "true" : "false");
    j << ", \"jpegQuality\": " << p.jpegQuality;
    j << ", \"jpegMarkers\": [";
    for (int i = 0; i < p.jpegMarkers.Count(); ++i) {
        if (i) j << ", ";
        j << "{\"code\": " << static_cast<int>(p.jpegMarkers.MarkerType(i))
          << ", \"length\": " << p.jpegMarkers.MarkerLength(i) << "}";
    }
    j << "]";
    j << ", \"tiffCompression\": " << Quote(IETIFFCompressionRow(p.tiffCompression).name);
    j << ", \"tiffPhotometric\": " << Quote(PhotometricName(p.tiffPhotometric));
    j << ", \"tiffFillOrder\": " << p.tiffFillOrder;
    j << ", \"tiffPlanarConfig\": " << p.tiffPlanarConfig;
    j << ", \"hasExif\": " << (p.hasExif ? "true" : "false");
    j << ", \"exifOrientation\": " << p.exifOrientation;
    j << "}\n";
    out << j.str();
    return loaded ? 0 : 1;
}
