/*
 * Gives the pyramid TIFF reference timing: walks every directory of the input in order, borders
 * each full-resolution page and rebuilds each reduced page from the most recent bordered one,
 * writing each result as the next directory of a temporary file. TFloorPage carries one page's
 * tags and chunky pixels between FloorReadPage, FloorBorder or FloorAverage, and FloorWritePage.
 * oldW and oldH keep the last full page's size before bordering, so each reduced page keeps its
 * original ratio. The temporary file is fsynced and renamed over the input only when every page
 * succeeded.
 */
#pragma once
// The libtiff floor of a bordered pyramid: every full-resolution page
// decoded into a bordered buffer and written with its own layout (strips or
// tiles, compression, predictor); every reduced page made again from the
// bordered page before it by area average at its ratio, written likewise;
// then fsync and rename over the target. Chunky whole-byte samples.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

// A nonzero tw marks a tiled page, for writing as well; bit 0 of subfile marks a reduced page.
struct TFloorPage {
    uint32_t w = 0, h = 0, tw = 0, th = 0, rps = 0, subfile = 0;
    uint16_t bits = 8, spp = 1, photometric = 0, compression = 1, predictor = 1;
    std::vector<uint8_t> pixels;  // w * h * spp * bits / 8, chunky
    size_t Row() const { return size_t(w) * spp * bits / 8; }
};

inline bool FloorReadPage(TIFF* in, TFloorPage& p) {
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &p.w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &p.h);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &p.photometric);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_PREDICTOR, &p.predictor);
    TIFFGetFieldDefaulted(in, TIFFTAG_SUBFILETYPE, &p.subfile);
    // Samples that are not whole bytes are refused.
    if (p.bits % 8) return false;
    p.pixels.assign(p.Row() * p.h, 0);
    const size_t pixel = size_t(p.spp) * p.bits / 8;
    if (TIFFIsTiled(in)) {
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &p.tw);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &p.th);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(in)));
        for (uint32_t y = 0; y < p.h; y += p.th)
            for (uint32_t x = 0; x < p.w; x += p.tw) {
                if (TIFFReadTile(in, tile.data(), x, y, 0, 0) < 0) return false;
                // Edge tiles are clipped: with w = 1000 and tw = 256, the last tile starts at x =
                // 768 and copies 232 columns.
                const uint32_t cols = std::min(p.tw, p.w - x), rows = std::min(p.th, p.h - y);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&p.pixels[(size_t(y) + r) * p.Row() + x * pixel], &tile[size_t(r) * p.tw * pixel],
                                cols * pixel);
            }
        return true;
    }
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &p.rps);
    p.rps = std::min(p.rps, p.h);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(in)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(in, s, strip.data(), tmsize_t(strip.size()));
        if (n < 0) return false;
        // Each strip lands at its first row, s * rps; the byte count returned covers a short last
        // strip.
        std::memcpy(&p.pixels[size_t(s) * p.rps * p.Row()], strip.data(), size_t(n));
    }
    return true;
}

inline bool FloorWritePage(TIFF* out, const TFloorPage& p) {
    TIFFSetField(out, TIFFTAG_SUBFILETYPE, p.subfile);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, p.w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, p.h);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (p.predictor != 1) TIFFSetField(out, TIFFTAG_PREDICTOR, p.predictor);
    const size_t pixel = size_t(p.spp) * p.bits / 8;
    if (p.tw) {
        TIFFSetField(out, TIFFTAG_TILEWIDTH, p.tw);
        TIFFSetField(out, TIFFTAG_TILELENGTH, p.th);
        std::vector<uint8_t> tile(size_t(p.tw) * p.th * pixel);
        for (uint32_t y = 0; y < p.h; y += p.th)
            for (uint32_t x = 0; x < p.w; x += p.tw) {
                // The tile is zeroed each time, so the part of an edge tile past the image is
                // written as zeros.
                std::fill(tile.begin(), tile.end(), 0);
                const uint32_t cols = std::min(p.tw, p.w - x), rows = std::min(p.th, p.h - y);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&tile[size_t(r) * p.tw * pixel], &p.pixels[(size_t(y) + r) * p.Row() + x * pixel],
                                cols * pixel);
                if (TIFFWriteTile(out, tile.data(), x, y, 0, 0) < 0) return false;
            }
    } else {
        const uint32_t rps = TIFFDefaultStripSize(out, 0);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rps);
        for (uint32_t y = 0, s = 0; y < p.h; y += rps, ++s) {
            const uint32_t rows = std::min(rps, p.h - y);
            if (TIFFWriteEncodedStrip(out, s, const_cast<uint8_t*>(&p.pixels[size_t(y) * p.Row()]),
                                      tmsize_t(rows * p.Row())) < 0)
                return false;
        }
    }
    // Writing the directory ends this page, so the next write begins a new directory.
    return TIFFWriteDirectory(out) != 0;
}

