// Deflate strip inflation of arbitrary bytes, with and without an output cap.
#include <cstddef>
#include <cstdint>

#include "codecs/tiff/TIFFDeflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        InflateStrip(data, int64_t(size));
        InflateStrip(data, int64_t(size), 4096);
    } catch (const EIEDecompressionException&) {
        // the one exception the codec may let out
    }
    return 0;
}
