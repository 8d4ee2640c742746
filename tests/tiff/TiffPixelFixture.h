#pragma once
// Test helper for the pixel loop: libtiff writes a page with the layout
// asked for and is the judge of its samples; the page's layout values are
// taken from the file by libtiff too, so the loop is fed what a directory
// reader would give it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/StripResult.h"
#include "codecs/tiff/TIFFImageValues.h"
#include "imaging/TIEBitmap.h"

namespace quillet::test {

struct TPixelLayout {
    int width = 40, height = 30;
    int bits = 8, samples = 1;
    int photometric = 1;  // BlackIsZero
    int compression = 1;
    int predictor = 1;
    int fillOrder = 1;
    bool bigEndian = false;
    int rowsPerStrip = 0;  // 0: one strip
    int tileWidth = 0, tileLength = 0;
    int planar = 1;
    uint32_t t4Options = 0;
    int jpegColorMode = -1;  // libtiff's JPEGCOLORMODE; -1 leaves it
};

// Writes a page of varied samples (a gradient plus noise; sparse text-like
// dots for 1-bit pages) with libtiff.
void WriteLayoutTiff(const std::filesystem::path& path, const TPixelLayout& layout, uint32_t seed = 1);

// The page's layout values as libtiff reads them from the file.
TTIFFImageValues LibtiffValues(const std::filesystem::path& path);

// libtiff's samples of every strip or tile, as rows of the whole image (one
// plane after another for separate planes); rows of a tile only for one tile.
std::vector<uint8_t> LibtiffImageRows(const std::filesystem::path& path, int tileIndex = -1);

// Our loop over the file's bytes. The bitmap (and mask when asked) are
// allocated as the reader does.
struct TPixelRun {
    TStripResult result;
    TIEBitmap bitmap;
    std::unique_ptr<TIEBitmap> mask;
    bool aborted = false;
};
TPixelRun RunPixels(const std::string& fileBytes, const TTIFFImageValues& values, bool withMask = false);

// The rows libtiff gives, laid out as the native pixel format of a page of
// the plain kinds (8 or 16-bit gray, 1-bit, 8-bit RGB, 16-bit RGB): the
// expected bitmap row y, width pixels.
std::vector<uint8_t> ExpectedNativeRow(const std::vector<uint8_t>& rows, const TTIFFImageValues& values, int y);

// Bytes of bitmap row y that hold pixels (1-bit: whole bytes plus the bits
// of the last one, compared after masking).
bool RowMatches(const TIEBitmap& bitmap, int y, const std::vector<uint8_t>& expected, int64_t width);

// Binds the JPEG reader into the codec table.
void BindJpegReader();

}  // namespace quillet::test
