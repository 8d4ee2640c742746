#pragma once
// Horizontal differencing (TIFF Predictor 2) and its floating-point kind
// (Predictor 3).
#include <cstdint>

#include "codecs/tiff/StripResult.h"

// Undoes the predictor in place on a decoded row of pixelCount pixels: every
// sample becomes itself plus the same sample of the pixel to its left, with
// wrap-around. Handles samples of 8, 16, 32 and 64 bits (any count per
// pixel); with separatePlanes the row holds one sample per pixel. Words are
// taken in the host's byte order unless bigEndianWords says they are still in
// big-endian file order. Gives 1 row, whole; other sample sizes, a
// sample count below 1 or a missing row leave the row unchanged and are
// unusable, so a row the predictor cannot undo is never taken as decoded.
TStripResult UndoPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample,
                   int samplesPerPixel, bool bigEndianWords = false);

// The encoding side, the exact inverse of UndoPredictor: every sample minus
// the same sample of the pixel to its left, modulo 2^bits, in place; the
// first pixel is kept. Same sample sizes and word order rules.
void ApplyPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample, int samplesPerPixel,
                    bool bigEndianWords = false);

// Sample sizes the horizontal predictor takes.
bool HorizontalPredictorBits(int bits);
// Sample sizes the floating-point predictor takes.
bool FloatPredictorBits(int bits);

// The floating-point predictor undone in place (16, 24, 32 and 64-bit
// samples): bytes summed across pixels, then the byte planes (most
// significant first) put back together into samples,
// little-endian, or big-endian when bigEndianWords. Other sizes are unusable, the row unchanged.
TStripResult UndoFloatPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample,
                                int samplesPerPixel, bool bigEndianWords = false);
// Its exact inverse, from samples in that byte order.
void ApplyFloatPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample, int samplesPerPixel,
                         bool bigEndianWords = false);
