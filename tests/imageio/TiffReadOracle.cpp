/*
 * Decodes a TIFF page with libtiff to give tests a reference that is independent of the reader
 * under test. LibtiffSamples opens the page through TOpen and reads its layout tags, taking
 * libtiff's defaults for any that are missing. It then allocates a zeroed buffer of chunky rows
 * and decodes every strip or tile of every plane into one reused block buffer. Place copies each
 * decoded block into its rows and columns of the page. LibtiffRGBA instead lets libtiff render the
 * whole page as RGBA words, and either function throws std::runtime_error when libtiff cannot
 * open, select or decode the page.
 */
#include "tests/imageio/TiffReadOracle.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillet::test {
namespace {

// Keeps one libtiff handle positioned on the requested directory for the whole read. The
// constructor throws instead of leaving a half-open handle, and it closes the file first when only
// the directory switch failed.
struct TOpen {
    TIFF* t;
    TOpen(const std::filesystem::path& p, int page) : t(TIFFOpen(p.c_str(), "r")) {
        if (!t || !TIFFSetDirectory(t, static_cast<tdir_t>(page))) {
            if (t) TIFFClose(t);
            throw std::runtime_error("libtiff cannot read " + p.string());
        }
    }
    ~TOpen() { TIFFClose(t); }
    // Reads a tag into a value-initialised T, taking libtiff's default for a tag the page lacks;
    // the return value is ignored, so a tag with neither a value nor a default reads as zero. T
    // must match the width libtiff uses for that tag.
    template <class T>
    T Get(ttag_t tag) {
        T v{};
        TIFFGetFieldDefaulted(t, tag, &v);
        return v;
    }
};

// Copies one decoded block (a strip or a tile of one plane) into the page's
// chunky rows; sample p of a separate plane goes to its place in the pixel.
void Place(TLibtiffPage& page, const uint8_t* block, int blockWidth, int x0, int y0, int rows, int plane) {
    const int bytesPerSample = page.bits / 8;
    const bool separate = page.planar == PLANARCONFIG_SEPARATE;
    // A separate-plane block holds one sample per pixel, so its row is blockWidth samples wide; a
    // chunky row holds every sample, rounded up to whole bytes, e.g. 61 one-bit pixels give (61 +
    // 7) / 8 = 8 bytes.
    const size_t blockRow = separate ? size_t(blockWidth) * bytesPerSample
                                     : (size_t(blockWidth) * page.samples * page.bits + 7) / 8;
    // Stopping at the page height drops the padding rows of the bottom strip or tile, and columns
    // clips a tile that overhangs the right edge.
    for (int r = 0; r < rows && y0 + r < page.height; ++r) {
        uint8_t* dst = page.pixels.data() + size_t(y0 + r) * page.RowBytes();
        const uint8_t* src = block + size_t(r) * blockRow;
        const int columns = std::min(blockWidth, page.width - x0);
        if (!separate) {
            // x0 is 0 for strips or a multiple of the tile width, which TIFF requires to be a
            // multiple of 16, so for any bit depth this offset is a whole byte.
            const size_t offset = (size_t(x0) * page.samples * page.bits) / 8;
            std::memcpy(dst + offset, src, (size_t(columns) * page.samples * page.bits + 7) / 8);
            continue;
        }
        // Each sample is scattered to slot plane of its pixel, e.g. with 3 samples of 8 bits,
        // plane 2 of pixel x goes to byte 3 x + 2.
        for (int x = 0; x < columns; ++x)
            std::memcpy(dst + (size_t(x0 + x) * page.samples + plane) * bytesPerSample, src + size_t(x) * bytesPerSample,
                        bytesPerSample);
    }
}

}  // namespace

