// Tiled pages: each tile's rows decoded at the tile's width, converted into
// a row of the bitmap's format and copied into the bitmap where the tile
// lies, cut at the image's right and bottom edges. A page in separate planes
// decodes the same tile of every plane side by side.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "codecs/tiff/TIFFRowConvert.h"
#include "codecs/tiff/TIFFRowDecoder.h"
#include "imaging/TIEBitmap.h"

namespace {

// Copies `count` pixels of a 1-bit row to bit `column` of another.
void CopyBits(const uint8_t* src, int64_t count, uint8_t* dst, int64_t column) {
    if (column % 8 == 0) {
        std::memcpy(dst + column / 8, src, static_cast<size_t>(count / 8));
        if (const int tail = static_cast<int>(count % 8)) {
            const uint8_t keep = static_cast<uint8_t>(0xFF >> tail);
            uint8_t& d = dst[column / 8 + count / 8];
            d = static_cast<uint8_t>((d & keep) | (src[count / 8] & ~keep));
        }
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        const bool bit = (src[i / 8] >> (7 - i % 8)) & 1;
        const int64_t x = column + i;
        const uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
        dst[x / 8] = static_cast<uint8_t>(bit ? dst[x / 8] | m : dst[x / 8] & ~m);
    }
}

struct TTileGeometry {
    int64_t width, length, across, down;
    int planes;  // 1 for chunky data
};

// More planes than any pixel layout the converter knows; each holds a tile.
constexpr int kMostPlanes = 16;

// One tile: its rows from the data of each plane, converted and placed at
// (left, top). False when the data did not give them all.
bool DecodeTile(TTIFFPixelJob& job, TTIFFRowConverter& converter, const TTileGeometry& g,
                std::vector<std::vector<uint8_t>>& data, int64_t left, int64_t top, int64_t rowBytes) {
    const TTIFFImageValues& v = job.values;
    const int64_t rows = std::min(g.length, v.height - top), visible = std::min(g.width, v.width - left);
    const int bpp = job.bitmap.BitsPerPixel();
    const bool separate = g.planes > 1;
    std::vector<std::vector<uint8_t>> planeRows(static_cast<size_t>(g.planes),
                                                std::vector<uint8_t>(static_cast<size_t>(rowBytes)));
    std::vector<uint8_t*> rowOf;
    for (auto& r : planeRows) rowOf.push_back(r.data());
    std::vector<uint8_t> out(static_cast<size_t>(IERowLength(static_cast<int>(g.width), bpp)));
    std::vector<uint8_t> alpha(job.mask ? static_cast<size_t>(g.width) : 0);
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
        uint8_t* a = job.mask ? alpha.data() : nullptr;
        if (separate) converter.ConvertPlanes(rowOf.data(), g.width, out.data(), a);
        else converter.ConvertRow(rowOf[0], g.width, out.data(), a);
        const int y = static_cast<int>(top + k);
        uint8_t* dst = job.bitmap.GetRow(y);
        if (bpp == 1) CopyBits(out.data(), visible, dst, left);
        else std::memcpy(dst + left * (bpp / 8), out.data(), static_cast<size_t>(visible * (bpp / 8)));
        if (job.mask) std::memcpy(job.mask->GetRow(y) + left, alpha.data(), static_cast<size_t>(visible));
    }
    return true;
}

}  // namespace

TStripResult ReadTIFFTiles(TTIFFPixelJob& job, TTIFFRowConverter& converter) {
    const TTIFFImageValues& v = job.values;
    const int bpp = job.bitmap.BitsPerPixel();
    const int planes = v.planarConfig == 2 ? v.samplesPerPixel : 1;
    if (planes < 1 || planes > kMostPlanes || (bpp != 1 && bpp % 8 != 0)) return StripUnusable(kStripUnsupported);
    // A tile larger than its image and than any usual tile is a broken value,
    // and each of its rows would be allocated.
    constexpr int64_t kUsualTileSide = 8192;
    if (v.tileWidth > std::max(v.width, kUsualTileSide) || v.tileLength > std::max(v.height, kUsualTileSide))
        return StripUnusable(kStripBadParameters);
    const int64_t rowBytes = converter.SourceRowBytes(v.tileWidth);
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
        whole = whole && DecodeTile(job, converter, g, data, left, top, rowBytes);
        bandWhole = bandWhole && whole;
        if (t % g.across == g.across - 1) {  // the count is of image rows complete
            if (bandWhole) job.tally.RowDone(std::min(g.length, v.height - top));
            bandWhole = true;
        }
        TIFFProgressStep(job);
    }
    return job.tally.Result();
}
