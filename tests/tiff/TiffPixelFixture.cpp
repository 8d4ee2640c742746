/*
 * Builds TIFF pages with libtiff and reads them back through libtiff, so libtiff supplies both the
 * file under test and the reference it is judged by. WriteLayoutTiff turns a TPixelLayout into a
 * file. LibtiffValues and LibtiffImageRows reopen that file to give the directory values and the
 * decoded samples. RunPixels feeds the same file bytes and values to ReadTIFFPixels.
 * ExpectedNativeRow reshapes libtiff's rows into the bitmap's native layout, and RowMatches
 * compares one bitmap row against it. Each libtiff handle lives only within one call.
 */
#include "tests/tiff/TiffPixelFixture.h"

#include <tiffio.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "codecs/jpeg/JpegReader.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFPixelData.h"
#include "codecs/tiff/TIFFRowConvert.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"

namespace quillet::test {
namespace {

// Holds one libtiff handle for the scope of one function. The constructor throws when TIFFOpen
// fails, so the destructor only ever closes a handle that was opened.
struct TTiffFile {
    TTiffFile(const std::filesystem::path& p, const char* mode) : t(TIFFOpen(p.c_str(), mode)) {
        if (!t) throw std::runtime_error("libtiff cannot open " + p.string());
    }
    ~TTiffFile() { TIFFClose(t); }
    TIFF* t;
};

// Bytes in one row of one plane. With separate planes (planar 2) a row holds one sample per pixel,
// otherwise all of them. Width 40, 1 bit, 1 sample gives (40 + 7) / 8 = 5 bytes; width 40, 8 bits,
// 3 chunky samples gives 120.
int64_t PlaneRowBytes(const TPixelLayout& l) {
    const int per = l.planar == 2 ? 1 : l.samples;
    return (int64_t(l.width) * l.bits * per + 7) / 8;
}

// One plane's (or the chunky image's) rows.
std::vector<uint8_t> MakeSamples(const TPixelLayout& l, uint32_t seed) {
    // A seeded engine, so the same seed always regenerates the same page bytes.
    std::mt19937 rng(seed);
    const int64_t rb = PlaneRowBytes(l);
    // Rows are packed back to back at stride rb with no padding, one row per TIFFWriteScanline
    // call.
    std::vector<uint8_t> b(size_t(rb * l.height));
    for (int y = 0; y < l.height; ++y)
        for (int64_t i = 0; i < rb; ++i) {
            // Deeper pages get a diagonal gradient i*3 + y*5 plus noise 0..15, truncated to a
            // byte. For 16-bit samples each byte is set this way on its own. 1-bit pages get one
            // random set bit in about one byte in seven.
            uint8_t v;
            if (l.bits == 1) v = (rng() % 7 == 0) ? uint8_t(1u << (rng() % 8)) : 0;  // sparse black dots
            else v = uint8_t(i * 3 + y * 5 + (rng() % 16));
            b[size_t(y * rb + i)] = v;
        }
    return b;
}

}  // namespace

// Every tag is set before the first pixel write, because libtiff lays out strips or tiles from
// these fields once writing begins.
void WriteLayoutTiff(const std::filesystem::path& path, const TPixelLayout& l, uint32_t seed) {
    // The mode letter picks the file's byte order: "b" gives big-endian, "l" gives little-endian.
    TTiffFile f(path, l.bigEndian ? "wb" : "wl");
    TIFF* t = f.t;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(l.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(l.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(l.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(l.samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(l.photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(l.planar));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(l.compression));
    TIFFSetField(t, TIFFTAG_FILLORDER, uint16_t(l.fillOrder));
    // Predictor 1 means none, so the tag is written only for other values.
    if (l.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(l.predictor));
    // A four-sample RGB page declares its fourth sample as unassociated alpha instead of leaving
    // it undescribed.
    if (l.photometric == 2 && l.samples == 4) {
        const uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
    }
    // Compression 3 is CCITT Group 3, whose option bits come from t4Options.
    if (l.compression == 3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, l.t4Options);
    // JPEGCOLORMODE is a libtiff pseudo-tag. A value of -1 leaves libtiff's default in place.
    if (l.compression == 7 && l.jpegColorMode >= 0) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, l.jpegColorMode);
    // A JPEG-compressed YCbCr page is written with 2x2 chroma subsampling.
    if (l.photometric == 6 && l.compression == 7) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    const bool tiled = l.tileWidth > 0;
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(l.tileWidth));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(l.tileLength));
    } else {
        // rowsPerStrip 0 stands for a single strip covering the whole height.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(l.rowsPerStrip > 0 ? l.rowsPerStrip : l.height));
    }
    // Separate planes are written one whole plane after another. Each plane comes from its own
    // buffer seeded seed + p, so the planes differ.
    const int planes = l.planar == 2 ? l.samples : 1;
    const int64_t rb = PlaneRowBytes(l);
    for (int p = 0; p < planes; ++p) {
        std::vector<uint8_t> s = MakeSamples(l, seed + uint32_t(p));
        if (!tiled) {
            // Scanlines go in row order within each plane. The plane index is passed as libtiff's
            // sample number.
            for (int y = 0; y < l.height; ++y)
                if (TIFFWriteScanline(t, s.data() + y * rb, uint32_t(y), uint16_t(p)) < 0)
                    throw std::runtime_error("libtiff scanline write failed");
            continue;
        }
        // Bits per pixel within this plane. For example, 8-bit RGB gives 24 when chunky and 8 when
        // separate.
        const int64_t bpp = int64_t(l.bits) * (l.planar == 2 ? 1 : l.samples);
        // Tile row bytes, rounded up to whole bytes. A 16-pixel 1-bit tile row takes 2 bytes.
        const int64_t trb = (l.tileWidth * bpp + 7) / 8;
        std::vector<uint8_t> tile(size_t(trb * l.tileLength));
        for (int ty = 0; ty < l.height; ty += l.tileLength)
            for (int tx = 0; tx < l.width; tx += l.tileWidth) {
                // The buffer is reused across tiles, so it is zeroed each time. Whatever an edge
                // tile holds beyond the image therefore stays 0.
                std::fill(tile.begin(), tile.end(), 0);
                // Rows stop at the image's bottom, so the lower rows of a partial tile keep their
                // zeros.
                for (int k = 0; k < l.tileLength && ty + k < l.height; ++k) {
                    // from is the tile's first byte within the source row, and n clips at the
                    // right edge. For 8-bit gray, width 40 and tileWidth 16, the tile at tx 32
                    // gets from 32 and n = min(16, 40 - 32) = 8.
                    const int64_t from = tx * bpp / 8, n = std::min<int64_t>(trb, rb - from);
                    std::memcpy(tile.data() + k * trb, s.data() + (ty + k) * rb + from, size_t(n));
                }
                // TIFFWriteTile takes the pixel coordinates of the tile's corner, depth 0, and
                // plane p as its sample.
                if (TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(p)) < 0)
                    throw std::runtime_error("libtiff tile write failed");
            }
    }
}

