/*
 * Writes bitmaps to TIFF through WriteTIFF in memory, reads files or streams back through libtiff
 * into a TLibtiffPage whose samples form chunky rows, and checks those rows against what each
 * bitmap row should look like in file order. Chunky strips are decoded one after another; tiles
 * and separate planes are placed block by block into the same row layout. TagValue reads one tag
 * with the project's own IFD reader, and the remaining functions build deterministic test bitmaps.
 */
#include "tests/tiff/TiffWriterSupport.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIEMemoryStream.h"
#include "imaging/IEByteOrder.h"
#include "tests/support/TempDir.h"

namespace quillet::test {

void TiffRecord(TIOParamsVals& p, int bits, int samples, TTIFFPhotometric photometric, TTIFFCompression c) {
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.tiff.tiffPhotometric = photometric;
    p.tiff.tiffCompression = c;
}

int WriteTiffFile(const std::filesystem::path& path, TIEBitmap& bmp, TIOParamsVals& p, bool* aborted, bool append) {
    TIEMemoryStream s;
    // When appending, the existing file is loaded and the stream rewound so WriteTIFF sees the
    // whole file; the whole stream, old bytes included, is then written back.
    if (append) {
        const std::string old = ReadFileBytes(path);
        s.Write(old.data(), static_cast<int64_t>(old.size()));
        s.SetPosition(0);
    }
    // The abort flag is local and is reported only through aborted, when the caller passes it.
    bool abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    TTIFFWriteOptions options;
    options.append = append;
    const int pages = WriteTIFF(s, &bmp, options, progress, p);
    if (aborted) *aborted = abort;
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
    return pages;
}

namespace {

// Tiles and separate planes, each block put where it lies in chunky rows.
bool ReadBlocks(TIFF* t, TLibtiffPage& page) {
    // With separate planes each sample is its own block, so a block holds one sample of each
    // pixel; 8-bit RGB gives pixelBits 24 and blockPixelBits 8.
    const int planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
    const size_t sampleBytes = page.bits / 8;  // planes of 8 or 16-bit samples
    const size_t pixelBits = size_t{page.bits} * page.samples, blockPixelBits = pixelBits / planes;
    // Rows are kept chunky and rounded up to whole bytes.
    page.scanline = static_cast<int64_t>((page.width * pixelBits + 7) / 8);
    page.samplesData.assign(static_cast<size_t>(page.scanline * page.height), 0);
    // Strips span the full width and rowsPerStrip rows; tiles replace both with the tile size.
    uint32_t bw = page.width, bh = page.rowsPerStrip;
    if (page.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &page.tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &page.tileLength);
        page.tiles = TIFFNumberOfTiles(t);
        bw = page.tileWidth, bh = page.tileLength;
    }
    // rowsPerStrip can exceed the height when the image is a single strip, and the block buffer
    // would then be larger than needed.
    bh = std::min(bh, page.height);
    const size_t blockRow = (bw * blockPixelBits + 7) / 8;
    std::vector<uint8_t> block(blockRow * bh);
    for (int p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < page.height; y += bh)
            for (uint32_t x = 0; x < page.width; x += bw) {
                // Strips are found by row and plane; either read returns a negative count on
                // error, which ends the whole read.
                const tmsize_t got =
                    page.tiled ? TIFFReadTile(t, block.data(), x, y, 0, uint16_t(p))
                               : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, uint16_t(p)), block.data(),
                                                      static_cast<tmsize_t>(block.size()));
                if (got < 0) return false;
                // A tile at the right edge may reach past the image, so only the columns inside it
                // are copied; the row loop likewise stops at the bottom edge.
                const size_t cols = std::min(bw, page.width - x);
                for (uint32_t r = 0; r < bh && y + r < page.height; ++r) {
                    uint8_t* row = page.samplesData.data() + (y + r) * page.scanline;
                    const uint8_t* src = block.data() + r * blockRow;
                    if (planes == 1) {
                        std::memcpy(row + x * pixelBits / 8, src, (cols * pixelBits + 7) / 8);
                        continue;
                    }
                    // Each sample of plane p goes to its slot in the chunky pixel: for 8-bit RGB,
                    // plane 1 of pixel 2 lands at byte (2*3+1)*1 = 7.
                    for (size_t c = 0; c < cols; ++c)
                        std::memcpy(row + ((x + c) * page.samples + p) * sampleBytes, src + c * sampleBytes,
                                    sampleBytes);
                }
            }
    return true;
}

