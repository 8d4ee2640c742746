#pragma once
// Moving a written directory's data: a little-endian classic IFD already in
// the target stream points into a block of data that is about to be placed
// `displacement` bytes further on (its out-of-line values, its EXIF, GPS and
// interoperability sub-directories, a maker note). RelocateIFD adds the
// displacement to every offset that points into that block: in the IFD at
// `position` of the target, and, in place in the source stream (the block
// itself, still at its own positions), in the sub-directories and the maker
// note's entries. The caller then copies the source to its final place.
#include <cstdint>

class TStream;

void RelocateIFD(TStream& target, TStream& source, int64_t displacement, int64_t position, bool* aborting = nullptr);