TLibtiffPage LibtiffSamples(const std::filesystem::path& path, int pageIndex) {
    TOpen f(path, pageIndex);
    TLibtiffPage page;
    page.width = int(f.Get<uint32_t>(TIFFTAG_IMAGEWIDTH));
    page.height = int(f.Get<uint32_t>(TIFFTAG_IMAGELENGTH));
    page.bits = f.Get<uint16_t>(TIFFTAG_BITSPERSAMPLE);
    page.samples = f.Get<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    page.photometric = f.Get<uint16_t>(TIFFTAG_PHOTOMETRIC);
    page.planar = f.Get<uint16_t>(TIFFTAG_PLANARCONFIG);
    page.compression = f.Get<uint16_t>(TIFFTAG_COMPRESSION);
    // JPEG pages as RGB, as our reader gives them (and sized as the rows).
    if (page.compression == COMPRESSION_JPEG) TIFFSetField(f.t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // Zero-filled, so rows and bytes that no block reaches read as 0.
    page.pixels.assign(page.RowBytes() * size_t(page.height), 0);
    // With separate planes each sample has its own strips or tiles, so they are read in one pass
    // per plane.
    const int planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
    page.tiled = TIFFIsTiled(f.t);
    if (page.tiled) {
        const int tw = int(f.Get<uint32_t>(TIFFTAG_TILEWIDTH)), tl = int(f.Get<uint32_t>(TIFFTAG_TILELENGTH));
        // Sized for a full tile; edge tiles decode at that size too, and Place clips them.
        std::vector<uint8_t> tile(size_t(TIFFTileSize(f.t)));
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < page.height; y += tl)
                for (int x = 0; x < page.width; x += tw) {
                    // z is 0 because these pages are two-dimensional.
                    const ttile_t t = TIFFComputeTile(f.t, uint32_t(x), uint32_t(y), 0, uint16_t(p));
                    if (TIFFReadEncodedTile(f.t, t, tile.data(), tmsize_t(tile.size())) < 0)
                        throw std::runtime_error("libtiff cannot decode a tile of " + path.string());
                    Place(page, tile.data(), tw, x, y, tl, p);
                }
        return page;
    }
    // Clamped to the height so that libtiff's all-ones default for a missing RowsPerStrip becomes
    // one strip covering the page, instead of a negative int step.
    const int rowsPerStrip = int(std::min<uint32_t>(f.Get<uint32_t>(TIFFTAG_ROWSPERSTRIP), uint32_t(page.height)));
    std::vector<uint8_t> strip(size_t(TIFFStripSize(f.t)));
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < page.height; y += rowsPerStrip) {
            const tstrip_t s = TIFFComputeStrip(f.t, uint32_t(y), uint16_t(p));
            if (TIFFReadEncodedStrip(f.t, s, strip.data(), tmsize_t(strip.size())) < 0)
                throw std::runtime_error("libtiff cannot decode a strip of " + path.string());
            // Strips span the full width, so x0 is 0; a short last strip is cut by Place's row
            // check.
            Place(page, strip.data(), page.width, 0, y, rowsPerStrip, p);
        }
    return page;
}

// Lets libtiff convert the page to 8-bit RGBA itself, whatever its photometric, depth or
// compression. The page's tags set width and height before the raster is sized.
std::vector<uint32_t> LibtiffRGBA(const std::filesystem::path& path, int& width, int& height, int page) {
    TOpen f(path, page);
    width = int(f.Get<uint32_t>(TIFFTAG_IMAGEWIDTH));
    height = int(f.Get<uint32_t>(TIFFTAG_IMAGELENGTH));
    std::vector<uint32_t> raster(size_t(width) * size_t(height));
    // ORIENTATION_TOPLEFT puts row 0 at the top. The last argument 0 lets libtiff carry on past
    // decode errors, so only a false return throws.
    if (!TIFFReadRGBAImageOriented(f.t, uint32_t(width), uint32_t(height), raster.data(), ORIENTATION_TOPLEFT, 0))
        throw std::runtime_error("libtiff cannot render " + path.string());
    return raster;
}

}  // namespace quillet::test
