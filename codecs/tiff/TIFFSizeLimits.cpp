#include "codecs/tiff/TIFFSizeLimits.h"

#include <algorithm>
#include <cmath>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "imageio/TIFFTags.h"
#include "imaging/IEImageSizeCap.h"

namespace {

// A cut file still loads with the rows it has, its page flagged damaged; but
// a header claiming far more rows than the file holds is not believed once
// the canvas it would invent passes this.
constexpr long double kMostInventedBytes = 64.0L * 1024 * 1024;

long double StoredBytes(long double pixels, const TTIFFImageValues& v, bool planar) {
    const long double bits = pixels * v.bitsPerSample * (planar ? 1 : v.samplesPerPixel);
    return std::floor((bits + 7) / 8);  // rows end on a byte
}

// The share of an uncompressed page's stored data that the file holds, from
// 0 to 1: each block counts what lies of it before the stream's end.
long double HeldShare(const TTIFFImageValues& v, int64_t base, int64_t streamSize) {
    const bool planar = v.planarConfig == 2 && v.samplesPerPixel > 1;
    const int64_t planes = planar ? v.samplesPerPixel : 1;
    const std::vector<uint64_t>& offsets = v.Tiled() ? v.tileOffsets : v.stripOffsets;
    const int64_t rowsPerStrip = TIFFRowsPerStrip(v);
    const int64_t stripsPerPlane = TIFFStripCount(v);
    // A block's stored bytes: edge tiles are stored whole, the last strip of
    // a plane holds only the rows left.
    long double tileBytes = 0, perPlane = static_cast<long double>(stripsPerPlane);
    if (v.Tiled()) {
        tileBytes = StoredBytes(static_cast<long double>(v.tileWidth), v, planar) * v.tileLength;
        perPlane = std::ceil(static_cast<long double>(v.width) / v.tileWidth) *
                   std::ceil(static_cast<long double>(v.height) / v.tileLength);
    }
    const long double rowBytes = StoredBytes(static_cast<long double>(v.width), v, planar);
    auto blockBytes = [&](int64_t i) -> long double {
        if (v.Tiled()) return tileBytes;
        return rowBytes * static_cast<long double>(std::min(rowsPerStrip, v.height - i % stripsPerPlane * rowsPerStrip));
    };
    const long double needed = (v.Tiled() ? tileBytes * perPlane : rowBytes * static_cast<long double>(v.height)) * planes;
    if (needed <= 0) return 1;
    const long double blocks = std::min(static_cast<long double>(offsets.size()), perPlane * planes);
    long double held = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(blocks); ++i) {
        const long double start = static_cast<long double>(base) + static_cast<long double>(offsets[size_t(i)]);
        held += std::clamp(static_cast<long double>(streamSize) - start, 0.0L, blockBytes(i));
    }
    return std::min(held / needed, 1.0L);
}

}  // namespace

std::string TIFFPageRefusal(const TTIFFImageValues& v, TIEPixelFormat format, bool alpha, int64_t base,
                            int64_t streamSize, int64_t cap) {
    return TIFFDecodeRefusal(v, IEDecodedImageBytes(v.width, v.height, format, alpha), base, streamSize, cap);
}

std::string TIFFDecodeRefusal(const TTIFFImageValues& v, int64_t bytes, int64_t base, int64_t streamSize,
                              int64_t cap) {
    if (IEAboveImageCap(bytes, cap)) return IEImageTooLargeText(v.width, v.height, bytes, cap);
    // Only uncompressed data says how many bytes its rows take; a single tile
    // read stands alone.
    if (v.compression != TTIFFCompressionCode::none || v.tileIndex >= 0) return {};
    const long double invented = static_cast<long double>(bytes) * (1 - HeldShare(v, base, streamSize));
    if (invented <= kMostInventedBytes) return {};
    return "image too large for its file: " + std::to_string(v.width) + " x " + std::to_string(v.height) +
           " uncompressed needs more data than the file's " + std::to_string(streamSize) + " bytes hold";
}
