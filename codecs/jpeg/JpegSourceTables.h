#pragma once
// A JPEG saved with the quantisation tables and sampling of the file it came
// from, so that a quality-95 or 4:4:4 original keeps its quality and colour
// resolution through a re-encode.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

class TStream;
struct TIOJpegSourceTables;

// Reads the header of the datastream at (or shortly after) the stream's
// position. False, with tables emptied, for anything that is not a JPEG
// header libjpeg accepts.
bool ReadJpegSourceTables(TStream& stream, TIOJpegSourceTables& tables);

namespace quillet::detail {

// The tables and factors of a datastream whose header has been read; false,
// with tables emptied, when they cannot be kept.
bool JpegTakeSourceTables(const jpeg_decompress_struct* d, TIOJpegSourceTables& tables);

// After the quality and sampling settings: puts the tables and factors in
// place when they suit the target (same colour space and component count);
// true when they were used. Library errors jump through the error manager
// (call under JpegGuarded).
bool JpegUseSourceTables(jpeg_compress_struct* c, const TIOJpegSourceTables& tables, int targetSpace);

}  // namespace quillet::detail
