/*
 * Reads each directory of a TIFF through libtiff into a TTiffPage: its layout tags, its decoded
 * samples rearranged into chunky rows, and libtiff's own RGBA rendering. ReadTiffPages walks the
 * main directory chain, and ReadTiffSubImages moves to one page and follows its SubIFD offsets.
 * Both call ReadCurrent on whatever directory libtiff stands at. ReadCurrent reads the tags first,
 * so RowBytes is known before samplesData is sized, then copies strips or tiles into it through
 * Place. Sample and Raw read values back from those rows, packed depths most significant bit
 * first.
 */
#include "tests/tiffrun/TiffPages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace quillet::test {

// Example: bits 4, samples 3, x 1, s 2 gives index 5 and bit 20, which is the low nibble of byte 2
// of the row.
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
    // Bit n of the row lies in byte n>>3, counted from that byte's top bit, so the value is built
    // most significant bit first.
    for (int b = 0; b < bits; ++b) v = (v << 1) | ((row[(bit + b) >> 3] >> (7 - ((bit + b) & 7))) & 1);
    return v;
}

// For whole-byte depths, the sample's bytes are joined with the last byte as the most significant.
// A 32-bit sample with index 3 takes bytes 12 to 15, with byte 15 on top.
uint64_t TTiffPage::Raw(uint32_t x, uint32_t y, int s) const {
    const uint8_t* row = samplesData.data() + size_t(y) * RowBytes();
    const size_t index = size_t(x) * samples + s;
    if (bits % 8 == 0) {
        uint64_t v = 0;
        for (int k = bits / 8 - 1; k >= 0; --k) v = (v << 8) | row[index * (bits / 8) + k];  // host order: little-endian
        return v;
    }
    const size_t bit = index * bits;
    uint64_t v = 0;
    for (int b = 0; b < bits; ++b) v = (v << 1) | ((row[(bit + b) >> 3] >> (7 - ((bit + b) & 7))) & 1);
    return v;
}

namespace {

// Puts `cols` pixels of one plane's (or, chunky, every sample's) stored
// row at (x, y) of the page's chunky rows.
void Place(TTiffPage& p, int plane, uint32_t x, uint32_t y, const uint8_t* src, size_t cols) {
    uint8_t* row = p.samplesData.data() + size_t(y) * p.RowBytes();
    // Chunky data, or a single plane, already has the layout of samplesData, so the whole span is
    // copied at once.
    if (p.planar != PLANARCONFIG_SEPARATE || p.samples == 1) {
        // Tile widths are multiples of 16, so columns start on bytes.
        const size_t pixelBits = size_t(p.bits) * p.samples;
        std::memcpy(row + x * pixelBits / 8, src, (cols * pixelBits + 7) / 8);
        return;
    }
    if (p.bits % 8 != 0) {
        // Packed samples, bit by bit, most significant first.
        for (size_t c = 0; c < cols; ++c)
            for (int k = 0; k < p.bits; ++k) {
                // `from` is bit k of column c in the plane's packed row. `to` is the same bit at
                // sample `plane` of pixel x+c in the chunky row. With bits 2, samples 3, plane 1
                // and x+c of 2, `to` starts at bit 14, which is mask 0x02 of byte 1.
                const size_t from = c * p.bits + k, to = ((x + c) * p.samples + plane) * p.bits + k;
                const uint8_t m = uint8_t(0x80 >> (to & 7));
                // Each bit is set or cleared on its own, so the bits other planes wrote into the
                // same byte stay.
                if ((src[from >> 3] >> (7 - (from & 7))) & 1) row[to >> 3] |= m;
                else row[to >> 3] &= uint8_t(~m);
            }
        return;
    }
    // Planes of whole-byte samples are copied one sample at a time into their interleaved slots.
    const size_t bytes = size_t(p.bits) / 8;
    for (size_t c = 0; c < cols; ++c)
        std::memcpy(row + ((x + c) * p.samples + plane) * bytes, src + c * bytes, bytes);
}

// The number of passes over the blocks: one per sample when planes are separate, otherwise one.
int Planes(const TTiffPage& p) { return p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1; }

// Bits of one pixel in a block: all samples, or one for a plane.
size_t BlockPixelBits(const TTiffPage& p) { return size_t(p.bits) * (Planes(p) > 1 ? 1 : p.samples); }

void ReadStrips(TIFF* tif, TTiffPage& p) {
    const tmsize_t stripSize = TIFFStripSize(tif);
    uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag is kept as stored before it is clamped, so the field can exceed the height.
    p.rowsPerStrip = rowsPerStrip;
    if (rowsPerStrip > p.height) rowsPerStrip = p.height;
    const size_t blockRow = (size_t(p.width) * BlockPixelBits(p) + 7) / 8;
    // As for tiles: a strip of a subsampled page is smaller than its rows of
    // whole pixels.
    std::vector<uint8_t> strip(std::max(static_cast<size_t>(stripSize), size_t(rowsPerStrip) * blockRow));
    // Strips per plane. The strips of separate planes follow each other, so plane p's strip s has
    // index p*perPlane+s. With a height of 203 and 64 rows per strip there are 4 strips, and the
    // last holds 11 rows.
    const uint32_t perPlane = (p.height + rowsPerStrip - 1) / rowsPerStrip;
    for (int plane = 0; plane < Planes(p); ++plane)
        for (uint32_t s = 0; s < perPlane; ++s) {
            // A failed read marks the page undecoded, and the loop goes on with the remaining
            // strips.
            if (TIFFReadEncodedStrip(tif, plane * perPlane + s, strip.data(), stripSize) < 0) p.decoded = false;
            const size_t row0 = size_t(s) * rowsPerStrip;
            const size_t rows = std::min<size_t>(rowsPerStrip, p.height - row0);
            for (size_t r = 0; r < rows; ++r)
                Place(p, plane, 0, uint32_t(row0 + r), strip.data() + r * blockRow, p.width);
        }
}

void ReadTiles(TIFF* tif, TTiffPage& p) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    p.tileWidth = tw, p.tileLength = tl;
    // Bytes in one row of a whole tile. Edge tiles are also laid out at the full tile width.
    const size_t tileRow = (size_t(tw) * BlockPixelBits(p) + 7) / 8;
    // libtiff's tile of a subsampled page is smaller than the tile of whole
    // pixels the copy below takes.
    std::vector<uint8_t> tile(std::max(static_cast<size_t>(TIFFTileSize(tif)), tileRow * tl));
    for (int plane = 0; plane < Planes(p); ++plane)
        for (uint32_t y = 0; y < p.height; y += tl)
            for (uint32_t x = 0; x < p.width; x += tw) {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, uint16_t(plane)) < 0) p.decoded = false;
                // Rows past the page's height are left out, and columns are clipped at its width.
                // With a width of 301 and tiles 64 wide, the tile at x 256 gives 45 columns.
                for (uint32_t r = 0; r < tl && y + r < p.height; ++r)
                    Place(p, plane, x, y + r, tile.data() + r * tileRow, std::min<size_t>(tw, p.width - x));
            }
}

