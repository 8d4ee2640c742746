/*
 * Gives the single-page TIFF reference timing: reads every strip into a buffer already sized for
 * the border, writes that buffer as new strips of a temporary file, fsyncs it and renames it over
 * the input. It returns false when opening, reading, writing or the rename fails.
 */
#pragma once
// The libtiff floor of a bordered TIFF: decode every strip into the bordered
// image, write it with the same layout into a temporary file, fsync, rename
// over the target. Strips, contiguous planes, 8-bit or whole-byte borders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

inline bool TiffFloorOnce(const std::filesystem::path& file, int border) {
    TIFF* in = TIFFOpen(file.c_str(), "r");
    if (!in) return false;
    uint32_t w = 0, h = 0, rps = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, compression = 1, predictor = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    // RowsPerStrip defaults to 2^32-1 when absent, so it is clamped to the height before it scales
    // each strip's row offset.
    if (rps > h) rps = h;
    const uint32_t W = w + 2 * border, H = h + 2 * border;
    // For a 1-bit page 2550 wide with border 16: inRow = 319 bytes, W = 2582, outRow = 323, lead =
    // 2 bytes.
    const size_t pixelBits = size_t(bits) * spp, inRow = (size_t(w) * pixelBits + 7) / 8;
    const size_t outRow = (size_t(W) * pixelBits + 7) / 8, lead = border * pixelBits / 8;
    // White border: 0 bits on a WhiteIsZero page, 0xFF bytes otherwise.
    std::vector<uint8_t> image(outRow * H, photometric == PHOTOMETRIC_MINISWHITE ? 0 : 0xFF);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(in)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(in, s, strip.data(), tmsize_t(strip.size()));
        if (n < 0) return TIFFClose(in), false;
        // Rows are counted from the bytes actually decoded, so a shorter last strip copies only
        // its own rows.
        for (size_t r = 0; r < size_t(n) / inRow; ++r)
            std::memcpy(image.data() + (border + size_t(s) * rps + r) * outRow + lead, strip.data() + r * inRow, inRow);
    }
    TIFFClose(in);

    // The target is replaced only by the rename, after the data has been flushed and synced.
    const std::filesystem::path temp = file.string() + ".tmp";
    TIFF* out = TIFFOpen(temp.c_str(), "w");
    if (!out) return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(out, TIFFTAG_PREDICTOR, predictor);
    // The output strip height is libtiff's default for the new width, not the input's.
    const uint32_t outRps = TIFFDefaultStripSize(out, 0);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, outRps);
    for (uint32_t y = 0, s = 0; y < H; y += outRps, ++s) {
        // The last strip holds only the rows left.
        const uint32_t rows = std::min(outRps, H - y);
        if (TIFFWriteEncodedStrip(out, s, image.data() + size_t(y) * outRow, tmsize_t(rows * outRow)) < 0)
            return TIFFClose(out), false;
    }
    TIFFFlush(out);
    fsync(TIFFFileno(out));
    TIFFClose(out);
    return std::rename(temp.c_str(), file.c_str()) == 0;
}
