#pragma once
// libtiff's view of a TIFF, page by page: the layout tags and the samples as
// stored (decoded, separate planes interleaved into chunky rows), and the
// pixels as libtiff's RGBA reading gives them. The judge of what a run wrote.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {

struct TTiffPage {
    uint32_t width = 0, height = 0;
    int bits = 0, samples = 0, photometric = -1, compression = 0, predictor = 1, fillOrder = 1;
    int planar = 1, extraSamples = 0, subfileType = 0, sampleFormat = 1;
    int subIFDs = 0;  // entries of its SubIFDs tag
    std::vector<uint16_t> extraValues;  // ExtraSamples as libtiff reads them
    bool tiled = false;
    uint32_t rowsPerStrip = 0;             // strips: RowsPerStrip as stored
    uint32_t tileWidth = 0, tileLength = 0;  // tiles
    uint32_t blocks = 0;                   // strips or tiles, every plane's
    double xResolution = 0, yResolution = 0;
    int resolutionUnit = 0;
    std::vector<uint16_t> colorMap;  // reds, greens, blues
    std::vector<uint8_t> samplesData;  // height rows of RowBytes(), as stored (chunky)
    std::vector<uint32_t> rgba;        // TIFFReadRGBAImageOriented, top-left, ABGR words
    bool decoded = false;              // libtiff read every strip or tile without error

    size_t RowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
    // Sample s of pixel (x, y) as stored, for 1 to 16 bits.
    uint32_t Sample(uint32_t x, uint32_t y, int s) const;
    // The same for any size up to 64 bits, as its bit pattern.
    uint64_t Raw(uint32_t x, uint32_t y, int s) const;
    uint8_t R(uint32_t x, uint32_t y) const { return uint8_t(rgba[size_t(y) * width + x]); }
    uint8_t G(uint32_t x, uint32_t y) const { return uint8_t(rgba[size_t(y) * width + x] >> 8); }
    uint8_t B(uint32_t x, uint32_t y) const { return uint8_t(rgba[size_t(y) * width + x] >> 16); }
};

// Every page of the main chain; empty when libtiff cannot open the file.
std::vector<TTiffPage> ReadTiffPages(const std::filesystem::path& path);
// The images the SubIFDs tag of page `page` points at, in its order.
std::vector<TTiffPage> ReadTiffSubImages(const std::filesystem::path& path, int page);

}  // namespace quillet::test
