#pragma once
// Test helpers for the TIFF writer: a page written from a bitmap and a
// record, and what libtiff reads back from it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/TStream.h"

namespace quillet::test {

// A record as a TIFF load of a page with this layout leaves it (LZW
// routine included: no start-up binds it in these tests).
void TiffRecord(TIOParamsVals& p, int bits, int samples, TTIFFPhotometric photometric, TTIFFCompression c);

// WriteTIFF into a new file; aborted tells whether the abort flag was set.
int WriteTiffFile(const std::filesystem::path& path, TIEBitmap& bmp, TIOParamsVals& p, bool* aborted = nullptr,
                  bool append = false);

// libtiff's reading of one directory.
struct TLibtiffPage {
    bool opened = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, predictor = 1, fillOrder = 1;
    uint32_t rowsPerStrip = 0, strips = 0;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0, tiles = 0;  // tiles of every plane
    uint16_t planar = 1;
    std::vector<uint16_t> extraSamples;
    std::vector<uint16_t> colorMap[3];
    // Every strip or tile decoded, height x scanline bytes; separate planes
    // of 8 or 16-bit samples interleaved as chunky rows.
    std::vector<uint8_t> samplesData;
    int64_t scanline = 0;
    int directories = 0;
    bool bigTiff = false;  // TIFFIsBigTIFF
    const uint8_t* Row(int y) const { return samplesData.data() + y * scanline; }
};
TLibtiffPage LibtiffRead(const std::filesystem::path& path, int directory = 0);
// The same through libtiff's client procedures, from a stream of ours.
TLibtiffPage LibtiffReadStream(TStream& stream, int directory = 0);

// The page holds the bitmap's samples exactly, in file order (fax: 1 is black).
void ExpectSamples(const TLibtiffPage& page, TIEBitmap& b, bool fax);

// One entry's first value from our directory reader (-1 when absent).
int64_t TagValue(const std::filesystem::path& path, uint16_t tag, int index = 0, int directory = 0);

// Deterministic images.
TIEBitmap NoisyRGB(int w, int h, uint32_t seed);  // many colours
TIEBitmap FewColours(int w, int h, int colours);  // colours cycle along rows
TIEBitmap GrayRamp(TIEPixelFormat format, int w, int h);  // ie8g, ie16gray or ie24RGB gray
TIEBitmap Bilevel(int w, int h);

}  // namespace quillet::test
