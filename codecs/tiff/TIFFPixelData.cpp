// The pixel loop's front: checks that the page's layout can be decoded and
// hands it to the strip, tile or JPEG loop.
#include "codecs/tiff/TIFFPixelData.h"

#include <new>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "codecs/tiff/TIFFRowConvert.h"
#include "codecs/tiff/TIFFRowDecoder.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/TStream.h"

namespace {

// Restores the bitmap's access mode however the loop ends.
class TAccessModeScope {
public:
    TAccessModeScope(TIEBitmap& b, uint8_t mode) : b_(b), saved_(b.AccessMode()) { b.SetAccessMode(mode); }
    ~TAccessModeScope() { b_.SetAccessMode(saved_); }
    TAccessModeScope(const TAccessModeScope&) = delete;
    TAccessModeScope& operator=(const TAccessModeScope&) = delete;

private:
    TIEBitmap& b_;
    uint8_t saved_;
};

TStripResult Dispatch(TTIFFPixelJob& job, TTIFFRowConverter& converter) {
    const TTIFFImageValues& v = job.values;
    if (v.compression == TTIFFCompressionCode::jpeg) return ReadTIFFJpegBlocks(job);
    if (!TIFFRowCodecKnown(v.compression) || !converter.Supported() || TIFFPredictorUnsupported(v))
        return StripUnusable(kStripUnsupported);
    if (v.compression == TTIFFCompressionCode::lzw && !job.source.lzw) return StripUnusable(kStripBadParameters);
    if (v.Tiled()) {
        // Tiles fill parts of rows: a row must be read back before the next
        // tile writes beside it.
        TAccessModeScope mode(job.bitmap, iemReadWrite);
        return ReadTIFFTiles(job, converter);
    }
    TAccessModeScope mode(job.bitmap, iemWrite);
    return v.planarConfig == 2 ? ReadTIFFPlaneStrips(job, converter) : ReadTIFFChunkyStrips(job, converter);
}

}  // namespace

TStripResult ReadTIFFPixels(const TTIFFPixelSource& source, TTIFFRowConverter& converter, TIEBitmap& bitmap,
                            TIEBitmap* mask, TProgressRec& progress, TIOParamsVals& params) {
    if (!source.stream || !source.values) return StripUnusable(kStripBadParameters);
    const TTIFFImageValues& v = *source.values;
    if (v.width <= 0 || v.height <= 0 || bitmap.Width() != v.width || bitmap.Height() != v.height ||
        (mask && (mask->Width() != v.width || mask->Height() != v.height)))
        return StripUnusable(kStripBadParameters);
    TTIFFPixelJob job(source, bitmap, mask, progress, params);
    job.streamSize = source.stream->Size();
    progress.val = 0;
    progress.per1 = 100.0 / static_cast<double>(v.height);
    progress.lastPercent = -1;
    try {
        return Dispatch(job, converter);
    } catch (const std::bad_alloc&) {
        return StripUnusable(kStripNoMemory);
    }
}
