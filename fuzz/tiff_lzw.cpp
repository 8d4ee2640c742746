// LZW strip decoding of arbitrary bytes: the first two bytes choose the row
// length and the fill order; rows go through the registered routine's form
// until the strip reports damage.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/TIFFLZW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int rowLength = 1 + ((data[0] << 8 | data[1]) & 0x1FFF);
    int fillOrder = (data[0] & 0x80) ? 2 : 1;
    const uint8_t* in = data + 2;
    int64_t n = int64_t(size) - 2;
    std::vector<uint8_t> row(static_cast<size_t>(rowLength));
    std::unique_ptr<TIEStripReader> state;
    for (int y = 0; y < 64; ++y) {
        TStripResult r = TIFFLZWDecompress(in, n, row.data(), rowLength, state, fillOrder);
        if (r.count > 1 || (r.Whole() && r.count != 1)) __builtin_trap();
        if (!r.Whole()) break;
    }
    return 0;
}
