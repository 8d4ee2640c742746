// Deflate strip inflation of arbitrary bytes, with and without an output cap.
// Nothing may be raised; the count is always the bytes given back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFDeflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    TStripResult all = InflateStrip(data, int64_t(size), out);
    if (all.count != int64_t(out.size())) __builtin_trap();
    TStripResult capped = InflateStrip(data, int64_t(size), out, 4096);
    if (capped.count != int64_t(out.size()) || capped.count > 4096) __builtin_trap();
    return 0;
}
