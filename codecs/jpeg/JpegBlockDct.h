#pragma once
// An 8x8 DCT pair for the few blocks the coefficient path has to redraw.
// Orthonormal, in double precision: these blocks are few, and exactness
// matters more than speed there.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace quillet::detail {

// Dequantises a block (natural order) and returns its samples, clamped to
// 0..255 as a decoder delivers them.
void JpegDecodeBlock(const JCOEF* block, const UINT16* quant, double samples[DCTSIZE2]);

// Transforms samples (0..255) and quantises them into block.
void JpegEncodeBlock(const double samples[DCTSIZE2], const UINT16* quant, JCOEF* block);

// The quantised DC of a block whose every sample is value.
JCOEF JpegFlatDc(double value, const UINT16* quant);

// A block of the picture's right or bottom edge whose padding now lies
// inside the frame: decoded, its padding samples (past keepColumns and
// keepRows) set to value, encoded again.
void JpegRedrawEdgeBlock(JCOEF* block, const UINT16* quant, int keepColumns, int keepRows, double value);

}  // namespace quillet::detail
