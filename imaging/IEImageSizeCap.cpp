/*
 * Computes how many bytes a decoded bitmap takes, compares that with a per-load cap or the
 * process-wide cap, and formats the refusal message. Sizes are computed in 128-bit arithmetic and
 * saturate at INT64_MAX instead of wrapping.
 */
#include "imaging/IEImageSizeCap.h"

#include <limits>

#include "imaging/TIEBitmap.h"
#include "imaging/TIEGlobalSettings.h"

int64_t IEDecodedImageBytes(int64_t width, int64_t height, TIEPixelFormat format, bool alpha) {
    if (width <= 0 || height <= 0) return 0;
    // In 128 bits: a TIFF page may claim 2^32 x 2^32 pixels of 48 bits.
    using Wide = unsigned __int128;
    const Wide bits = static_cast<Wide>(width) * static_cast<unsigned>(IEBitsPerPixel(format));
    // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, rounded up to 8 words, which
    // is 32 bytes. The alpha plane pads each row to a multiple of 4 bytes.
    const Wide row = (bits + 31) / 32 * 4;
    const Wide alphaRow = alpha ? (static_cast<Wide>(width) + 3) / 4 * 4 : 0;
    const Wide total = (row + alphaRow) * static_cast<Wide>(height);
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    return total > static_cast<Wide>(most) ? most : static_cast<int64_t>(total);
}

// A cap of 0 or below means the process setting.
int64_t IEImageCap(int64_t cap) { return cap > 0 ? cap : IEGlobalSettings().maxImageBytes; }

bool IEAboveImageCap(int64_t bytes, int64_t cap) { return bytes > IEImageCap(cap); }

std::string IEImageTooLargeText(int64_t width, int64_t height, int64_t bytes, int64_t cap) {
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " needs " +
           std::to_string(bytes) + " bytes decoded, above the cap of " +
           std::to_string(IEImageCap(cap)) + " bytes";
}