// Tags read with the Defaulted calls get the TIFF default when absent. Photometric is assigned
// only when present, so otherwise v keeps its own initial value.
TTIFFImageValues LibtiffValues(const std::filesystem::path& path) {
    TTiffFile f(path, "r");
    TIFF* t = f.t;
    TTIFFImageValues v;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &u32);
    v.width = u32;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &u32);
    v.height = u32;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &u16);
    v.bitsPerSample = u16;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &u16);
    v.samplesPerPixel = u16;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &u16);
    v.compression = TTIFFCompressionCode(u16);
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &u16)) v.photometric = TTIFFPhotometricCode(u16);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &u16);
    v.fillOrder = u16;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &u16);
    v.planarConfig = u16;
    // The predictor is read only for compressions that TakesPredictor accepts. For the others
    // v.predictor stays as initialised.
    if (TakesPredictor(v.compression)) {
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &u16);
        v.predictor = u16;
    }
    if (v.compression == TTIFFCompressionCode::ccittT4 && TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &u32)) v.t4Options = u32;
    v.littleEndian = !TIFFIsBigEndian(t);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // ExtraSamples is copied only when libtiff hands back an array.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra)
        v.extraSamples.assign(extra, extra + extraCount);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    // Offsets and byte counts are copied for as many entries as libtiff counts tiles or strips.
    if (TIFFIsTiled(t)) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &u32);
        v.tileWidth = u32;
        TIFFGetField(t, TIFFTAG_TILELENGTH, &u32);
        v.tileLength = u32;
        const uint32_t n = TIFFNumberOfTiles(t);
        TIFFGetField(t, TIFFTAG_TILEOFFSETS, &offsets);
        TIFFGetField(t, TIFFTAG_TILEBYTECOUNTS, &counts);
        v.tileOffsets.assign(offsets, offsets + n);
        v.tileByteCounts.assign(counts, counts + n);
        // A tiled page reports its whole height as rowsPerStrip.
        v.rowsPerStrip = v.height;
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &u32);
        // An absent RowsPerStrip defaults to 2^32 - 1, so clamping to the height turns "one strip"
        // into an actual row count. A 30-row page without the tag gets 30.
        v.rowsPerStrip = std::min<int64_t>(u32, v.height);
        const uint32_t n = TIFFNumberOfStrips(t);
        TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
        v.stripOffsets.assign(offsets, offsets + n);
        v.stripByteCounts.assign(counts, counts + n);
    }
    uint32_t tablesLength = 0;
    void* tables = nullptr;
    // JPEGTables is read only for JPEG compression, and only when libtiff returns data.
    if (v.compression == TTIFFCompressionCode::jpeg && TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesLength, &tables) && tables)
        v.jpegTables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + tablesLength);
    return v;
}