// The directory libtiff stands at.
TTiffPage ReadCurrent(TIFF* tif) {
    TTiffPage p;
    uint16_t u16 = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &u16), p.bits = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &u16), p.samples = u16;
    // Without the tag, photometric keeps its default of -1.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16)) p.photometric = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &u16), p.compression = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &u16), p.predictor = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &u16), p.fillOrder = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &u16), p.planar = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &u16), p.sampleFormat = u16;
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
    // The colour map holds 1<<bits entries per channel, stored reds then greens then blues. At 8
    // bits that is 768 values.
    if (p.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        const size_t n = size_t(1) << p.bits;
        p.colorMap.insert(p.colorMap.end(), r, r + n);
        p.colorMap.insert(p.colorMap.end(), g, g + n);
        p.colorMap.insert(p.colorMap.end(), b, b + n);
    }
    p.tiled = TIFFIsTiled(tif);
    p.blocks = p.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    p.decoded = true;
    // Sized only now that width, bits and samples are known. Any part no block fills stays zero.
    p.samplesData.assign(p.RowBytes() * p.height, 0);
    // Old-style JPEG pages skip the raw decode, so their samplesData stays all zero while decoded
    // stays true.
    if (p.compression != COMPRESSION_OJPEG) {
        if (p.tiled) ReadTiles(tif, p);
        else ReadStrips(tif, p);
    }
    p.rgba.assign(size_t(p.width) * p.height, 0);
    // If the RGBA read fails, rgba is left empty, and R, G and B must not be called on that page.
    if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, p.rgba.data(), ORIENTATION_TOPLEFT, 0))
        p.rgba.clear();
    uint16_t subs = 0;
    toff_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subs, &offsets)) p.subIFDs = subs;
    return p;
}

TIFF* Open(const std::filesystem::path& path) {
    // Warnings and errors from libtiff are silenced. Failures show only as return values.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    // Strips as stored: no chopping of one large strip into many.
    return TIFFOpen(path.c_str(), "rc");
}

}  // namespace

std::vector<TTiffPage> ReadTiffPages(const std::filesystem::path& path) {
    std::vector<TTiffPage> pages;
    TIFF* tif = Open(path);
    if (!tif) return pages;
    // The first directory is read before moving on. TIFFReadDirectory returns false at the end of
    // the chain.
    do {
        pages.push_back(ReadCurrent(tif));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

std::vector<TTiffPage> ReadTiffSubImages(const std::filesystem::path& path, int page) {
    std::vector<TTiffPage> subs;
    TIFF* tif = Open(path);
    if (!tif) return subs;
    uint16_t count = 0;
    toff_t* listed = nullptr;
    // The page counts from 0. If the page is missing or has no SubIFD tag, the result is empty.
    if (TIFFSetDirectory(tif, tdir_t(page)) && TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &listed)) {
        // libtiff's list goes with the directory it belongs to.
        const std::vector<toff_t> offsets(listed, listed + count);
        for (toff_t o : offsets) {
            // Stops at the first offset libtiff cannot load, keeping the images read before it.
            if (!TIFFSetSubDirectory(tif, o)) break;
            subs.push_back(ReadCurrent(tif));
        }
    }
    TIFFClose(tif);
    return subs;
}

}  // namespace quillet::test
