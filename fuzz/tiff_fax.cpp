// Fax row decoding of arbitrary bytes: the first two bytes choose the coding
// (Modified Huffman, Group 3 one- or two-dimensional, Group 4), the fill order
// and the row width; then rows are decoded as a TIFF reader would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/FaxCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int kind = data[0] & 3;
    const int fillOrder = (data[0] & 4) ? 2 : 1;
    const int width = 1 + ((data[0] >> 3) << 8 | data[1]) % 5000;
    const uint8_t* in = data + 2;
    const int64_t n = int64_t(size) - 2;
    const size_t rb = size_t(width + 7) / 8;
    std::vector<uint8_t> row(rb), ref(rb, 0xFF);
    int64_t bit = 0, byte = 0;
    for (int y = 0; y < 48; ++y) {
        switch (kind) {
        case 0:
            if (byte >= n) return 0;
            byte += DecodeMHRow(row.data(), width, in + byte, n - byte, fillOrder);
            break;
        case 1: bit = DecodeFaxRow1D(row.data(), width, in, n, bit, fillOrder); break;
        case 2: bit = DecodeFaxRow2D(row.data(), ref.data(), width, in, n, bit, fillOrder, true); break;
        case 3: bit = DecodeFaxRow2D(row.data(), ref.data(), width, in, n, bit, fillOrder, false); break;
        }
    }
    return 0;
}
