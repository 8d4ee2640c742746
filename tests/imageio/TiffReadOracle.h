#pragma once
// libtiff as the judge of our TIFF reader: a page's samples as stored
// (strips or tiles, planes interleaved) and libtiff's own RGBA rendering.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quillet::test {

struct TLibtiffPage {
    int width = 0, height = 0, bits = 0, samples = 0, photometric = 0, planar = 1, compression = 1;
    bool tiled = false;
    // Chunky rows of RowBytes() bytes, 16-bit samples in host order.
    std::vector<uint8_t> pixels;
    size_t RowBytes() const { return (size_t(width) * samples * bits + 7) / 8; }
    const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * RowBytes(); }
};

// Page `page` decoded by TIFFReadEncodedStrip / TIFFReadEncodedTile; throws
// when libtiff cannot read it.
TLibtiffPage LibtiffSamples(const std::filesystem::path& path, int page = 0);
// TIFFReadRGBAImageOriented, top row first: one 0xAABBGGRR word per pixel.
std::vector<uint32_t> LibtiffRGBA(const std::filesystem::path& path, int& width, int& height, int page = 0);

}  // namespace quillet::test
