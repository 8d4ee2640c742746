#pragma once
// Horizontal differencing (TIFF Predictor 2).
#include <cstdint>

#include "codecs/tiff/StripResult.h"

// Undoes the predictor in place on a decoded row of pixelCount pixels: every
// sample becomes itself plus the same sample of the pixel to its left, with
// wrap-around. Handles 8-bit samples (any count per pixel) and 16-bit samples
// (any count); with separatePlanes the row holds one sample per pixel. 16-bit
// words are taken in the host's byte order unless bigEndianWords says they are
// still in big-endian file order. Gives 1 row, whole; other sample sizes, a
// sample count below 1 or a missing row leave the row unchanged and are
// unusable, so a row the predictor cannot undo is never taken as decoded.
TStripResult UndoPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample,
                   int samplesPerPixel, bool bigEndianWords = false);

// The encoding side, the exact inverse of UndoPredictor: every sample minus
// the same sample of the pixel to its left, modulo 2^bits, in place; the
// first pixel is kept. Same sample sizes and word order rules.
void ApplyPredictor(uint8_t* row, int pixelCount, bool separatePlanes, int bitsPerSample, int samplesPerPixel,
                    bool bigEndianWords = false);
