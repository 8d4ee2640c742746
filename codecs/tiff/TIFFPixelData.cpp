// The pixel loop's front: checks that the page's layout can be decoded and
// hands it to the strip, tile or JPEG loop.
#include "codecs/tiff/TIFFPixelData.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/tiff/TIFFPixelLoop.h"
#include "codecs/tiff/TIFFRowConvert.h"
#include "codecs/tiff/TIFFRowDecoder.h"
#include "imaging/IEBitCopy.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIESampleFrame.h"
#include "platform/fs/TStream.h"

namespace {

// Restores the bitmap's access mode however the loop ends.
class TAccessModeScope {
public:
    // The current mode is saved before switching, so the destructor restores it even when the row
    // loop leaves by the bad_alloc that ReadTIFFPixels catches.
    TAccessModeScope(TIEBitmap& b, uint8_t mode) : b_(b), saved_(b.AccessMode()) { b.SetAccessMode(mode); }
    ~TAccessModeScope() { b_.SetAccessMode(saved_); }
    TAccessModeScope(const TAccessModeScope&) = delete;
    TAccessModeScope& operator=(const TAccessModeScope&) = delete;

private:
    TIEBitmap& b_;
    uint8_t saved_;
};

// Rows converted into the bitmap's format (and the mask); a row that covers
// the bitmap's whole row is converted in place.
class TBitmapSink : public TTIFFRowSink {
public:
    // bpp_ is read once. Usable admits only 1-bit rows or whole-byte pixels, because a partial row
    // is placed either bit by bit or at the byte offset left * bpp/8.
    TBitmapSink(TTIFFRowConverter& converter, TIEBitmap& bitmap, TIEBitmap* mask, bool separate)
        : converter_(converter), bitmap_(bitmap), mask_(mask), separate_(separate), bpp_(bitmap.BitsPerPixel()) {}
    bool Usable() const { return bpp_ == 1 || bpp_ % 8 == 0; }
    int64_t SourceRowBytes(int64_t pixels) const override { return converter_.SourceRowBytes(pixels); }
    // A row starting at column 0 and spanning the full bitmap width is converted straight into the
    // bitmap and mask. Any other row, such as a tile or a tile jutting past the right edge, goes
    // through scratch buffers, and only its visible part is copied. Example: 24 bpp, tile 16 wide
    // at left 32, visible 10: 30 bytes land at byte 96.
    void PutRow(uint8_t* const* rows, int64_t pixels, int64_t left, int64_t visible, int64_t y) override {
        const int row = static_cast<int>(y);
        if (left == 0 && visible == pixels && pixels == bitmap_.Width()) {
            Convert(rows, pixels, bitmap_.GetRow(row), mask_ ? mask_->GetRow(row) : nullptr);
            return;
        }
        // The buffers are resized per row but keep their capacity, so same-width tiles reuse them.
        // alpha_ holds one byte per pixel, because the mask is 8-bit gray.
        out_.resize(static_cast<size_t>(IERowLength(static_cast<int>(pixels), bpp_)));
        alpha_.resize(mask_ ? static_cast<size_t>(pixels) : 0);
        Convert(rows, pixels, out_.data(), mask_ ? alpha_.data() : nullptr);
        uint8_t* dst = bitmap_.GetRow(row);
        if (bpp_ == 1) IECopyBits(out_.data(), 0, dst, left, visible);
        else std::memcpy(dst + left * (bpp_ / 8), out_.data(), static_cast<size_t>(visible * (bpp_ / 8)));
        // The mask has one byte per pixel, so its offset is left itself.
        if (mask_) std::memcpy(mask_->GetRow(row) + left, alpha_.data(), static_cast<size_t>(visible));
    }

private:
    // With separate planes, rows holds one pointer per plane; otherwise only rows[0], with
    // interleaved samples, is used.
    void Convert(uint8_t* const* rows, int64_t pixels, uint8_t* dst, uint8_t* alpha) {
        if (separate_) converter_.ConvertPlanes(rows, pixels, dst, alpha);
        else converter_.ConvertRow(rows[0], pixels, dst, alpha);
    }

