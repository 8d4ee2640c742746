#include "tests/tiffrun/TiffPages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace quillet::test {

uint32_t TTiffPage::Sample(uint32_t x, uint32_t y, int s) const {
    const uint8_t* row = samplesData.data() + size_t(y) * RowBytes();
    const size_t index = size_t(x) * samples + s;
    if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);  // libtiff gives host order
        return v;
    }
    if (bits == 8) return row[index];
    const size_t bit = index * bits;
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b) v = (v << 1) | ((row[(bit + b) >> 3] >> (7 - ((bit + b) & 7))) & 1);
    return v;
}

namespace {

void ReadStrips(TIFF* tif, TTiffPage& p) {
    const tmsize_t stripSize = TIFFStripSize(tif);
    uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip > p.height) rowsPerStrip = p.height;
    // As for tiles: a strip of a subsampled or separate-plane page is smaller
    // than its rows of whole pixels.
    std::vector<uint8_t> strip(std::max(static_cast<size_t>(stripSize), size_t(rowsPerStrip) * p.RowBytes()));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        if (TIFFReadEncodedStrip(tif, s, strip.data(), stripSize) < 0) p.decoded = false;
        const size_t row0 = size_t(s) * rowsPerStrip;
        if (row0 >= p.height) break;
        const size_t rows = std::min<size_t>(rowsPerStrip, p.height - row0);
        std::memcpy(p.samplesData.data() + row0 * p.RowBytes(), strip.data(), rows * p.RowBytes());
    }
}

void ReadTiles(TIFF* tif, TTiffPage& p) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    const size_t pixelBits = size_t(p.bits) * p.samples;
    const size_t tileRow = (size_t(tw) * pixelBits + 7) / 8;
    // libtiff's tile of a subsampled or separate-plane page is smaller than
    // the tile of whole pixels the copy below takes.
    std::vector<uint8_t> tile(std::max(static_cast<size_t>(TIFFTileSize(tif)), tileRow * tl));
    for (uint32_t y = 0; y < p.height; y += tl)
        for (uint32_t x = 0; x < p.width; x += tw) {
            if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) p.decoded = false;
            for (uint32_t r = 0; r < tl && y + r < p.height; ++r) {
                const size_t cols = std::min<size_t>(tw, p.width - x);
                // Tile widths are multiples of 16, so columns start on bytes.
                std::memcpy(p.samplesData.data() + size_t(y + r) * p.RowBytes() + x * pixelBits / 8,
                            tile.data() + r * tileRow, (cols * pixelBits + 7) / 8);
            }
        }
}

}  // namespace

std::vector<TTiffPage> ReadTiffPages(const std::filesystem::path& path) {
    std::vector<TTiffPage> pages;
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return pages;
    do {
        TTiffPage p;
        uint16_t u16 = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &u16), p.bits = u16;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &u16), p.samples = u16;
        if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16)) p.photometric = u16;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &u16), p.compression = u16;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &u16), p.predictor = u16;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &u16), p.fillOrder = u16;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &u16), p.planar = u16;
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) {
            p.extraSamples = extraCount;
            p.extraValues.assign(extra, extra + extraCount);
        }
        uint32_t subfile = 0;
        if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile)) p.subfileType = int(subfile);
        float xr = 0, yr = 0;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) p.xResolution = xr;
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) p.yResolution = yr;
        if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &u16)) p.resolutionUnit = u16;
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (p.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
            const size_t n = size_t(1) << p.bits;
            p.colorMap.insert(p.colorMap.end(), r, r + n);
            p.colorMap.insert(p.colorMap.end(), g, g + n);
            p.colorMap.insert(p.colorMap.end(), b, b + n);
        }
        p.tiled = TIFFIsTiled(tif);
        p.decoded = true;
        p.samplesData.assign(p.RowBytes() * p.height, 0);
        if (p.planar == PLANARCONFIG_CONTIG && p.compression != COMPRESSION_OJPEG) {
            if (p.tiled) ReadTiles(tif, p);
            else ReadStrips(tif, p);
        }
        p.rgba.assign(size_t(p.width) * p.height, 0);
        if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, p.rgba.data(), ORIENTATION_TOPLEFT, 0))
            p.rgba.clear();
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

}  // namespace quillet::test
