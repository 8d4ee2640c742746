/*
 * Reads the raw bytes of one strip or tile, given a table of block offsets and byte counts, and
 * holds small helpers for progress and strip geometry. ReadTIFFBlock turns the block's offset into
 * a stream position from the job's source base. It takes a length from the request, the block's
 * byte count, or, when the count is 0, the distance to the next block's start. It then reads until
 * the stream gives no more. NextBlockStart keeps a sorted list of block starts in the job, so
 * repeated lookups for one table sort only once.
 */
#include <algorithm>
#include <limits>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "platform/fs/TStream.h"

namespace {

// The block's start in the stream, or -1 when it lies outside it.
int64_t BlockStart(const TTIFFPixelJob& job, uint64_t offset) {
    const int64_t base = job.source.base;
    // Refuses an offset that would push base plus offset past the int64 range, so the sum cannot
    // wrap.
    if (base < 0 || offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - base)) return -1;
    const int64_t start = base + static_cast<int64_t>(offset);
    return start < job.streamSize ? start : -1;
}

// Where the data of a block without a usable byte count must end.
int64_t NextBlockStart(TTIFFPixelJob& job, const TTIFFBlockTable& table, int64_t start) {
    // The list is rebuilt only when the table differs by address from the one it was built for.
    if (job.startsOf != &table.offsets) {
        job.sortedStarts.clear();
        for (uint64_t o : table.offsets)
            if (const int64_t s = BlockStart(job, o); s >= 0) job.sortedStarts.push_back(s);
        std::sort(job.sortedStarts.begin(), job.sortedStarts.end());
        job.startsOf = &table.offsets;
    }
    auto next = std::upper_bound(job.sortedStarts.begin(), job.sortedStarts.end(), start);
    // With starts 100, 500 and 900, start 500 gives 900 and start 900 gives streamSize.
    return next == job.sortedStarts.end() ? job.streamSize : *next;
}

}  // namespace

bool ReadTIFFBlock(TTIFFPixelJob& job, const TTIFFBlockTable& table, int64_t index, int64_t most,
                   std::vector<uint8_t>& out, bool exact) {
    out.clear();
    if (index < 0 || index >= static_cast<int64_t>(table.offsets.size())) return false;
    const int64_t start = BlockStart(job, table.offsets[static_cast<size_t>(index)]);
    if (start < 0) return false;
    const uint64_t count = index < static_cast<int64_t>(table.counts.size()) ? table.counts[static_cast<size_t>(index)] : 0;
    int64_t length = job.streamSize - start;
    // A byte count running past the stream's end is tallied as damage; reading goes on with what
    // remains unless stopOnDamage is set.
    if (count > static_cast<uint64_t>(length)) {
        job.tally.Damage(kStripEndedEarly);
        if (job.source.stopOnDamage) return false;
    }
    // Example: count 10000, 4000 bytes left and most 3000 gives a length of 3000.
    if (exact) length = std::min(length, std::max<int64_t>(most, 0));
    else if (count > 0) length = static_cast<int64_t>(std::min<uint64_t>(count, static_cast<uint64_t>(length)));
    else length = NextBlockStart(job, table, start) - start;
    if (most >= 0) length = std::min(length, most);
    try {
        out.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    TStream& s = *job.source.stream;
    s.SetPosition(start);
    int64_t got = 0;
    // A read of 0 or less ends the loop; out shrinks to what came and the result is still true.
    while (got < length) {
        const int64_t n = s.Read(out.data() + got, length - got);
        if (n <= 0) break;
        got += n;
    }
    out.resize(static_cast<size_t>(got));
    return true;
}

bool TIFFProgressStep(TTIFFPixelJob& job) {
    ++job.progress.val;
    job.progress.Report();
    return !job.progress.Aborted();
}

int64_t TIFFRowsPerStrip(const TTIFFImageValues& values) {
    // A rows-per-strip that is 0, negative or larger than the height means one strip; it is at
    // least 1, so the division below is defined.
    if (values.rowsPerStrip <= 0 || values.rowsPerStrip > values.height) return std::max<int64_t>(values.height, 1);
    return values.rowsPerStrip;
}

int64_t TIFFStripCount(const TTIFFImageValues& values) {
    const int64_t rps = TIFFRowsPerStrip(values);
    // Ceiling division: height 100 with 30 rows per strip gives 4 strips.
    return values.height <= 0 ? 0 : (values.height + rps - 1) / rps;
}
