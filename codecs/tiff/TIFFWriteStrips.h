#pragma once
// The image data of a TIFF write: how it is cut into blocks (strips or
// tiles, of all samples or one plane each) and the blocks themselves, coded
// one after another from the stream's position.
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFWriterContext.h"
#include "imageio/TProgressRec.h"

class TStream;

// How a page's data is cut. Blocks are numbered plane by plane, and within a
// plane row by row of blocks, left to right.
struct TTIFFBlockShape {
    bool tiled = false;
    int blockWidth = 0;  // the image width for strips; the tile width
    int blockRows = 0;   // rows per strip; the tile length
    int across = 1;      // blocks in a row of blocks
    int down = 1;        // rows of blocks
    int planes = 1;      // 1 for chunky data, else one per sample
    int64_t Blocks() const { return int64_t{across} * down * planes; }
};

// The page's own layout where the record carries one (tile size, rows per
// strip) and it can hold the data; otherwise strips by TIFFStripShape. A
// separate-plane page keeps its planes unless its data is fax or JPEG.
TTIFFBlockShape TIFFBlockShape(const TTIFFWriterContext& ctx);

// Where the blocks landed, for RowsPerStrip, StripOffsets and
// StripByteCounts or the tile entries (and, for old-style JPEG, the
// interchange stream they belong to).
struct TTIFFStripLayout {
    TTIFFBlockShape shape;
    uint32_t rowsPerStrip = 0;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> byteCounts;
    uint64_t interchangeFormat = 0;  // old-style JPEG only
    uint64_t interchangeLength = 0;
    std::vector<uint8_t> jpegTables;  // JPEG: the tables the blocks share, or empty
};

// Rows per strip and strip count: `requested` strips (0: one per 512 KiB of
// bitmap rows), as many as the rows need when they do not divide evenly.
// JPEG and Deflate data is one strip.
void TIFFStripShape(int height, int64_t bitmapRowLength, int requested, TTIFFCompressionCode compression, int& rowsPerStrip,
                    int& strips);

// Writes the strips or tiles; a failed or short write, or data passing what
// the layout's offsets reach (32 bits unless BigTIFF), sets the abort flag
// and stops.
void WriteTIFFStrips(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout);

// A rectangle of the page: a strip, a tile, or the whole page.
struct TTIFFBlockRect {
    int left = 0, top = 0, width = 0, rows = 0;
};

// One block of the page as a complete JPEG datastream (with its tables) at
// the stream's position, in the record's JPEG colour space, quality and
// tables; a block past the page's edge is padded with the edge pixels.
// False when it could not be encoded or written.
bool EncodeTIFFJpegBlock(TStream& out, TTIFFWriterContext& ctx, const TTIFFBlockRect& block, TProgressRec& progress);

// Offsets of a classic TIFF end here.
constexpr int64_t kTIFFMaxOffset = 0xFFFFFFFFll;