    TTIFFRowConverter& converter_;
    TIEBitmap& bitmap_;
    TIEBitmap* mask_;
    bool separate_;
    int bpp_;
    std::vector<uint8_t> out_, alpha_;
};

// Rows kept as stored, multi-byte samples turned little-endian.
class TFrameSink : public TTIFFRowSink {
public:
    // The frame keeps samples little-endian, so swapping is needed only for a big-endian file.
    TFrameSink(TIESampleFrame& frame, bool littleEndianFile) : frame_(frame), swap_(!littleEndianFile) {}
    // Bits are rounded up to whole bytes. Example: 10 pixels of 3 samples at 12 bits are 360 bits,
    // which is 45 bytes.
    int64_t SourceRowBytes(int64_t pixels) const override {
        const TIESampleLayout& l = frame_.Layout();
        return (pixels * l.SamplesPerPlane() * l.bitsPerSample + 7) / 8;
    }
    // The pixels argument is ignored: only the visible bits are copied, so a tile's padding past
    // the right edge never reaches the frame.
    void PutRow(uint8_t* const* rows, int64_t, int64_t left, int64_t visible, int64_t y) override {
        const TIESampleLayout& l = frame_.Layout();
        const int64_t pixelBits = int64_t{l.SamplesPerPlane()} * l.bitsPerSample;
        // Blocks start on a byte: tiles are a multiple of 16 pixels wide.
        const int64_t at = left * pixelBits / 8, bits = visible * pixelBits;
        const int bytes = l.SampleBytes();
        for (int p = 0; p < l.Planes(); ++p) {
            uint8_t* dst = frame_.Row(p, y) + at;
            IECopyBits(rows[p], 0, dst, 0, bits);
            // bits/8 bytes are swapped in units of the sample size; 8-bit samples are left alone.
            if (swap_ && bytes > 1) IESwapSamples(dst, bits / 8, bytes);
        }
    }

private:
    TIESampleFrame& frame_;
    bool swap_;
};

// What every path needs before a row loop.
TStripResult RowLoopRefusal(const TTIFFPixelJob& job) {
    const TTIFFImageValues& v = job.values;
    if (!TIFFRowCodecKnown(v.compression) || TIFFPredictorUnsupported(v)) return StripUnusable(kStripUnsupported);
    if (v.compression == TTIFFCompressionCode::lzw && !job.source.lzw) return StripUnusable(kStripBadParameters);
    return StripWhole(0);
}

// Tiled pages take the tile loop whatever their planar configuration; strips split on
// PlanarConfiguration 2 versus chunky.
TStripResult RowLoop(TTIFFPixelJob& job, TTIFFRowSink& sink) {
    const TTIFFImageValues& v = job.values;
    if (v.Tiled()) return ReadTIFFTiles(job, sink);
    return v.planarConfig == 2 ? ReadTIFFPlaneStrips(job, sink) : ReadTIFFChunkyStrips(job, sink);
}

// JPEG is routed before the converter and sink checks, because ReadTIFFJpegBlocks takes only the
// job and not the row converter.
TStripResult Dispatch(TTIFFPixelJob& job, TTIFFRowConverter& converter) {
    const TTIFFImageValues& v = job.values;
    if (v.compression == TTIFFCompressionCode::jpeg) return ReadTIFFJpegBlocks(job);
    if (!converter.Supported()) return StripUnusable(kStripUnsupported);
    if (TStripResult refusal = RowLoopRefusal(job); !refusal.Whole()) return refusal;
    TBitmapSink sink(converter, job.bitmap, job.mask, v.planarConfig == 2);
    if (!sink.Usable()) return StripUnusable(kStripUnsupported);
    // Tiles fill parts of rows: a row must be read back before the next
    // tile writes beside it.
    TAccessModeScope mode(job.bitmap, v.Tiled() ? iemReadWrite : iemWrite);
    // The mode scope lives until this return, so the bitmap's access mode is restored after
    // RowLoop returns or throws.
    return RowLoop(job, sink);
}

// per1 is the percentage per row: height 400 gives 0.25. Callers have already refused a height of
// 0 or less, so there is no division by zero.
void StartProgress(TProgressRec& progress, int64_t height) {
    progress.val = 0;
    progress.per1 = 100.0 / static_cast<double>(height);
    progress.lastPercent = -1;
}

}  // namespace

// Every size check runs before the stream is touched: the bitmap, and the mask if given, must
// match the page exactly. Only bad_alloc becomes a result; any other exception propagates.
TStripResult ReadTIFFPixels(const TTIFFPixelSource& source, TTIFFRowConverter& converter, TIEBitmap& bitmap,
                            TIEBitmap* mask, TProgressRec& progress, TIOParamsVals& params) {
    if (!source.stream || !source.values) return StripUnusable(kStripBadParameters);
    const TTIFFImageValues& v = *source.values;
    if (v.width <= 0 || v.height <= 0 || bitmap.Width() != v.width || bitmap.Height() != v.height ||
        (mask && (mask->Width() != v.width || mask->Height() != v.height)))
        return StripUnusable(kStripBadParameters);
    TTIFFPixelJob job(source, bitmap, mask, progress, params);
    // The stream size is cached once, for bounding block offsets and counts.
    job.streamSize = source.stream->Size();
    StartProgress(progress, v.height);
    try {
        return Dispatch(job, converter);
    } catch (const std::bad_alloc&) {
        return StripUnusable(kStripNoMemory);
    }
}

// Same checks as ReadTIFFPixels, plus the frame's plane layout must match PlanarConfiguration.
// Unlike ReadTIFFPixels, progress is reset only after every refusal has passed.
TStripResult ReadTIFFSamples(const TTIFFPixelSource& source, TIESampleFrame& frame, TProgressRec& progress,
                             TIOParamsVals& params) {
    if (!source.stream || !source.values) return StripUnusable(kStripBadParameters);
    const TTIFFImageValues& v = *source.values;
    if (v.width <= 0 || v.height <= 0 || frame.Width() != v.width || frame.Height() != v.height ||
        frame.Layout().separatePlanes != (v.planarConfig == 2))
        return StripUnusable(kStripBadParameters);
    TIEBitmap none;  // the row loops never touch the job's bitmap
    // The job needs a bitmap reference, so an empty bitmap is passed and a null mask.
    TTIFFPixelJob job(source, none, nullptr, progress, params);
    job.streamSize = source.stream->Size();
    if (v.compression == TTIFFCompressionCode::jpeg) return StripUnusable(kStripUnsupported);
    if (TStripResult refusal = RowLoopRefusal(job); !refusal.Whole()) return refusal;
    StartProgress(progress, v.height);
    // The file's byte order decides whether the sink swaps samples.
    TFrameSink sink(frame, v.littleEndian);
    try {
        return RowLoop(job, sink);
    } catch (const std::bad_alloc&) {
        return StripUnusable(kStripNoMemory);
    }
}