// The page `full` with `border` white (0xFF bytes) pixels on every side.
inline void FloorBorder(TFloorPage& full, int border) {
    // The new page starts all 0xFF, and each old row is copied border rows down and border pixels
    // in.
    const size_t pixel = size_t(full.spp) * full.bits / 8, in = full.Row();
    TFloorPage out = full;
    out.w += 2 * border;
    out.h += 2 * border;
    out.pixels.assign(out.Row() * out.h, 0xFF);
    for (uint32_t y = 0; y < full.h; ++y)
        std::memcpy(&out.pixels[(y + border) * out.Row() + border * pixel], &full.pixels[y * in], in);
    full = std::move(out);
}

// `reduced` made again from the bordered `full` at its old ratio: each pixel
// the mean of the whole-ratio block it covers (8-bit samples).
inline void FloorAverage(const TFloorPage& full, uint32_t oldFullW, uint32_t oldFullH, TFloorPage& reduced) {
    // The ratio is rounded from the old sizes: a 4000-wide page reduced to 1000 gives rx = (4000 +
    // 500) / 1000 = 4, and a bordered width of 4032 then gives (4032 + 3) / 4 = 1008.
    const uint32_t rx = std::max(1u, (oldFullW + reduced.w / 2) / reduced.w);
    const uint32_t ry = std::max(1u, (oldFullH + reduced.h / 2) / reduced.h);
    reduced.w = (full.w + rx - 1) / rx;
    reduced.h = (full.h + ry - 1) / ry;
    const int spp = reduced.spp;
    reduced.pixels.assign(reduced.Row() * reduced.h, 0);
    std::vector<uint32_t> sum(size_t(reduced.w) * spp);
    for (uint32_t y = 0; y < reduced.h; ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        // The last block row stops at the full page's height.
        const uint32_t y0 = y * ry, y1 = std::min(full.h, y0 + ry);
        for (uint32_t sy = y0; sy < y1; ++sy) {
            const uint8_t* row = &full.pixels[size_t(sy) * full.Row()];
            for (uint32_t sx = 0; sx < full.w; ++sx)
                for (int c = 0; c < spp; ++c) sum[size_t(sx / rx) * spp + c] += row[size_t(sx) * spp + c];
        }
        for (uint32_t x = 0; x < reduced.w; ++x) {
            // n counts only the pixels inside a clipped block: with full.w = 4030 and rx = 4, x =
            // 1007 covers 2 columns. Adding n / 2 rounds the mean.
            const uint32_t n = (y1 - y0) * (std::min(full.w, (x + 1) * rx) - x * rx);
            for (int c = 0; c < spp; ++c)
                reduced.pixels[size_t(y) * reduced.Row() + size_t(x) * spp + c] =
                    uint8_t((sum[size_t(x) * spp + c] + n / 2) / n);
        }
    }
}

inline bool TiffPyramidFloorOnce(const std::filesystem::path& file, int border) {
    TIFF* in = TIFFOpen(file.c_str(), "r");
    if (!in) return false;
    const std::filesystem::path temp = file.string() + ".tmp";
    TIFF* out = TIFFOpen(temp.c_str(), "w");
    if (!out) return TIFFClose(in), false;
    TFloorPage full;
    uint32_t oldW = 0, oldH = 0;
    bool ok = true;
    do {
        TFloorPage page;
        ok = FloorReadPage(in, page);
        if (!ok) break;
        if (page.subfile & 1) {
            // A reduced page with no full page before it fails the whole file.
            if (!full.w) return TIFFClose(in), TIFFClose(out), false;
            FloorAverage(full, oldW, oldH, page);
            ok = FloorWritePage(out, page);
        } else {
            oldW = page.w;
            oldH = page.h;
            FloorBorder(page, border);
            ok = FloorWritePage(out, page);
            full = std::move(page);
        }
    } while (ok && TIFFReadDirectory(in));
    TIFFClose(in);
    TIFFFlush(out);
    fsync(TIFFFileno(out));
    TIFFClose(out);
    // The rename happens only when every page was read and written.
    return ok && std::rename(temp.c_str(), file.c_str()) == 0;
}
