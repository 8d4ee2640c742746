// Pages in strips: chunky strips row by row into the sink, and
// separate planes with one strip of every plane decoded side by side.
#include <algorithm>
#include <memory>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "codecs/tiff/TIFFRowDecoder.h"

namespace {

// More planes than any pixel layout the converter knows (colour or CMYK
// with the at most ten extra samples); each would hold a strip in memory.
constexpr int kMostPlanes = 16;

// Bytes of a strip's data worth reading: uncompressed data needs no more
// than its rows, and the stream may hold less (its rows then end early).
int64_t StripReadLimit(const TTIFFImageValues& v, int64_t rows, int64_t rowBytes) {
    // Example: 8 rows of 300 bytes read at most 2400 bytes; other codecs pass -1.
    return v.compression == TTIFFCompressionCode::none ? rows * rowBytes : -1;
}

}  // namespace

// Each strip is read, bit-reversed if needed, and decoded one row at a time into a single reused
// buffer handed to the sink at its image row.
TStripResult ReadTIFFChunkyStrips(TTIFFPixelJob& job, TTIFFRowSink& sink) {
    const TTIFFImageValues& v = job.values;
    const int64_t rowBytes = sink.SourceRowBytes(v.width);
    // The row size is checked against the stream before any buffer is allocated.
    if (!TIFFRowFitsStream(rowBytes, job.streamSize)) return StripUnusable(kStripBadParameters);
    const int64_t rps = TIFFRowsPerStrip(v), strips = TIFFStripCount(v);
    const TTIFFBlockTable table{v.stripOffsets, v.stripByteCounts};
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), data;
    for (int64_t s = 0; s < strips && job.GoOn(); ++s) {
        // The last strip may be short, e.g. height 100 with 32 rows per strip: strip 3 starts at
        // 96 and has 4 rows.
        const int64_t top = s * rps, rows = std::min(rps, v.height - top);
        if (!ReadTIFFBlock(job, table, s, StripReadLimit(v, rows, rowBytes), data,
                           v.compression == TTIFFCompressionCode::none)) {
            // Later strips are still tried.
            job.tally.Damage(kStripEndedEarly);  // a strip missing or outside the file
            continue;
        }
        // Reversal comes before the decoder is built, so non-fax codecs read normal bit order.
        TIFFReverseBlockBits(v, data.data(), static_cast<int64_t>(data.size()));
        TTIFFRowDecoder decoder(v, job.source.lzw, data.data(), static_cast<int64_t>(data.size()), v.width,
                                rowBytes, rows, false);
        for (int64_t k = 0; k < rows; ++k) {
            const TStripResult r = decoder.DecodeRow(row.data());
            // A failed row means the decoder has no more rows, so the strip's remaining rows are
            // skipped.
            if (!r.Whole()) {
                job.tally.Note(r);
                break;
            }
            uint8_t* rows[] = {row.data()};
            sink.PutRow(rows, v.width, 0, v.width, top + k);
            job.tally.RowDone();
            // This ends only the current strip; the strip loop goes on while job.GoOn() holds.
            if (!TIFFProgressStep(job)) break;
        }
    }
    return job.tally.Result();
}

// Planar strips: strip g of plane p sits at index p × perPlane + g, e.g. 3 planes of 4 strips put
// plane 2's strip 1 at 9.
TStripResult ReadTIFFPlaneStrips(TTIFFPixelJob& job, TTIFFRowSink& sink) {
    const TTIFFImageValues& v = job.values;
    const int planes = v.samplesPerPixel;
    // Each plane holds a whole strip in memory, so the plane count is bounded first.
    if (planes < 1 || planes > kMostPlanes) return StripUnusable(kStripUnsupported);
    const int64_t rowBytes = sink.SourceRowBytes(v.width);
    if (!TIFFRowFitsStream(rowBytes, job.streamSize)) return StripUnusable(kStripBadParameters);
    const int64_t rps = TIFFRowsPerStrip(v), perPlane = TIFFStripCount(v);
    const TTIFFBlockTable table{v.stripOffsets, v.stripByteCounts};
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(planes));
    // One row buffer per plane; planeRows passes them all to the sink together.
    std::vector<std::vector<uint8_t>> rowsOf(static_cast<size_t>(planes), std::vector<uint8_t>(static_cast<size_t>(rowBytes)));
    std::vector<uint8_t*> planeRows;
    for (auto& r : rowsOf) planeRows.push_back(r.data());
    for (int64_t g = 0; g < perPlane && job.GoOn(); ++g) {
        const int64_t top = g * rps, rows = std::min(rps, v.height - top);
        // Decoders point into data[p], so they are destroyed at the end of each group before those
        // buffers are read again.
        std::vector<std::unique_ptr<TTIFFRowDecoder>> decoders;
        bool missing = false;
        for (int p = 0; p < planes && !missing; ++p) {
            auto& bytes = data[static_cast<size_t>(p)];
            missing = !ReadTIFFBlock(job, table, p * perPlane + g, StripReadLimit(v, rows, rowBytes), bytes,
                                     v.compression == TTIFFCompressionCode::none);
            // The plane that failed to read still gets a decoder, but the loop stops there and the
            // whole group is skipped.
            TIFFReverseBlockBits(v, bytes.data(), static_cast<int64_t>(bytes.size()));
            decoders.push_back(std::make_unique<TTIFFRowDecoder>(v, job.source.lzw, bytes.data(),
                                                                 static_cast<int64_t>(bytes.size()), v.width,
                                                                 rowBytes, rows, true));
        }
        if (missing) {
            job.tally.Damage(kStripEndedEarly);
            continue;
        }
        // Planes are decoded in lockstep; the first plane that fails ends the group for all.
        for (int64_t k = 0; k < rows; ++k) {
            bool whole = true;
            for (int p = 0; p < planes && whole; ++p) {
                const TStripResult r = decoders[static_cast<size_t>(p)]->DecodeRow(planeRows[static_cast<size_t>(p)]);
                // Every result is noted, whole ones too.
                job.tally.Note(r);
                whole = r.Whole();
            }
            if (!whole) break;
            sink.PutRow(planeRows.data(), v.width, 0, v.width, top + k);
            job.tally.RowDone();
            if (!TIFFProgressStep(job)) break;
        }
    }
    return job.tally.Result();
}
