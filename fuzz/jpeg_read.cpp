// Arbitrary bytes through the JPEG reader as a file load would run it (ICC
// chunks, markers, metadata readers, decode), then the decoded image and
// its record back through the writer. Nothing may crash or leak.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEMemoryStream in(data, static_cast<int64_t>(size));
    TIEBitmap bitmap;
    TIOParamsVals params;
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    try {
        TJpegReadOptions options;
        options.nativePixelFormat = (size & 1) != 0;
        const TLoadResult read = ReadJpeg(in, bitmap, options, rec, params);
        if (read.Loaded() && bitmap.Width() > 0 && bitmap.Width() * int64_t(bitmap.Height()) <= 1 << 20) {
            TIEMemoryStream out;
            RefreshJpegMarkers(params);
            WriteJpeg(out, bitmap, params, rec);
        }
    } catch (const EIEJpegException&) {
        // a marker from the input too long to write back is a reported error
    }
    return 0;
}
