#pragma once
// The colour quantizer: a palette of at most n colours for a bitmap, and the
// mapping of a colour to its palette index.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "imaging/IETypes.h"

class TIEBitmap;

// How an image with more colours than wanted is reduced.
class TIEQuantizer {
public:
    // n is clamped to 1..256. The method defaults to the global setting.
    TIEQuantizer(TIEBitmap& bitmap, int colorCount);
    TIEQuantizer(TIEBitmap& bitmap, int colorCount, TIEQuantizerMethod method);
    ~TIEQuantizer();
    TIEQuantizer(const TIEQuantizer&) = delete;
    TIEQuantizer& operator=(const TIEQuantizer&) = delete;

    // Every pixel (ie24RGB) or palette entry (ie8p) has R = G = B.
    bool GrayScale() const { return gray_; }
    // The image had at most n distinct colours and the palette holds them.
    bool Exact() const { return exact_; }
    int ColorCount() const { return static_cast<int>(palette_.size()); }
    const std::vector<TRGB>& Palette() const { return palette_; }
    // Palette as bytes blue, green, red per entry.
    std::vector<uint8_t> PaletteBytes() const;

    // Index of a colour (blue, green, red).
    int RGBIndex(TRGB color) const;
    // Maps an ie24RGB row of width pixels to indexes.
    void MapRow(const uint8_t* bgrRow, uint8_t* indexes, int width) const;

private:
    void BuildFromRGB(TIEBitmap& bitmap, int n, TIEQuantizerMethod method);
    int Nearest(TRGB color) const;

    std::vector<TRGB> palette_;
    bool gray_ = false;
    bool exact_ = false;
    bool fromPalette_ = false;
    int n_ = 256;
    // colour (0xRRGGBB) to index: exact colours, and nearest ones found so far
    mutable std::unordered_map<uint32_t, uint8_t> map_;
};
