#include "codecs/tiff/TIFFWriteStrips.h"

#include <algorithm>
#include <memory>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/PackBits.h"
#include "codecs/tiff/TIFFDeflate.h"
#include "codecs/tiff/TIFFPredictor.h"
#include "codecs/tiff/TIFFWriteRows.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEMemoryStream.h"
#include "platform/fs/TStream.h"

namespace {

constexpr int64_t kAutoStripBytes = 524288;

// Uncompressed rows, written as they come.
class TPlainStripWriter : public TIEStripWriter {
public:
    TPlainStripWriter(TStream& out, bool& failed) : out_(out), failed_(failed) {}
    void Write(const uint8_t* row, int64_t length) override {
        if (out_.Write(row, length) != length) failed_ = true;
    }
    void Close() override {}

private:
    TStream& out_;
    bool& failed_;
};

// The record's LZW routine behind the strip writer shape.
class TLzwRoutineStripWriter : public TIEStripWriter {
public:
    TLzwRoutineStripWriter(TStream& out, TTIFFLZWCompressFunc routine, bool& failed)
        : out_(out), routine_(routine), failed_(failed) {}
    ~TLzwRoutineStripWriter() override { state_.reset(); }
    void Write(const uint8_t* row, int64_t length) override {
        routine_(row, static_cast<int>(length), out_, state_, failed_);
    }
    void Close() override { routine_(nullptr, 0, out_, state_, failed_); }

private:
    TStream& out_;
    TTIFFLZWCompressFunc routine_;
    bool& failed_;
    std::unique_ptr<TIEStripWriter> state_;
};

// Group 3 one-dimensional rows, each after an EOL: other readers need it.
class TG3OneDStripWriter : public TIEStripWriter {
public:
    TG3OneDStripWriter(TStream& out, int width, int fillOrder, bool& failed)
        : out_(out), width_(width), fillOrder_(fillOrder), failed_(failed) {}
    void Write(const uint8_t* row, int64_t) override {
        EncodeFaxRow1DEol(row, width_, out_, fillOrder_, failed_, state_);
    }
    void Close() override { EncodeFaxRow1DEol(nullptr, width_, out_, fillOrder_, failed_, state_); }

private:
    TStream& out_;
    int width_;
    int fillOrder_;
    bool& failed_;
    TFaxEncoderState state_;
};

TFaxCoding FaxCoding(const TTIFFWriterContext& ctx) {
    if (ctx.compression == 2) return fcModifiedHuffman;
    if (ctx.compression == 4) return fcGroup4;
    return ctx.twoDimensional ? fcGroup3TwoD : fcGroup3OneD;
}

std::unique_ptr<TIEStripWriter> MakeStripWriter(TStream& out, const TTIFFWriterContext& ctx, bool& failed) {
    switch (ctx.compression) {
        case 5: return std::make_unique<TLzwRoutineStripWriter>(out, ctx.lzwCompress, failed);
        case 32773: return std::make_unique<TIEPackBitsStripWriter>(out, failed);
        case 8:
        case 32946:
            return std::make_unique<TIEDeflateStripWriter>(out, std::clamp(ctx.params.tiffDeflateLevel, 0, 2), failed);
        case 3:
            if (!ctx.twoDimensional)
                return std::make_unique<TG3OneDStripWriter>(out, ctx.bitmap->Width(), ctx.fillOrder, failed);
            [[fallthrough]];
        case 2:
        case 4:
            return std::make_unique<TIEFaxStripWriter>(out, FaxCoding(ctx), ctx.bitmap->Width(), ctx.fillOrder,
                                                       failed);
        default: return std::make_unique<TPlainStripWriter>(out, failed);
    }
}

bool PastOffsets(TStream& out, const TTIFFWriterContext& ctx) { return out.Position() > ctx.MaxOffset(); }

void RowStrips(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    const int height = ctx.bitmap->Height(), width = ctx.bitmap->Width();
    int rows = 0, strips = 0;
    TIFFStripShape(height, ctx.bitmap->RowLength(), ctx.params.tiffStripCount, ctx.compression, rows, strips);
    layout.rowsPerStrip = static_cast<uint32_t>(rows);
    TTIFFRowWriter converter(ctx);
    bool failed = false;
    progress.val = 0;
    progress.per1 = height > 0 ? 100.0 / height : 0;
    for (int s = 0; s < strips && !failed && !progress.Aborted(); ++s) {
        const int64_t start = out.Position();
        auto writer = MakeStripWriter(out, ctx, failed);
        const int last = std::min(height, (s + 1) * rows);
        for (int y = s * rows; y < last && !failed; ++y) {
            uint8_t* row = converter.Convert(y);
            if (ctx.predictor == 2)
                ApplyPredictor(row, width, false, ctx.BitsWritten(), ctx.SamplesWritten());
            writer->Write(row, converter.RowBytes());
            ++progress.val;
            progress.Report();
            if ((y & 63) == 63 && PastOffsets(out, ctx)) failed = true;
            if (progress.Aborted()) break;
        }
        if (failed || progress.Aborted()) break;
        writer->Close();
        const int64_t end = out.Position();
        if (failed || end > ctx.MaxOffset()) {
            failed = true;
            break;
        }
        layout.offsets.push_back(static_cast<uint64_t>(start));
        layout.byteCounts.push_back(static_cast<uint64_t>(end - start));
    }
    if (failed) progress.Abort();
}

// The record a block is encoded with: the page's colour space at the
// record's quality, or with the page's own tables and sampling.
void FillJpegRecord(const TTIFFWriterContext& ctx, TIOParamsVals& scratch) {
    scratch.jpegQuality = ctx.jpegQuality;
    scratch.jpegColorSpace = ctx.jpegColorSpace;
    if (ctx.jpegTables) scratch.jpegSourceTables = *ctx.jpegTables;
}

void JpegStrip(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    const int64_t start = out.Position();
    const TTIFFBlockRect whole{0, 0, ctx.bitmap->Width(), ctx.bitmap->Height()};
    if (!EncodeTIFFJpegBlock(out, ctx, whole, progress) || PastOffsets(out, ctx)) return progress.Abort();
    layout.rowsPerStrip = static_cast<uint32_t>(ctx.bitmap->Height());
    layout.offsets = {static_cast<uint64_t>(start)};
    layout.byteCounts = {static_cast<uint64_t>(out.Position() - start)};
}

// Old-style JPEG: the interchange stream whole, its strip from the first
// start-of-scan marker on.
void OldJpegStrip(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    TIEMemoryStream jpeg;
    const TTIFFBlockRect whole{0, 0, ctx.bitmap->Width(), ctx.bitmap->Height()};
    if (!EncodeTIFFJpegBlock(jpeg, ctx, whole, progress)) return progress.Abort();
    const uint8_t* bytes = jpeg.Memory();
    const int64_t size = jpeg.Size();
    int64_t sos = 0;
    while (sos + 1 < size && !(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA)) ++sos;
    if (sos + 1 >= size) return progress.Abort();
    const int64_t at = out.Position();
    if (out.Write(bytes, size) != size || PastOffsets(out, ctx)) return progress.Abort();
    layout.interchangeFormat = static_cast<uint64_t>(at);
    layout.interchangeLength = static_cast<uint64_t>(size);
    layout.rowsPerStrip = static_cast<uint32_t>(ctx.bitmap->Height());
    layout.offsets = {static_cast<uint64_t>(at + sos)};
    layout.byteCounts = {static_cast<uint64_t>(size - sos)};
}

}  // namespace

