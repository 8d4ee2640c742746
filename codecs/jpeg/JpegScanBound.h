#pragma once
// The least entropy-coded data a frame's blocks can take. A header claims
// any size in a few bytes; a file whose data cannot hold the blocks it
// declares is damaged, and is known as such before anything is allocated.
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace quillet::detail {

// Whether bytesLeft bytes (all that follows the first scan's header) are
// too few for the first `rows` rows of the frame a header read found. Each
// block of a Huffman-coded sequential scan takes at least two bits (a DC
// code and an end of block, each at least one bit); each block of a
// progressive file's DC scans at least one. Arithmetic coding has no such
// floor: false for it.
bool JpegDataTooShort(const jpeg_decompress_struct& header, int64_t rows, int64_t bytesLeft);

// Bytes the library's whole-image coefficient buffers take, when the
// decode keeps them (progressive and multi-scan files); 0 otherwise.
int64_t JpegCoefficientBufferBytes(const jpeg_decompress_struct& header);

}  // namespace quillet::detail
