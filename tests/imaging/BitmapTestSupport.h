#pragma once
// Pixel fixtures shared by the bitmap tests.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/TIEGlobalSettings.h"
#include "imaging/TIEBitmap.h"

namespace quillet::test {

// A recognisable byte for (row, byte index): rows differ from each other.
inline uint8_t PatternByte(int row, int64_t i) { return static_cast<uint8_t>(row * 31 + i * 7 + 1); }

// Writes the pattern into the pixel bytes of every row (padding left alone).
inline void FillPattern(TIEBitmap& b) {
    const int64_t n = (static_cast<int64_t>(b.Width()) * b.BitsPerPixel() + 7) / 8;
    for (int r = 0; r < b.Height(); ++r) {
        uint8_t* p = b.GetRow(r);
        for (int64_t i = 0; i < n; ++i) p[i] = PatternByte(r, i);
    }
}

// Whether the first `width` pixels of each row hold the pattern.
inline bool HasPattern(TIEBitmap& b, int width = -1) {
    if (width < 0) width = b.Width();
    const int64_t n = static_cast<int64_t>(width) * b.BitsPerPixel() / 8;
    for (int r = 0; r < b.Height(); ++r) {
        const uint8_t* p = b.GetRow(r);
        if (!p) return false;
        for (int64_t i = 0; i < n; ++i)
            if (p[i] != PatternByte(r, i)) return false;
    }
    return true;
}

// Restores the global settings a test changed.
class SettingsGuard {
public:
    SettingsGuard()
        : threshold_(IEGlobalSettings().memoryThreshold),
          folder_(IEGlobalSettings().tempFolder),
          segments_(IEGlobalSettings().allowSegments),
          file_(IEGlobalSettings().allowFileFallback) {}
    ~SettingsGuard() {
        IEGlobalSettings().memoryThreshold = threshold_;
        IEGlobalSettings().tempFolder = folder_;
        IEGlobalSettings().allowSegments = segments_;
        IEGlobalSettings().allowFileFallback = file_;
        quillet::detail::SetBitmapBlockRefusalSize(0);
        quillet::detail::SetBitmapSegmentRefusal(false);
    }

private:
    int64_t threshold_;
    std::string folder_;
    bool segments_, file_;
};

// One ie24RGB pixel written as B, G, R.
inline void PutRGB(TIEBitmap& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    uint8_t* p = b.GetRow(y) + 3 * x;
    p[0] = bl;
    p[1] = g;
    p[2] = r;
}

}  // namespace quillet::test
