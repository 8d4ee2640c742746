#pragma once
// libjpeg itself as the judge of four-component files: encoding a CMYK
// buffer the way the library does by default, and decoding a CMYK or YCCK
// file to its CMYK samples (which djpeg cannot write).
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace quillet::test {

// Samples as the library hands them over: four bytes a pixel, rows packed.
struct TCmykImage {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's colour space (decoding)
    bool ok = false;
    const uint8_t* At(int x, int y) const { return samples.data() + (size_t(y) * width + x) * 4; }
};

// The library's defaults for the target (sampling included) at a quality;
// the Adobe marker only when asked. Empty on a library error.
std::string LibjpegEncodeCmyk(const TCmykImage& image, J_COLOR_SPACE target, int quality, bool adobeMarker);

// ok is false unless the file is CMYK or YCCK and decodes whole. Without
// smooth, subsampled components are replicated, not interpolated across blocks.
TCmykImage LibjpegDecodeCmyk(const std::string& jpeg, bool smooth = true);

// The image on a larger canvas filled with one sample value, at (left, top).
TCmykImage PlaceOnCanvas(const TCmykImage& image, int top, int left, int right, int bottom, const uint8_t fill[4]);

}  // namespace quillet::test
