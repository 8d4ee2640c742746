// Fax strip decoding of arbitrary bytes: the first two bytes choose the coding
// (Modified Huffman, Group 3 one- or two-dimensional, Group 4), the fill order
// and the row width; then rows are read one at a time as a TIFF reader would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/FaxCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto coding = static_cast<TFaxCoding>(data[0] & 3);
    const int fillOrder = (data[0] & 4) ? 2 : 1;
    const int width = 1 + ((data[0] >> 3) << 8 | data[1]) % 5000;
    TIEFaxStripReader reader(data + 2, int64_t(size) - 2, coding, width, fillOrder);
    std::vector<uint8_t> row(size_t(width + 7) / 8);
    for (int y = 0; y < 48; ++y) {
        TStripResult r = reader.ReadRows(row.data(), 1);
        if (r.count > 1) __builtin_trap();
    }
    return 0;
}
