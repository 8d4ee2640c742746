#pragma once
// The shapes of the LZW strip routines, which the strip loops take as
// references.
#include <cstdint>
#include <memory>

#include "codecs/tiff/StripCodec.h"

class TStream;

// Decodes the next row (rowLength bytes) of the strip `input` into `row`.
// `state` is empty at a strip's start and holds the strip's decoder until it
// is released (also by a call with null input). Gives 1 row when the row was
// decoded in full, else 0 rows, damaged or unusable, with the missing bytes 0.
using TTIFFLZWDecompressFunc = TStripResult (*)(const uint8_t* input, int64_t inputLength, uint8_t* row,
                                                int rowLength, std::unique_ptr<TIEStripReader>& state,
                                                int fillOrder);

// Codes one row into `out`; called with a null row it finishes the strip
// (last code, EndOfInformation, padding) and releases the state. A short
// write sets `aborting`.
using TTIFFLZWCompressFunc = void (*)(const uint8_t* row, int rowLength, TStream& out,
                                      std::unique_ptr<TIEStripWriter>& state, bool& aborting);
