#pragma once
// The LZW routine references held by the process-wide settings and copied
// into every record at reset.
#include <cstdint>

class TStream;

// Gives the next decoded row (rowLength bytes) of the strip, or null on a
// decoding error; a strip that ends early gives its last row with the missing
// bytes 0. `state` is empty at a strip's start; called with null input it
// frees the state and gives null.
using TTIFFLZWDecompressFunc = uint8_t* (*)(const uint8_t* input, int64_t inputLength, int rowLength,
                                            void*& state, int fillOrder);

// Codes one row into `out`; called with a null row it finishes the strip
// (last code, EndOfInformation, padding) and frees the state. A short write
// raises EWriteError.
using TTIFFLZWCompressFunc = void (*)(const uint8_t* row, int rowLength, TStream& out, void*& state);