bool EncodeTIFFJpegBlock(TStream& out, TTIFFWriterContext& ctx, const TTIFFBlockRect& b, TProgressRec& progress) {
    const auto writeJpeg = IECodecEntryPoints().writeJpeg;
    if (!writeJpeg) return false;
    TIEBitmap& page = *ctx.bitmap;
    const bool ink = ctx.jpegColorSpace == jcCmyk;
    const bool whole = b.left == 0 && b.top == 0 && b.width == page.Width() && b.rows == page.Height();
    TIEBitmap* block = &page;
    std::unique_ptr<TIEBitmap> copy;
    if (!whole || ink) {
        copy = std::make_unique<TIEBitmap>();
        if (!copy->Allocate(b.width, b.rows, page.PixelFormat())) return false;
        page.CopyRect(*copy, b.left, b.top, b.width, b.rows, 0, 0);
        block = copy.get();
    }
    if (ink) {
        // TIFF stores the ink itself (0 is none), not the bitmap's inverted
        // samples; the JPEG writer takes CMYK samples as they are.
        if (block->PixelFormat() != ieCMYK) block->SetPixelFormat(ieCMYK);
        if (block->PixelFormat() != ieCMYK) return false;
        for (int y = 0; y < block->Height(); ++y) {
            uint8_t* row = block->GetRow(y);
            for (int64_t i = 0; i < int64_t{block->Width()} * 4; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
        }
    }
    TIOParamsVals scratch(ctx.params.owner);
    FillJpegRecord(ctx, scratch);
    bool aborting = false;
    TProgressRec jpegProgress = progress;
    jpegProgress.Aborting = &aborting;
    writeJpeg(out, *block, scratch, jpegProgress);
    return !aborting;
}

void TIFFStripShape(int height, int64_t bitmapRowLength, int requested, uint16_t compression, int& rowsPerStrip,
                    int& strips) {
    height = std::max(height, 1);
    int wanted = requested;
    if (compression == 7 || compression == 8 || compression == 32946)
        wanted = 1;
    else if (wanted <= 0)
        wanted = static_cast<int>(std::max<int64_t>(int64_t{height} * bitmapRowLength / kAutoStripBytes, 1));
    wanted = std::min(wanted, height);
    rowsPerStrip = height / wanted;
    strips = (height + rowsPerStrip - 1) / rowsPerStrip;
}

void WriteTIFFStrips(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    switch (ctx.compression) {
        case 6: return OldJpegStrip(out, ctx, progress, layout);
        case 7: return JpegStrip(out, ctx, progress, layout);
        default: return RowStrips(out, ctx, progress, layout);
    }
}
