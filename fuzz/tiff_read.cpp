// A whole TIFF page read from arbitrary bytes: the directory, the layout
// values, every strip or tile codec and the row conversions, in the native
// pixel format (pages no pixel format holds into a sample frame, as a run
// reads them) and in 24-bit colour, with the alpha mask. Pages larger than
// the fuzzer's memory allows are read for their parameters only.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/tiff/TIFFReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIESampleFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool native : {true, false}) {
        TIEMemoryStream stream(data, static_cast<int64_t>(size));
        TIOParamsVals params;
        params.nativePixelFormat = native;
        TIEBitmap bitmap;
        TIESampleFrame frame;
        std::unique_ptr<TIEBitmap> mask;
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        TTIFFReadOptions options;
        options.mask = &mask;
        options.parametersOnly = true;
        int pages = 0;
        const TLoadResult header = ReadTIFF(bitmap, stream, pages, options, progress, params);
        if (!header.Loaded() || int64_t{params.width} * params.height > (int64_t{1} << 24)) return 0;
        stream.SetPosition(0);
        options.parametersOnly = false;
        if (native) options.load.samples = &frame;
        (void)ReadTIFF(bitmap, stream, pages, options, progress, params);
    }
    return 0;
}
