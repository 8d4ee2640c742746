#include "codecs/tiff/TIFFPredictor.h"

#include <bit>

#include "imaging/IEByteOrder.h"

namespace {

template <int Stride>
void Undo8(uint8_t* row, int64_t count, int stride) {
    const int s = Stride ? Stride : stride;
    for (int64_t i = s; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
}

// 16-bit words are in the host's order unless they are still in big-endian file order.
bool LittleEndianWords(bool bigEndianWords) { return !bigEndianWords && std::endian::native == std::endian::little; }

uint16_t Word(const uint8_t* row, int64_t i, bool le) { return IELoad16(row + 2 * i, le); }
void SetWord(uint8_t* row, int64_t i, uint16_t v, bool le) { IEStore16(row + 2 * i, v, le); }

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
        const bool le = LittleEndianWords(bigEndianWords);
        for (int64_t i = spp; i < count; ++i)
            SetWord(row, i, static_cast<uint16_t>(Word(row, i, le) + Word(row, i - spp, le)), le);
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
        const bool le = LittleEndianWords(bigEndianWords);
        for (int64_t i = count - 1; i >= spp; --i)
            SetWord(row, i, static_cast<uint16_t>(Word(row, i, le) - Word(row, i - spp, le)), le);
    }
}