TLibtiffPage ReadOpened(TIFF* t, int directory) {
    TLibtiffPage page;
    // A null handle gives a page that stays not opened.
    if (!t) return page;
    page.bigTiff = TIFFIsBigTIFF(t);
    // Counting directories reads through to the last one, so the wanted directory must be selected
    // again afterwards.
    do ++page.directories;
    while (TIFFReadDirectory(t));
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(directory))) {
        TIFFClose(t);
        return page;
    }
    page.opened = true;
    // Width, height, photometric and predictor are read without libtiff defaults and keep the
    // page's initial values when absent; the others are defaulted.
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetField(t, TIFFTAG_PREDICTOR, &page.predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &page.fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
    page.strips = TIFFNumberOfStrips(t);
    uint16_t n = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &extra)) page.extraSamples.assign(extra, extra + n);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (page.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) {
        // A palette has 2^bits entries per channel, for example 256 for 8 bits.
        const size_t entries = size_t{1} << page.bits;
        page.colorMap[0].assign(r, r + entries);
        page.colorMap[1].assign(g, g + entries);
        page.colorMap[2].assign(b, b + entries);
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &page.planar);
    page.tiled = TIFFIsTiled(t);
    // Tiled or separate-plane pages go through ReadBlocks, which leaves closing the handle to this
    // function.
    if (page.tiled || page.planar == PLANARCONFIG_SEPARATE) {
        page.opened = ReadBlocks(t, page);
        TIFFClose(t);
        return page;
    }
    page.scanline = TIFFScanlineSize64(t);
    page.samplesData.assign(static_cast<size_t>(page.scanline * page.height), 0);
    int64_t at = 0;
    // Strips are decoded back to back, each read bounded by the space left; a failed strip marks
    // the page not opened.
    for (uint32_t s = 0; s < page.strips; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(t, s, page.samplesData.data() + at,
                                                  static_cast<tmsize_t>(page.samplesData.size() - at));
        if (got < 0) {
            page.opened = false;
            break;
        }
        at += got;
    }
    TIFFClose(t);
    return page;
}

// Adapters that let libtiff read a TStream: writing fails, closing leaves the stream to its owner,
// and mapping is refused, as the "m" in the open mode also asks.
tmsize_t StreamRead(thandle_t h, void* b, tmsize_t n) { return static_cast<TStream*>(h)->Read(b, n); }
tmsize_t StreamWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t StreamSeek(thandle_t h, toff_t o, int whence) {
    const TSeekOrigin origin = whence == SEEK_SET ? soBeginning : whence == SEEK_CUR ? soCurrent : soEnd;
    return static_cast<toff_t>(static_cast<TStream*>(h)->Seek(static_cast<int64_t>(o), origin));
}
int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t h) { return static_cast<toff_t>(static_cast<TStream*>(h)->Size()); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// The row a file must hold for a bitmap row, in file order.
std::vector<uint8_t> ExpectedRow(TIEBitmap& b, int y, bool fax) {
    const uint8_t* p = b.GetRow(y);
    const int w = b.Width();
    std::vector<uint8_t> out;
    switch (b.PixelFormat()) {
        case ie24RGB:
            // The bitmap's three bytes per pixel are reversed to give the file's order.
            for (int x = 0; x < w; ++x) out.insert(out.end(), {p[3 * x + 2], p[3 * x + 1], p[3 * x]});
            break;
        case ieCMYK:
            // CMYK is expected inverted, 255 minus the value, so 0 becomes 255.
            for (int x = 0; x < 4 * w; ++x) out.push_back(static_cast<uint8_t>(255 - p[x]));
            break;
        case ie1g:
            // Fax output is expected with its bits inverted.
            for (int x = 0; x < (w + 7) / 8; ++x) out.push_back(fax ? static_cast<uint8_t>(~p[x]) : p[x]);
            // Clears the padding bits of the last byte: for width 11, 0xFF00 >> 3 = 0x1FE0 is cut
            // to 0xE0, so only the top three bits remain.
            if (w % 8) out.back() &= static_cast<uint8_t>(0xFF00 >> (w % 8));
            break;
        default: out.assign(p, p + IERowLength(w, IEBitsPerPixel(b.PixelFormat()), 8));
    }
    return out;
}

}  // namespace

TLibtiffPage LibtiffRead(const std::filesystem::path& path, int directory) {
    // A null warning handler keeps libtiff's warnings out of the test output.
    TIFFSetWarningHandler(nullptr);
    return ReadOpened(TIFFOpen(path.c_str(), "r"), directory);
}

