/*
 * Undoes and applies TIFF horizontal differencing in place on one row. Integer samples are summed
 * with, or differenced against, the same sample one pixel to the left. The floating-point kind
 * first splits samples into byte planes, most significant first, and then differences byte by
 * byte, so undoing it sums the bytes and then reassembles the samples, and applying it runs the
 * same steps in reverse order. Multi-byte words go through the IEByteOrder helpers in the order
 * LittleEndianWords picks, so encoding and decoding agree for the same bigEndianWords flag.
 */
#include "codecs/tiff/TIFFPredictor.h"

#include <bit>
#include <cstddef>
#include <vector>

#include "imaging/IEByteOrder.h"

namespace {

// Strides 1, 3 and 4 are fixed at compile time; Stride 0 uses the runtime stride. Starting at s
// keeps the first pixel. Left to right makes a running sum: 10,5,3 with s=1 becomes 10,15,18.
template <int Stride>
void Undo8(uint8_t* row, int64_t count, int stride) {
    const int s = Stride ? Stride : stride;
    for (int64_t i = s; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
}

// Words are in the host's order unless they are still in big-endian file order.
bool LittleEndianWords(bool bigEndianWords) { return !bigEndianWords && std::endian::native == std::endian::little; }

// The index counts samples, not bytes: sample i starts at byte 2i.
uint16_t Word(const uint8_t* row, int64_t i, bool le) { return IELoad16(row + 2 * i, le); }
void SetWord(uint8_t* row, int64_t i, uint16_t v, bool le) { IEStore16(row + 2 * i, v, le); }

// 32 and 64-bit samples, wrapping at their width.
uint64_t Wide(const uint8_t* row, int64_t i, int bytes, bool le) {
    return le ? IELoadLE(row + int64_t{bytes} * i, bytes) : IELoadBE(row + int64_t{bytes} * i, bytes);
}
void SetWide(uint8_t* row, int64_t i, int bytes, uint64_t v, bool le) {
    if (le) IEStoreLE(row + int64_t{bytes} * i, v, bytes);
    else IEStoreBE(row + int64_t{bytes} * i, v, bytes);
}

}  // namespace

bool FloatPredictorBits(int bits) { return bits == 16 || bits == 24 || bits == 32 || bits == 64; }

bool HorizontalPredictorBits(int bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

// With separate planes each row holds one sample per pixel, so the step is 1. Every check runs
// before any write, so a refused row is unchanged. A pixelCount of 0 or 1 leaves nothing to sum
// but still counts as whole.
TStripResult UndoPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample,
                           int samplesPerPixel, bool bigEndianWords) {
    const int spp = separatePlanes ? 1 : samplesPerPixel;
    if (!row || pixelCount < 0 || spp < 1) return StripUnusable(kStripBadParameters);
    if (!HorizontalPredictorBits(bitsPerSample)) return StripUnusable(kStripUnsupported);
    const int64_t count = int64_t(pixelCount) * spp;
    const bool le = LittleEndianWords(bigEndianWords);
    if (bitsPerSample == 8) {
        switch (spp) {
        case 1: Undo8<1>(row, count, 1); break;
        case 3: Undo8<3>(row, count, 3); break;
        case 4: Undo8<4>(row, count, 4); break;
        default: Undo8<0>(row, count, spp); break;
        }
    } else if (bitsPerSample == 16) {
        for (int64_t i = spp; i < count; ++i)
            SetWord(row, i, static_cast<uint16_t>(Word(row, i, le) + Word(row, i - spp, le)), le);
    } else {
        // Only 32 or 64 bits reach here, because HorizontalPredictorBits filtered out other sizes.
        const int bytes = bitsPerSample / 8;
        for (int64_t i = spp; i < count; ++i)
            SetWide(row, i, bytes, Wide(row, i, bytes, le) + Wide(row, i - spp, bytes, le), le);
    }
    return StripWhole(1);
}

// Fewer than 2 pixels leave nothing to difference. Unsupported sizes, such as 24, fall through
// every branch and leave the row unchanged without any signal.
void ApplyPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample, int samplesPerPixel,
                    bool bigEndianWords) {
    if (!row || pixelCount < 2) return;
    const int spp = separatePlanes ? 1 : samplesPerPixel;
    if (spp < 1) return;
    const int64_t count = int64_t(pixelCount) * spp;
    const bool le = LittleEndianWords(bigEndianWords);
    // Right to left, so every difference is taken against an original sample.
    if (bitsPerSample == 8) {
        for (int64_t i = count - 1; i >= spp; --i) row[i] = static_cast<uint8_t>(row[i] - row[i - spp]);
    } else if (bitsPerSample == 16) {
        for (int64_t i = count - 1; i >= spp; --i)
            SetWord(row, i, static_cast<uint16_t>(Word(row, i, le) - Word(row, i - spp, le)), le);
    } else if (bitsPerSample == 32 || bitsPerSample == 64) {
        const int bytes = bitsPerSample / 8;
        for (int64_t i = count - 1; i >= spp; --i)
            SetWide(row, i, bytes, Wide(row, i, bytes, le) - Wide(row, i - spp, bytes, le), le);
    }
}

// The coded row holds byte planes, the most significant bytes of every
// sample first, differenced byte by byte across pixels.
TStripResult UndoFloatPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample,
                                int samplesPerPixel, bool bigEndianWords) {
    const int spp = separatePlanes ? 1 : samplesPerPixel;
    if (!row || pixelCount < 0 || spp < 1) return StripUnusable(kStripBadParameters);
    if (!FloatPredictorBits(bitsPerSample)) return StripUnusable(kStripUnsupported);
    const int bytes = bitsPerSample / 8;
    const int64_t samples = int64_t(pixelCount) * spp, length = samples * bytes;
    // The bytes are summed first, over the byte-plane layout, whose length is samples*bytes and
    // whose step is spp bytes.
    for (int64_t i = spp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - spp]);
    // A copy is needed because the reassembly overwrites bytes of row that later planes still have
    // to read.
    const std::vector<uint8_t> planes(row, row + length);
    for (int64_t n = 0; n < samples; ++n)
        for (int b = 0; b < bytes; ++b) {
            // Byte b of the plane order is the b-th most significant.
            const int at = bigEndianWords ? b : bytes - 1 - b;
            // Example: 32-bit, 2 samples, little-endian: the most significant plane byte of sample
            // n is planes[n], and it goes to row[n*4+3].
            row[n * bytes + at] = planes[static_cast<std::size_t>(b * samples + n)];
        }
    return StripWhole(1);
}

void ApplyFloatPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample, int samplesPerPixel,
                         bool bigEndianWords) {
    const int spp = separatePlanes ? 1 : samplesPerPixel;
    if (!row || pixelCount < 1 || spp < 1 || !FloatPredictorBits(bitsPerSample)) return;
    const int bytes = bitsPerSample / 8;
    const int64_t samples = int64_t(pixelCount) * spp, length = samples * bytes;
    // Copied for the same reason: scattering into planes overwrites the source in place.
    const std::vector<uint8_t> words(row, row + length);
    for (int64_t n = 0; n < samples; ++n)
        for (int b = 0; b < bytes; ++b) {
            const int at = bigEndianWords ? b : bytes - 1 - b;
            row[b * samples + n] = words[static_cast<std::size_t>(n * bytes + at)];
        }
    // Right to left, so each byte is differenced against an original neighbour, mirroring the sum
    // in UndoFloatPredictor.
    for (int64_t i = length - 1; i >= spp; --i) row[i] = static_cast<uint8_t>(row[i] - row[i - spp]);
}
