#pragma once
// Classic TIFF or BigTIFF for a page about to be written. The choice is made
// before the first byte goes out, from an upper bound of what the page can
// take: the strip or tile data at its compression's worst expansion, and the tag
// data measured exactly by a dry run of the tag writers.
#include <cstdint>

#include "codecs/tiff/TIFFWriterContext.h"

// What the strip data's bound depends on.
struct TTIFFStripBoundInputs {
    int64_t width = 0;
    int64_t height = 0;
    int bitsPerPixel = 8;  // bits per sample written x samples per pixel
    TTIFFCompressionCode compression = TTIFFCompressionCode::none;
    int strips = 1;     // blocks: strips or tiles of every plane
    // Rows handed to the codecs over all blocks (a row of a tile, or of one
    // plane, counts once); 0: height.
    int64_t rowsCoded = 0;
};

// Bytes the coded strips can take at most, however the pixels look.
int64_t TIFFStripDataBound(const TTIFFStripBoundInputs& in);

// Whether a classic file cannot hold a page whose bytes (data and
// directory, at most pageBound) start at `start`: some offset would pass
// what 32 bits reach.
bool TIFFNeedsBigTiff(int64_t start, int64_t pageBound);

// Everything the page of a reconciled context can add to a file: header
// aside, its tag data, its strips and its directory.
int64_t TIFFPageBound(const TTIFFWriterContext& ctx);
