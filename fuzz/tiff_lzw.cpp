// LZW strip decoding of arbitrary bytes: the first two bytes choose the row
// length and the fill order.
#include <cstddef>
#include <cstdint>

#include "codecs/tiff/TIFFLZW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int rowLength = 1 + ((data[0] << 8 | data[1]) & 0x1FFF);
    int fillOrder = (data[0] & 0x80) ? 2 : 1;
    const uint8_t* in = data + 2;
    int64_t n = int64_t(size) - 2;
    void* state = nullptr;
    for (int row = 0; row < 64; ++row) {
        uint8_t* p = TIFFLZWDecompress(in, n, rowLength, state, fillOrder);
        if (!p) break;
        volatile uint8_t sink = p[0] ^ p[rowLength - 1];
        (void)sink;
    }
    TIFFLZWDecompress(nullptr, 0, rowLength, state, fillOrder);
    return 0;
}
