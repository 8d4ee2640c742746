// Tiled pages: each tile's rows decoded at the tile's width and put where
// the tile lies, cut at the image's right and bottom edges. A page in separate planes
// decodes the same tile of every plane side by side.
#include <algorithm>
#include <memory>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "codecs/tiff/TIFFRowDecoder.h"

namespace {

struct TTileGeometry {
    int64_t width, length, across, down;
    int planes;  // 1 for chunky data
};

// More planes than any pixel layout the converter knows; each holds a tile.
constexpr int kMostPlanes = 16;

// One tile: its rows from the data of each plane, put at (left, top). False when the data did not give them all.
bool DecodeTile(TTIFFPixelJob& job, TTIFFRowSink& sink, const TTileGeometry& g,
                std::vector<std::vector<uint8_t>>& data, int64_t left, int64_t top, int64_t rowBytes) {
    const TTIFFImageValues& v = job.values;
    const int64_t rows = std::min(g.length, v.height - top), visible = std::min(g.width, v.width - left);
    const bool separate = g.planes > 1;
    std::vector<std::vector<uint8_t>> planeRows(static_cast<size_t>(g.planes),
                                                std::vector<uint8_t>(static_cast<size_t>(rowBytes)));
    std::vector<uint8_t*> rowOf;
    for (auto& r : planeRows) rowOf.push_back(r.data());
    std::vector<std::unique_ptr<TTIFFRowDecoder>> decoders;
    for (auto& bytes : data)
        decoders.push_back(std::make_unique<TTIFFRowDecoder>(v, job.source.lzw, bytes.data(),
                                                             static_cast<int64_t>(bytes.size()), g.width, rowBytes,
                                                             rows, separate));
    for (int64_t k = 0; k < rows; ++k) {
        for (size_t p = 0; p < decoders.size(); ++p) {
            const TStripResult r = decoders[p]->DecodeRow(rowOf[p]);
            if (!r.Whole()) {
                job.tally.Note(r);
                return false;
            }
        }
        sink.PutRow(rowOf.data(), g.width, left, visible, top + k);
    }
    return true;
}

}  // namespace

TStripResult ReadTIFFTiles(TTIFFPixelJob& job, TTIFFRowSink& sink) {
    const TTIFFImageValues& v = job.values;
    const int planes = v.planarConfig == 2 ? v.samplesPerPixel : 1;
    if (planes < 1 || planes > kMostPlanes) return StripUnusable(kStripUnsupported);
    // A tile larger than its image and than any usual tile is a broken value,
    // and each of its rows would be allocated.
    constexpr int64_t kUsualTileSide = 8192;
    if (v.tileWidth > std::max(v.width, kUsualTileSide) || v.tileLength > std::max(v.height, kUsualTileSide))
        return StripUnusable(kStripBadParameters);
    const int64_t rowBytes = sink.SourceRowBytes(v.tileWidth);
    if (!TIFFRowFitsStream(rowBytes, job.streamSize)) return StripUnusable(kStripBadParameters);
    const bool single = v.tileIndex >= 0;
    const TTileGeometry g{v.tileWidth, v.tileLength, single ? 1 : (v.width + v.tileWidth - 1) / v.tileWidth,
                          single ? 1 : (v.height + v.tileLength - 1) / v.tileLength, planes};
    const bool stripArrays = v.tileOffsets.empty();
    const TTIFFBlockTable table{stripArrays ? v.stripOffsets : v.tileOffsets,
                                stripArrays ? v.stripByteCounts : v.tileByteCounts};
    const int64_t tiles = g.across * g.down;
    // Plane p's tiles follow all tiles of plane p - 1. A single tile's index
    // counts in plane 0, and its page's size is not known here: the table's.
    const int64_t perPlane = single ? static_cast<int64_t>(table.offsets.size()) / planes : tiles;
    job.progress.per1 = 100.0 / static_cast<double>(tiles);
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(planes));
    bool bandWhole = true;  // every tile of the current row of tiles so far
    for (int64_t t = 0; t < tiles && job.GoOn(); ++t) {
        const int64_t index = single ? v.tileIndex : t;
        if ((planes - 1) * perPlane + index >= static_cast<int64_t>(table.offsets.size())) {
            job.tally.Damage(kStripEndedEarly);  // this tile and every later one are missing
            break;
        }
        const int64_t left = (t % g.across) * g.width, top = (t / g.across) * g.length;
        const int64_t most = v.compression == TTIFFCompressionCode::none ? std::min(g.length, v.height - top) * rowBytes : -1;
        bool whole = true;
        for (int p = 0; p < planes && whole; ++p) {
            auto& bytes = data[static_cast<size_t>(p)];
            whole = ReadTIFFBlock(job, table, p * perPlane + index, most, bytes, v.compression == TTIFFCompressionCode::none);
            TIFFReverseBlockBits(v, bytes.data(), static_cast<int64_t>(bytes.size()));
        }
        if (!whole) job.tally.Damage(kStripEndedEarly);
        whole = whole && DecodeTile(job, sink, g, data, left, top, rowBytes);
        bandWhole = bandWhole && whole;
        if (t % g.across == g.across - 1) {  // the count is of image rows complete
            if (bandWhole) job.tally.RowDone(std::min(g.length, v.height - top));
            bandWhole = true;
        }
        TIFFProgressStep(job);
    }
    return job.tally.Result();
}
