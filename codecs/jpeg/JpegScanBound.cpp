#include "codecs/jpeg/JpegScanBound.h"

#include <algorithm>

namespace quillet::detail {

bool JpegDataTooShort(const jpeg_decompress_struct& c, int64_t rows, int64_t bytesLeft) {
    if (c.arith_code || c.max_v_samp_factor <= 0 || rows <= 0) return false;
    const int64_t bitsPerBlock = c.progressive_mode ? 1 : 2;
    // Only whole rows of blocks within the rows asked for: a strip decoded
    // from a header that describes the whole page needs no more.
    int64_t blocks = 0;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        const int64_t blockRows = std::min<int64_t>(
            comp.height_in_blocks, rows * comp.v_samp_factor / (int64_t{DCTSIZE} * c.max_v_samp_factor));
        blocks += int64_t(comp.width_in_blocks) * blockRows;
    }
    return bytesLeft < blocks * bitsPerBlock / 8;
}

int64_t JpegCoefficientBufferBytes(const jpeg_decompress_struct& c) {
    if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
    auto roundUp = [](int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b * b : a; };
    int64_t bytes = 0;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        bytes += roundUp(comp.width_in_blocks, comp.h_samp_factor) * roundUp(comp.height_in_blocks, comp.v_samp_factor) *
                 int64_t(sizeof(JBLOCK));
    }
    return bytes;
}

}  // namespace quillet::detail
