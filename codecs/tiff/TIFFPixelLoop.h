#pragma once
// What the strip, tile and JPEG loops of one page share: the job they work
// on, how a block's bytes are found in the stream, and the tally that turns
// every block's outcome into the page's one result.
#include <cstdint>
#include <vector>

#include "codecs/tiff/StripResult.h"
#include "codecs/tiff/TIFFPixelData.h"

// The page's outcome so far. Every block reports here, so a cut or bad block
// anywhere makes the page damaged, never whole.
class TTIFFBlockTally {
public:
    void RowDone(int64_t n = 1) { rows_ += n; }
    void Damage(const char* reason) {
        if (!reason_) reason_ = reason ? reason : kStripEndedEarly;
    }
    // Any outcome of a codec other than whole damages the page.
    void Note(const TStripResult& r) {
        if (!r.Whole()) Damage(r.reason);
    }
    bool Damaged() const { return reason_ != nullptr; }
    TStripResult Result() const { return reason_ ? StripDamaged(rows_, reason_) : StripWhole(rows_); }

private:
    int64_t rows_ = 0;
    const char* reason_ = nullptr;
};

// Where the loops put decoded rows: the bitmap through the row converter, or
// a sample frame as they are stored.
class TTIFFRowSink {
public:
    virtual ~TTIFFRowSink() = default;
    // Bytes of one decoded row of `pixels` pixels (of one plane when separate).
    virtual int64_t SourceRowBytes(int64_t pixels) const = 0;
    // One decoded row (or one a plane), `pixels` wide, of image row y from
    // column left; the first `visible` pixels lie inside the image.
    virtual void PutRow(uint8_t* const* rows, int64_t pixels, int64_t left, int64_t visible, int64_t y) = 0;
};

struct TTIFFPixelJob {
    TTIFFPixelJob(const TTIFFPixelSource& s, TIEBitmap& b, TIEBitmap* m, TProgressRec& p, TIOParamsVals& r)
        : source(s), values(*s.values), bitmap(b), mask(m), progress(p), params(r) {}

    const TTIFFPixelSource& source;
    const TTIFFImageValues& values;
    TIEBitmap& bitmap;
    TIEBitmap* mask;
    TProgressRec& progress;
    TIOParamsVals& params;
    int64_t streamSize = 0;
    TTIFFBlockTally tally;
    // The loops take a further block while this holds.
    bool GoOn() const { return !progress.Aborted() && !(source.stopOnDamage && tally.Damaged()); }
    // Every block start of the offsets array last asked about, sorted, to
    // find where a block without a byte count ends.
    const std::vector<uint64_t>* startsOf = nullptr;
    std::vector<int64_t> sortedStarts;
};

// Where a block lies: its offsets and byte counts (the tile arrays, or the
// strip arrays standing in for them).
struct TTIFFBlockTable {
    const std::vector<uint64_t>& offsets;
    const std::vector<uint64_t>& counts;
};

// Reads block `index` into out: its byte count, or when that is 0 or
// missing the bytes up to the next block that starts after it (blocks need
// not be in order) or the stream's end; at most `most` bytes when that is 0
// or more, and never past the stream's end. Uncompressed data (exact) is
// read for `most` bytes whatever its byte count says, as far as the stream
// holds them. False when the block does not
// exist or starts outside the stream; out then is empty. A byte count that
// reaches past the stream's end damages the page (and, when the job stops at
// damage, nothing is read: false).
bool ReadTIFFBlock(TTIFFPixelJob& job, const TTIFFBlockTable& table, int64_t index, int64_t most,
                   std::vector<uint8_t>& out, bool exact = false);

// Progress of one more unit of work; the loops stop when this is false.
bool TIFFProgressStep(TTIFFPixelJob& job);

TStripResult ReadTIFFChunkyStrips(TTIFFPixelJob& job, TTIFFRowSink& sink);
TStripResult ReadTIFFPlaneStrips(TTIFFPixelJob& job, TTIFFRowSink& sink);
TStripResult ReadTIFFTiles(TTIFFPixelJob& job, TTIFFRowSink& sink);
TStripResult ReadTIFFJpegBlocks(TTIFFPixelJob& job);

// The strips of a page in strips: rows per strip (at least 1) and count.
int64_t TIFFRowsPerStrip(const TTIFFImageValues& values);
int64_t TIFFStripCount(const TTIFFImageValues& values);
