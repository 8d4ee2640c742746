// Detection by content on arbitrary bytes, with every format a run knows
// registered: whatever the bytes, it gives an id and leaves the stream where
// it was.
#include <cstddef>
#include <cstdint>

#include "codecs/IEInitialize.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (IEInitialize(), true);
    (void)ready;
    TIEMemoryStream stream(data, static_cast<int64_t>(size));
    DetectStreamType(stream);
    if (stream.Position() != 0) __builtin_trap();
    return 0;
}
