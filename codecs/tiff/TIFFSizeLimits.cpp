#include "codecs/tiff/TIFFSizeLimits.h"

#include <algorithm>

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
    return (bits + 7) / 8;  // rounded up as rows round up, close enough for a bound
}

// The share of an uncompressed page's stored data that the file holds, from
// 0 to 1: each block counts what lies of it before the stream's end.
long double HeldShare(const TTIFFImageValues& v, int64_t base, int64_t streamSize) {
    const bool planar = v.planarConfig == 2 && v.samplesPerPixel > 1;
    const int64_t planes = planar ? v.samplesPerPixel : 1;
    const std::vector<uint64_t>& offsets = v.Tiled() ? v.tileOffsets : v.stripOffsets;
    const int64_t rowsPerStrip = TIFFRowsPerStrip(v);
    int64_t perPlane = 0;
    long double blockBytes = 0;  // one whole block's stored bytes
    if (v.Tiled()) {
        perPlane = ((v.width + v.tileWidth - 1) / v.tileWidth) * ((v.height + v.tileLength - 1) / v.tileLength);
        blockBytes = StoredBytes(static_cast<long double>(v.tileWidth), v, planar) * v.tileLength;
    } else {
        perPlane = TIFFStripCount(v);
        blockBytes = StoredBytes(static_cast<long double>(v.width), v, planar) * rowsPerStrip;
    }
    const long double needed = blockBytes * static_cast<long double>(perPlane) * planes;
    if (needed <= 0) return 1;
    long double held = 0;
    const int64_t blocks = std::min<int64_t>(static_cast<int64_t>(offsets.size()), perPlane * planes);
    for (int64_t i = 0; i < blocks; ++i) {
        const long double start = static_cast<long double>(base) + static_cast<long double>(offsets[size_t(i)]);
        held += std::clamp(static_cast<long double>(streamSize) - start, 0.0L, blockBytes);
    }
    return std::min(held / needed, 1.0L);
}

}  // namespace

std::string TIFFPageRefusal(const TTIFFImageValues& v, TIEPixelFormat format, bool alpha, int64_t base,
                            int64_t streamSize) {
    const int64_t bytes = IEDecodedImageBytes(v.width, v.height, format, alpha);
    if (IEAboveImageCap(bytes)) return IEImageTooLargeText(v.width, v.height, bytes);
    // Only uncompressed data says how many bytes its rows take; a single tile
    // read stands alone.
    if (v.compression != IENum(TTIFFCompressionCode::none) || v.tileIndex >= 0) return {};
    const long double invented = static_cast<long double>(bytes) * (1 - HeldShare(v, base, streamSize));
    if (invented <= kMostInventedBytes) return {};
    return "image too large for its file: " + std::to_string(v.width) + " x " + std::to_string(v.height) +
           " uncompressed needs more data than the file's " + std::to_string(streamSize) + " bytes hold";
}
