#pragma once
// One row of the working bitmap as a TIFF strip stores it, before the
// predictor and the compression: samples in file order, alpha appended,
// fewer-than-8-bit samples packed most significant bit first, fax rows with
// black as 1 as the fax encoders take them.
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFWriterContext.h"

class TTIFFRowWriter {
public:
    explicit TTIFFRowWriter(const TTIFFWriterContext& ctx);

    // Bytes of one converted row.
    int64_t RowBytes() const { return static_cast<int64_t>(row_.size()); }
    // Row y converted; valid until the next call.
    uint8_t* Convert(int y);

private:
    void GrayRow(const uint8_t* src);
    void PaletteRow(const uint8_t* src);
    void ColourRow(const uint8_t* src, const uint8_t* alpha);
    // Gray and palette rows: the alpha sample after each 8-bit index or level.
    void AppendAlpha(int y);
    // Stores sample x of `bits` bits (8 and 16 included).
    void Put(int x, uint32_t value);

    const TTIFFWriterContext& ctx_;
    TIEBitmap& bmp_;
    int width_;
    int bits_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> indexes_;
};
