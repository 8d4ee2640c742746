#pragma once
// TIFF LZW strip codec (Compression 5): most significant bit first, codes of 9
// to 12 bits with the early width change. Both routines match the reference
// types of imageio/LzwRoutines.h and are registered in the process-wide settings.
#include <cstdint>

#include "imageio/LzwRoutines.h"

class TStream;

// Gives the next row (rowLength bytes) of the strip `input`. `state` is null at
// the start of a strip and must be released by a call with input == nullptr
// (which gives null), also after an error.
// Gives null on a decoding error: a Clear followed by a code beyond the table,
// or a table overflow. When the strip ends early (EndOfInformation, a code
// beyond the next free code, or no more input bits) the rows are still given:
// the bytes that were not decoded read as 0. With fillOrder 2 the bits of
// every input byte are taken least significant first.
uint8_t* TIFFLZWDecompress(const uint8_t* input, int64_t inputLength, int rowLength, void*& state,
                           int fillOrder);

// Codes one row into the strip; with row == nullptr it finishes the strip
// (last code, EndOfInformation, 0 bits to a byte boundary) and frees the state.
// A short write raises EWriteError (the state stays owned by `state`).
void TIFFLZWCompress(const uint8_t* row, int rowLength, TStream& out, void*& state);
