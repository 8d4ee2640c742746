#include "codecs/tiff/TIFFPredictor.h"

#include <bit>
#include <cstring>

namespace {

template <int Stride>
void Undo8(uint8_t* row, int64_t count, int stride) {
    const int s = Stride ? Stride : stride;
    for (int64_t i = s; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
}

inline uint16_t Load16(const uint8_t* p, bool swap) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
}
inline void Store16(uint8_t* p, uint16_t v, bool swap) {
    if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    std::memcpy(p, &v, 2);
}

}  // namespace

TStripResult UndoPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample,
                           int samplesPerPixel, bool bigEndianWords) {
    const int spp = separatePlanes ? 1 : samplesPerPixel;
    if (!row || pixelCount < 0 || spp < 1) return StripUnusable(kStripBadParameters);
    if (bitsPerSample != 8 && bitsPerSample != 16) return StripUnusable(kStripUnsupported);
    const int64_t count = int64_t(pixelCount) * spp;
    if (bitsPerSample == 8) {
        switch (spp) {
        case 1: Undo8<1>(row, count, 1); break;
        case 3: Undo8<3>(row, count, 3); break;
        case 4: Undo8<4>(row, count, 4); break;
        default: Undo8<0>(row, count, spp); break;
        }
    } else {
        const bool swap = bigEndianWords == (std::endian::native == std::endian::little);
        for (int64_t i = spp; i < count; ++i) {
            uint16_t v = static_cast<uint16_t>(Load16(row + 2 * i, swap) + Load16(row + 2 * (i - spp), swap));
            Store16(row + 2 * i, v, swap);
        }
    }
    return StripWhole(1);
}

void ApplyPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample, int samplesPerPixel,
                    bool bigEndianWords) {
    if (!row || pixelCount < 2) return;
    const int spp = separatePlanes ? 1 : samplesPerPixel;
    if (spp < 1) return;
    const int64_t count = int64_t(pixelCount) * spp;
    // Right to left, so every difference is taken against an original sample.
    if (bitsPerSample == 8) {
        for (int64_t i = count - 1; i >= spp; --i) row[i] = static_cast<uint8_t>(row[i] - row[i - spp]);
    } else if (bitsPerSample == 16) {
        const bool swap = bigEndianWords == (std::endian::native == std::endian::little);
        for (int64_t i = count - 1; i >= spp; --i) {
            uint16_t v = static_cast<uint16_t>(Load16(row + 2 * i, swap) - Load16(row + 2 * (i - spp), swap));
            Store16(row + 2 * i, v, swap);
        }
    }
}
