// An EXIF block as a JPEG's APP1 marker brings it: "Exif", two zero bytes and
// arbitrary bytes as the TIFF structure (either byte order, whatever maker
// note), read into a record with its thumbnail; then what a save does with
// it: the block kept with a new orientation and resolution written into its
// own entries, and a new block built from the record (the maker note
// rewritten for where it lands), which must read again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/IEInitialize.h"
#include "codecs/tiff/ExifBlock.h"
#include "imageio/TIOParamsVals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (IEInitialize(), true);
    (void)ready;
    if (size > 65533 - 6) return 0;  // what one marker holds
    std::vector<uint8_t> payload{'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), data, data + size);
    TIOParamsVals params;
    if (!ReadExifBlock(payload.data(), static_cast<int>(payload.size()), params)) __builtin_trap();

    std::vector<uint8_t> kept = payload;
    KeepExifBlock(kept, params);
    if (size > 0) {
        params.SetOrientation(1 + data[size - 1] % 8);
        params.SetDpiX(1 + data[0]);
        params.SetDpiY(300);
    }
    kept = payload;
    KeepExifBlock(kept, params);

    const std::vector<uint8_t> built = BuildExifBlock(params, true);
    TIOParamsVals back;
    if (!ReadExifBlock(built.data(), static_cast<int>(built.size()), back)) __builtin_trap();
    return 0;
}
