#pragma once
// What a TIFF's main chain of directories holds, so that a caller can tell
// before touching any page whether it can write the whole file back.
#include <cstdint>
#include <vector>

#include "imageio/TIECodecRow.h"

class TStream;

// More pages than this in a main chain are not read at all.
inline constexpr int kMaxTIFFPages = 65536;

struct TTIFFChainInfo {
    int pages = 0;                 // directories in the main chain
    bool reducedImages = false;    // some image is a reduced-resolution copy (NewSubfileType bit 0)
    bool subIFDs = false;          // some page points to further images (SubIFDs)
    bool masks = false;            // some image is a transparency mask (NewSubfileType bit 2)
    // The chain leads outside the file or into a directory cut short: pages
    // after the ones found may be missing.
    bool damaged = false;
    bool tooManyPages = false;     // the chain goes on past kMaxTIFFPages
    std::vector<uint64_t> offsets;  // each page's directory, from the file's start
    std::vector<TIETIFFLevel> levels;  // each page, then the images its SubIFDs hold
};

// Reads the header at the stream's start and walks the chain once, looking
// into every directory; restores the position. False when the header or the
// first directory cannot be read.
bool ReadTIFFChainInfo(TStream& stream, TTIFFChainInfo& info);
