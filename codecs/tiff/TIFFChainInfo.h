#pragma once
// What a TIFF's main chain of directories holds, so that a caller can tell
// before touching any page whether it can write the whole file back.
#include <cstdint>

class TStream;

struct TTIFFChainInfo {
    int pages = 0;                 // directories in the main chain
    bool reducedImages = false;    // some page is a reduced-resolution copy (NewSubfileType bit 0)
    bool subIFDs = false;          // some page points to further images (SubIFDs)
};

// Reads the header at the stream's start and every directory of the chain;
// restores the position. False when the header or the first directory
// cannot be read.
bool ReadTIFFChainInfo(TStream& stream, TTIFFChainInfo& info);