TLibtiffPage LibtiffReadStream(TStream& stream, int directory) {
    TIFFSetWarningHandler(nullptr);
    // Rewound so that libtiff starts reading at the header.
    stream.SetPosition(0);
    return ReadOpened(TIFFClientOpen("stream", "rm", &stream, StreamRead, StreamWrite, StreamSeek, StreamClose,
                                     StreamSize, NoMap, NoUnmap),
                      directory);
}

// Only as many bytes as the expected row holds are compared, so padding after them is ignored; the
// last byte of a 1-bit row is masked the same way as in ExpectedRow.
void ExpectSamples(const TLibtiffPage& page, TIEBitmap& b, bool fax) {
    ASSERT_TRUE(page.opened);
    ASSERT_EQ(page.width, static_cast<uint32_t>(b.Width()));
    ASSERT_EQ(page.height, static_cast<uint32_t>(b.Height()));
    for (int y = 0; y < b.Height(); ++y) {
        std::vector<uint8_t> want = ExpectedRow(b, y, fax);
        std::vector<uint8_t> got(page.Row(y), page.Row(y) + want.size());
        if (b.PixelFormat() == ie1g && b.Width() % 8) got.back() &= static_cast<uint8_t>(0xFF00 >> (b.Width() % 8));
        ASSERT_EQ(got, want) << "row " << y;
    }
}

// Returns -1 when the header or the directory cannot be read or the tag is absent, and otherwise
// passes -1 to GetInteger as its fallback.
int64_t TagValue(const std::filesystem::path& path, uint16_t tag, int index, int directory) {
    const std::string bytes = ReadFileBytes(path);
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIETIFFHeaderInfo info;
    if (!ReadTIFFHeader(s, nullptr, info)) return -1;
    TIETIFFIFDReader r;
    r.SetHeader(info);
    r.stream = &s;
    int count = 0;
    if (!r.ReadIFD(directory, info.firstIFD, count) || r.FindTag(tag) < 0) return -1;
    return r.GetInteger(tag, -1, index);
}

TIEBitmap NoisyRGB(int w, int h, uint32_t seed) {
    TIEBitmap b(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.GetRow(y);
        for (int x = 0; x < 3 * w; ++x) {
            // A linear congruential step that wraps mod 2^32; the top byte is used, and the same
            // seed always gives the same image.
            seed = seed * 1664525u + 1013904223u;
            p[x] = static_cast<uint8_t>(seed >> 24);
        }
    }
    return b;
}

TIEBitmap FewColours(int w, int h, int colours) {
    TIEBitmap b(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.GetRow(y);
        for (int x = 0; x < w; ++x) {
            // Diagonal stripes cycling through `colours` values of c; c = 2 gives the bytes 14,
            // 253, 27.
            const int c = (x + y) % colours;
            p[3 * x] = static_cast<uint8_t>(c * 7);
            p[3 * x + 1] = static_cast<uint8_t>(255 - c);
            p[3 * x + 2] = static_cast<uint8_t>(c * 13 + 1);
        }
    }
    return b;
}

TIEBitmap GrayRamp(TIEPixelFormat format, int w, int h) {
    TIEBitmap b(w, h, format);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.GetRow(y);
        for (int x = 0; x < w; ++x) {
            // For example, x = 1 and y = 0 give v = 7, stored as 7 in 8-bit formats and as 7*251 +
            // 0 = 1757, little-endian, in 16-bit grey.
            const int v = (x * 7 + y * 3) % 256;
            if (format == ie16gray)
                IEStoreLE16(p + 2 * x, static_cast<uint16_t>(v * 251 + y));
            else if (format == ie24RGB)
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = static_cast<uint8_t>(v);
            else
                p[x] = static_cast<uint8_t>(v);
        }
    }
    return b;
}

TIEBitmap Bilevel(int w, int h) {
    TIEBitmap b(w, h, ie1g);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.GetRow(y);
        // Rows switch between two base patterns every three rows, and each byte is XORed with
        // k*17; y = 0 and k = 1 give 0x3C ^ 0x11 = 0x2D.
        for (int64_t k = 0; k < b.RowLength(); ++k) p[k] = static_cast<uint8_t>(((y / 3) % 2 ? 0xF0 : 0x3C) ^ (k * 17));
    }
    return b;
}

}  // namespace quillet::test
