#pragma once
// The image data of a TIFF write: how many strips of how many rows, and the
// strips themselves, coded one after another from the stream's position.
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFWriterContext.h"
#include "imageio/TProgressRec.h"

class TStream;

// Where the strips landed, for RowsPerStrip, StripOffsets and StripByteCounts
// (and, for old-style JPEG, the interchange stream they belong to).
struct TTIFFStripLayout {
    uint32_t rowsPerStrip = 0;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> byteCounts;
    uint64_t interchangeFormat = 0;  // old-style JPEG only
    uint64_t interchangeLength = 0;
};

// Rows per strip and strip count: `requested` strips (0: one per 512 KiB of
// bitmap rows), as many as the rows need when they do not divide evenly.
// JPEG and Deflate data is one strip.
void TIFFStripShape(int height, int64_t bitmapRowLength, int requested, uint16_t compression, int& rowsPerStrip,
                    int& strips);

// Writes the strips; a failed or short write, or data passing what the
// layout's offsets reach (32 bits unless BigTIFF), sets the abort flag and stops.
void WriteTIFFStrips(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout);

// A rectangle of the page: a strip, a tile, or the whole page.
struct TTIFFBlockRect {
    int left = 0, top = 0, width = 0, rows = 0;
};

// One block of the page as a complete JPEG datastream (its own tables) at
// the stream's position, in the record's JPEG colour space, quality and
// tables. False when it could not be encoded or written.
bool EncodeTIFFJpegBlock(TStream& out, TTIFFWriterContext& ctx, const TTIFFBlockRect& block, TProgressRec& progress);

// Offsets of a classic TIFF end here.
constexpr int64_t kTIFFMaxOffset = 0xFFFFFFFFll;
