// PackBits strip decoding of arbitrary bytes; the first byte chooses the row
// length and the fill order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/PackBits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int rowLength = 1 + (data[0] & 0x7F) * 3;
    int fillOrder = (data[0] & 0x80) ? 2 : 1;
    std::vector<uint8_t> row(static_cast<size_t>(rowLength), 0);
    int64_t pos = 1;
    while (pos < int64_t(size)) {
        TStripResult r = PackBitsDecodeRow(row.data(), rowLength, data, int64_t(size), pos, fillOrder);
        if (r.count > rowLength || r.Whole() != (r.count == rowLength)) __builtin_trap();
        if (!r.Whole()) break;
    }
    return 0;
}