std::vector<uint8_t> LibtiffImageRows(const std::filesystem::path& path, int tileIndex) {
    TTiffFile f(path, "r");
    TIFF* t = f.t;
    uint16_t photometric = 0, compression = 1;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // For JPEG-compressed YCbCr pages, libtiff is asked to hand back RGB. The reference rows are
    // then in the colour space the bitmap is compared in.
    if (compression == 7 && photometric == 6) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> out;
    if (!TIFFIsTiled(t)) {
        // The buffer is sized for a full strip. The last strip may decode fewer rows, so only its
        // n decoded bytes are appended.
        std::vector<uint8_t> strip(size_t(TIFFStripSize(t)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
            if (n < 0) throw std::runtime_error("libtiff cannot decode a strip");
            out.insert(out.end(), strip.begin(), strip.begin() + n);
        }
        return out;
    }
    std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
    // With a tile index, only that tile's decoded bytes are returned, including its padding past
    // the image edge.
    if (tileIndex >= 0) {
        if (TIFFReadEncodedTile(t, uint32_t(tileIndex), tile.data(), tmsize_t(tile.size())) < 0)
            throw std::runtime_error("libtiff cannot decode a tile");
        return tile;
    }
    uint32_t w = 0, h = 0, tw = 0, tl = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
    uint16_t planar = 1, samples = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    // Bits per pixel are derived from the tile row size. For example, a 16-wide tile with 48-byte
    // rows gives 24.
    const int64_t trb = TIFFTileRowSize(t), bitsPerPixel = trb * 8 / tw;
    const int64_t rb = (int64_t(w) * bitsPerPixel + 7) / 8;
    // The output holds the planes one after another, each of h rows of rb bytes, zero-initialised.
    out.assign(size_t(rb * h * planes), 0);
    for (int p = 0; p < planes; ++p)
        for (uint32_t ty = 0; ty < h; ty += tl)
            for (uint32_t tx = 0; tx < w; tx += tw) {
                if (TIFFReadTile(t, tile.data(), tx, ty, 0, uint16_t(p)) < 0)
                    throw std::runtime_error("libtiff tile read failed");
                for (uint32_t k = 0; k < tl && ty + k < h; ++k) {
                    // This mirrors the writer's clipping. Tile row k lands at row p*h + ty + k of
                    // the output, at byte from.
                    const int64_t from = tx * bitsPerPixel / 8, n = std::min<int64_t>(trb, rb - from);
                    std::memcpy(out.data() + (int64_t(p) * h + ty + k) * rb + from, tile.data() + k * trb, size_t(n));
                }
            }
    return out;
}

// Works on a local copy v, which the format choice, the converter and the pixel source all
// receive. The stream only borrows fileBytes, which therefore must stay alive through
// ReadTIFFPixels.
TPixelRun RunPixels(const std::string& fileBytes, const TTIFFImageValues& values, bool withMask) {
    TPixelRun run;
    TIEMemoryStream stream(fileBytes.data(), int64_t(fileBytes.size()));
    TTIFFImageValues v = values;
    const TIEPixelFormat format = ChooseTIFFPixelFormat(v, true);
    if (!run.bitmap.Allocate(int(v.width), int(v.height), format)) throw std::runtime_error("allocation failed");
    // The mask starts fully opaque (255), so only pixels the reader actually writes can differ
    // from that.
    if (withMask) {
        run.mask = std::make_unique<TIEBitmap>();
        run.mask->Allocate(int(v.width), int(v.height), ie8g);
        run.mask->Fill(255);
    }
    TIOParamsVals params;
    TTIFFRowConverter converter(v, format, withMask, &params);
    TTIFFPixelSource source{&stream, 0, &v, &TIFFLZWDecompress};
    TProgressRec progress;
    // The read loop sees run.aborted through this pointer for the duration of the call.
    progress.Aborting = &run.aborted;
    run.result = ReadTIFFPixels(source, converter, run.bitmap, run.mask.get(), progress, params);
    return run;
}

std::vector<uint8_t> ExpectedNativeRow(const std::vector<uint8_t>& rows, const TTIFFImageValues& v, int y) {
    const int64_t w = v.width;
    const int64_t rb = (w * v.bitsPerSample * v.samplesPerPixel + 7) / 8;
    std::vector<uint8_t> out;
    // Separate 8- or 16-bit planes are gathered into chunky order. With three 8-bit planes, sample
    // p of pixel x moves from plane p's row y to out[x*3 + p].
    if (v.planarConfig == 2 && v.samplesPerPixel > 1) {  // planes of 8 or 16-bit samples, interleaved
        const int64_t bytes = v.bitsPerSample / 8, n = v.samplesPerPixel;
        out.resize(size_t(rb));
        for (int64_t p = 0; p < n; ++p)
            for (int64_t x = 0; x < w; ++x)
                std::memcpy(&out[size_t((x * n + p) * bytes)], &rows[size_t(((p * v.height + y) * w + x) * bytes)],
                            size_t(bytes));
    } else {
        out.assign(rows.begin() + y * rb, rows.begin() + (y + 1) * rb);
    }
    // On a 1-bit WhiteIsZero page, every bit of the expected row is flipped relative to the
    // file's.
    if (v.bitsPerSample == 1 && v.photometric == TTIFFPhotometricCode::whiteIsZero)
        for (auto& b : out) b = uint8_t(~b);
    const bool colour = v.photometric == TTIFFPhotometricCode::rgb || v.photometric == TTIFFPhotometricCode::yCbCr;
    // For 8-bit three-sample colour, the first and third byte of each pixel are swapped, so RGB
    // from libtiff becomes BGR in the expected row.
    if (colour && v.bitsPerSample == 8 && v.samplesPerPixel == 3)
        for (int64_t x = 0; x < w; ++x) std::swap(out[size_t(3 * x)], out[size_t(3 * x + 2)]);
    return out;
}

// Non-1-bit rows compare expected.size() bytes. 1-bit rows compare only the first width bits, most
// significant first, so padding bits in the last byte never count. Width 10 checks all of byte 0
// and the top two bits of byte 1.
bool RowMatches(const TIEBitmap& bitmap, int y, const std::vector<uint8_t>& expected, int64_t width) {
    const uint8_t* row = bitmap.GetRow(y);
    if (bitmap.PixelFormat() != ie1g) return std::memcmp(row, expected.data(), expected.size()) == 0;
    for (int64_t x = 0; x < width; ++x)
        if (((row[x / 8] ^ expected[size_t(x / 8)]) >> (7 - x % 8)) & 1) return false;
    return true;
}

// Installs ReadJpeg as the codec table's readJpeg entry.
void BindJpegReader() { IECodecEntryPoints().readJpeg = &ReadJpeg; }

}  // namespace quillet::test
