#include "codecs/tiff/TIFFWriteStrips.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/PackBits.h"
#include "codecs/tiff/TIFFDeflate.h"
#include "codecs/tiff/TIFFJbig.h"
#include "codecs/tiff/TIFFLerc.h"
#include "codecs/tiff/TIFFLzma.h"
#include "codecs/tiff/TIFFWebp.h"
#include "codecs/tiff/TIFFZstd.h"
#include "codecs/tiff/TIFFJpegBlockHooks.h"
#include "codecs/tiff/TIFFPredictor.h"
#include "codecs/tiff/TIFFWriteRows.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEMemoryStream.h"
#include "platform/fs/TStream.h"

using C = TTIFFCompressionCode;

namespace {

constexpr int64_t kAutoStripBytes = 524288;
// A usual tile side's upper end.
constexpr int64_t kMostTileSide = 8192;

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
    if (ctx.compression == TTIFFCompressionCode::ccittRle) return fcModifiedHuffman;
    if (ctx.compression == TTIFFCompressionCode::ccittT6) return fcGroup4;
    return ctx.twoDimensional ? fcGroup3TwoD : fcGroup3OneD;
}

// A LERC block of the page's samples, wrapped as the page's were.
TLercLayout LercLayout(const TTIFFWriterContext& ctx, int width) {
    TLercLayout l;
    l.pixels = width;
    l.depth = ctx.Planar() == 2 ? 1 : ctx.SamplesWritten();
    l.bits = ctx.BitsWritten();
    // A frame's samples keep their kind; a bitmap's are unsigned.
    if (ctx.frame) {
        const TIESampleKind kind = ctx.frame->Layout().kind;
        l.sampleFormat = kind == TIESampleKind::ieeeFloat ? 3 : kind == TIESampleKind::signedInt ? 2 : 1;
    }
    const int wrap = ctx.params.tiff.tiffLercAdditional;
    l.wrap = wrap == 1 ? TLercWrap::deflate : wrap == 2 ? TLercWrap::zstd : TLercWrap::none;
    l.version = ctx.params.tiff.tiffLercVersion;
    return l;
}

// A block's codec; fax rows are coded at the block's width.
std::unique_ptr<TIEStripWriter> MakeStripWriter(TStream& out, const TTIFFWriterContext& ctx, int width,
                                                bool& failed) {
    const int effort = std::clamp(ctx.params.tiff.tiffDeflateLevel, 0, 2);
    switch (ctx.compression) {
        case C::lzma: return std::make_unique<TIELzmaStripWriter>(out, effort, failed);
        case C::zstd: return std::make_unique<TIEZstdStripWriter>(out, effort, failed);
        case C::webp:
            return std::make_unique<TIEWebpStripWriter>(out, width, ctx.SamplesWritten(), ctx.params.tiff.tiffWebpLossless,
                                                        ctx.params.tiff.tiffWebpQuality, failed);
        case C::jbig: return std::make_unique<TIEJbigStripWriter>(out, width, failed);
        case C::lerc: return std::make_unique<TIELercStripWriter>(out, LercLayout(ctx, width), failed);
        case C::lzw: return std::make_unique<TLzwRoutineStripWriter>(out, ctx.lzwCompress, failed);
        case C::packBits: return std::make_unique<TIEPackBitsStripWriter>(out, failed);
        case C::adobeDeflate:
        case C::deflate:
            return std::make_unique<TIEDeflateStripWriter>(out, effort, failed);
        case C::ccittT4:
            if (!ctx.twoDimensional) return std::make_unique<TG3OneDStripWriter>(out, width, ctx.fillOrder, failed);
            [[fallthrough]];
        case C::ccittRle:
        case C::ccittT6: return std::make_unique<TIEFaxStripWriter>(out, FaxCoding(ctx), width, ctx.fillOrder, failed);
        default: return std::make_unique<TPlainStripWriter>(out, failed);
    }
}

bool PastOffsets(TStream& out, const TTIFFWriterContext& ctx) { return out.Position() > ctx.MaxOffset(); }

// One block: `rows` rows of `width` pixels from (left, top), all samples or
// only sample `plane`. Rows and columns past the image are padding.
struct TTIFFBlock {
    int plane, left, top, width, rows;
};

// The rows of blocks as stored, before the predictor and the compression.
// A tile takes part of each row, so the rows of a band of tiles are
// converted once and kept while its tiles are coded.
class TBlockRows {
public:
    TBlockRows(const TTIFFWriterContext& ctx, const TTIFFBlockShape& shape)
        : converter_(ctx), frame_(ctx.frame), height_(ctx.Height()), width_(ctx.Width()), bits_(ctx.BitsWritten()),
          samples_(ctx.SamplesWritten()), planes_(shape.planes), bandRows_(shape.tiled ? shape.blockRows : 0) {
        const int pieceSamples = planes_ > 1 ? 1 : samples_;
        piece_.resize(static_cast<size_t>((int64_t{shape.blockWidth} * pieceSamples * bits_ + 7) / 8));
        if (bandRows_ > 0 && !frame_) band_.resize(static_cast<size_t>(converter_.RowBytes() * bandRows_));
    }

    int64_t PieceBytes() const { return static_cast<int64_t>(piece_.size()); }

    // Row y of the block; valid until the next call.
    uint8_t* Piece(const TTIFFBlock& b, int y) {
        if (y >= height_) {
            std::fill(piece_.begin(), piece_.end(), uint8_t{0});
            return piece_.data();
        }
        const int visible = std::min(b.width, width_ - b.left);
        if (visible < b.width) std::fill(piece_.begin(), piece_.end(), uint8_t{0});
        if (frame_) return FramePiece(b, y, visible);
        const uint8_t* row = Row(y);
        if (planes_ > 1) {
            const int bytes = bits_ / 8;  // planes are only made of 8 and 16-bit samples
            for (int x = 0; x < visible; ++x)
                std::memcpy(&piece_[static_cast<size_t>(x) * bytes],
                            row + (static_cast<int64_t>(b.left + x) * samples_ + b.plane) * bytes, bytes);
            return piece_.data();
        }
        // Blocks start on a byte: tiles are a multiple of 16 pixels wide.
        const int64_t pixelBits = int64_t{samples_} * bits_, bits = visible * pixelBits;
        std::memcpy(piece_.data(), row + b.left * pixelBits / 8, static_cast<size_t>((bits + 7) / 8));
        if (bits % 8) piece_[static_cast<size_t>(bits / 8)] &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
        return piece_.data();
    }

private:
    // A frame holds its rows as stored, one plane each when separate.
    uint8_t* FramePiece(const TTIFFBlock& b, int y, int visible) {
        const int64_t pixelBits = int64_t{planes_ > 1 ? 1 : samples_} * bits_, bits = visible * pixelBits;
        const uint8_t* row = frame_->Row(planes_ > 1 ? b.plane : 0, y);
        std::memcpy(piece_.data(), row + b.left * pixelBits / 8, static_cast<size_t>((bits + 7) / 8));
        if (bits % 8) piece_[static_cast<size_t>(bits / 8)] &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
        return piece_.data();
    }

    const uint8_t* Row(int y) {
        if (bandRows_ == 0) return converter_.Convert(y);
        const int top = y - y % bandRows_;
        if (top != bandTop_) {
            const int64_t length = converter_.RowBytes();
            for (int k = 0; k < bandRows_ && top + k < height_; ++k)
                std::memcpy(&band_[static_cast<size_t>(k * length)], converter_.Convert(top + k),
                            static_cast<size_t>(length));
            bandTop_ = top;
        }
        return &band_[static_cast<size_t>((y - top) * converter_.RowBytes())];
    }

    TTIFFRowWriter converter_;
    const TIESampleFrame* frame_;
    int height_, width_, bits_, samples_, planes_;
    int bandRows_;  // 0: rows are converted as asked
    int bandTop_ = -1;
    std::vector<uint8_t> band_;
    std::vector<uint8_t> piece_;
};

// Codes one block with the page's row codec from the stream's position.
// False when a write failed or the data passed what the offsets reach.
bool EncodeRowBlock(TStream& out, TTIFFWriterContext& ctx, const TTIFFBlock& b, TBlockRows& rows,
                    TProgressRec& progress) {
    bool failed = false;
    auto writer = MakeStripWriter(out, ctx, b.width, failed);
    const bool separate = ctx.Planar() == 2;
    for (int k = 0; k < b.rows && !failed; ++k) {
        uint8_t* row = rows.Piece(b, b.top + k);
        if (ctx.predictor == 2)
            ApplyPredictor(row, b.width, separate, ctx.BitsWritten(), separate ? 1 : ctx.SamplesWritten());
        else if (ctx.predictor == 3)
            ApplyFloatPredictor(row, b.width, separate, ctx.BitsWritten(), separate ? 1 : ctx.SamplesWritten());
        writer->Write(row, rows.PieceBytes());
        ++progress.val;
        progress.Report();
        if ((k & 63) == 63 && PastOffsets(out, ctx)) failed = true;
        if (progress.Aborted()) return false;
    }
    if (failed) return false;
    writer->Close();
    return !failed && !PastOffsets(out, ctx);
}

// Codes every block in the order they are numbered, recording where each
// landed; `encode` codes one block from the stream's position.
template <typename TEncode>
void EachBlock(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout,
               TEncode&& encode) {
    const TTIFFBlockShape& shape = layout.shape;
    const int height = ctx.Height();
    layout.rowsPerStrip = static_cast<uint32_t>(shape.blockRows);
    for (int p = 0; p < shape.planes; ++p)
        for (int d = 0; d < shape.down; ++d)
            for (int a = 0; a < shape.across; ++a) {
                const int top = d * shape.blockRows;
                // The last strip holds only the rows left; tiles are whole.
                const TTIFFBlock b{p, a * shape.blockWidth, top, shape.blockWidth,
                                   shape.tiled ? shape.blockRows : std::min(shape.blockRows, height - top)};
                const int64_t start = out.Position();
                if (!encode(b)) return progress.Abort();
                layout.offsets.push_back(static_cast<uint64_t>(start));
                layout.byteCounts.push_back(static_cast<uint64_t>(out.Position() - start));
            }
}

void RowBlocks(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    const TTIFFBlockShape& shape = layout.shape;
    TBlockRows rows(ctx, shape);
    const int64_t rowsCoded = int64_t{shape.planes} * shape.across *
                              (shape.tiled ? int64_t{shape.down} * shape.blockRows : ctx.Height());
    progress.val = 0;
    progress.per1 = rowsCoded > 0 ? 100.0 / static_cast<double>(rowsCoded) : 0;
    EachBlock(out, ctx, progress, layout,
              [&](const TTIFFBlock& b) { return EncodeRowBlock(out, ctx, b, rows, progress); });
}

// The record a block is encoded with: the page's colour space at the
// record's quality, or with the page's own tables and sampling.
void FillJpegRecord(const TTIFFWriterContext& ctx, TIOParamsVals& scratch) {
    scratch.jpeg.jpegQuality = ctx.jpegQuality;
    scratch.jpeg.jpegColorSpace = ctx.jpegColorSpace;
    if (ctx.jpegTables) scratch.jpeg.jpegSourceTables = *ctx.jpegTables;
}

// A JPEG datastream cut into its quantisation and Huffman table segments
// and the rest; false when its header is not laid out as markers.
bool SplitJpegTables(const uint8_t* bytes, int64_t size, std::vector<uint8_t>& tables, std::vector<uint8_t>& rest) {
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    tables.clear();
    rest.assign(bytes, bytes + 2);
    int64_t at = 2;
    while (at + 4 <= size && bytes[at] == 0xFF) {
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xDA) {
            rest.insert(rest.end(), bytes + at, bytes + size);
            return true;
        }
        const int64_t end = at + 2 + (int64_t{bytes[at + 2]} << 8 | bytes[at + 3]);
        if (end > size) return false;
        auto& into = marker == 0xDB || marker == 0xC4 ? tables : rest;
        into.insert(into.end(), bytes + at, bytes + end);
        at = end;
    }
    return false;
}

// Each strip or tile a JPEG datastream of the block's size. The tables all
// blocks share go once into JPEGTables and the blocks are abbreviated; a
// block with other tables keeps its own. A page in one block is coded
// straight to the stream, complete, not held in memory. The progress
// counts blocks.
void JpegBlocks(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    const int64_t blocks = layout.shape.Blocks();
    if (blocks == 1) {
        EachBlock(out, ctx, progress, layout, [&](const TTIFFBlock& b) {
            return EncodeTIFFJpegBlock(out, ctx, TTIFFBlockRect{b.left, b.top, b.width, b.rows}, progress) &&
                   !PastOffsets(out, ctx);
        });
        return;
    }
    progress.val = 0;
    progress.per1 = 100.0 / static_cast<double>(blocks);
    std::vector<uint8_t> shared, tables, rest;
    TIEMemoryStream jpeg;
    EachBlock(out, ctx, progress, layout, [&](const TTIFFBlock& b) {
        TProgressRec quiet = progress;
        quiet.fOnProgress = nullptr;
        jpeg.Clear();
        if (!EncodeTIFFJpegBlock(jpeg, ctx, TTIFFBlockRect{b.left, b.top, b.width, b.rows}, quiet)) return false;
        const uint8_t* bytes = jpeg.Memory();
        int64_t size = jpeg.Size();
        if (SplitJpegTables(bytes, size, tables, rest) && !tables.empty()) {
            if (shared.empty()) shared = tables;
            if (tables == shared) bytes = rest.data(), size = static_cast<int64_t>(rest.size());
        }
        if (out.Write(bytes, size) != size) return false;
        ++progress.val;
        progress.Report();
        return !PastOffsets(out, ctx) && !progress.Aborted();
    });
    if (shared.empty()) return;
    layout.jpegTables = {0xFF, 0xD8};
    layout.jpegTables.insert(layout.jpegTables.end(), shared.begin(), shared.end());
    layout.jpegTables.insert(layout.jpegTables.end(), {0xFF, 0xD9});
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

// An edge tile past the page: its last column and row repeated over the
// padding, which readers crop, so the blocks there code no false edge.
void ReplicateEdges(TIEBitmap& block, int visibleWidth, int visibleRows) {
    const int bits = block.BitsPerPixel();
    if (bits % 8 != 0) return;
    const size_t pixel = static_cast<size_t>(bits / 8);
    for (int y = 0; y < block.Height(); ++y) {
        uint8_t* row = block.GetRow(y);
        if (y >= visibleRows)
            std::memcpy(row, block.GetRow(visibleRows - 1), pixel * static_cast<size_t>(visibleWidth));
        for (int x = visibleWidth; x < block.Width(); ++x)
            std::memcpy(row + pixel * static_cast<size_t>(x), row + pixel * static_cast<size_t>(visibleWidth - 1),
                        pixel);
    }
}

}  // namespace

bool EncodeTIFFJpegBlock(TStream& out, TTIFFWriterContext& ctx, const TTIFFBlockRect& b, TProgressRec& progress) {
    if (TIFFJpegBlockHooks().encoded) return TIFFJpegBlockHooks().encoded(out, b.left, b.top, b.width, b.rows);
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
        const int visibleWidth = std::min(b.width, page.Width() - b.left);
        const int visibleRows = std::min(b.rows, page.Height() - b.top);
        if (visibleWidth <= 0 || visibleRows <= 0) return false;
        page.CopyRect(*copy, b.left, b.top, visibleWidth, visibleRows, 0, 0);
        ReplicateEdges(*copy, visibleWidth, visibleRows);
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

void TIFFStripShape(int height, int64_t bitmapRowLength, int requested, TTIFFCompressionCode compression, int& rowsPerStrip,
                    int& strips) {
    height = std::max(height, 1);
    int wanted = requested;
    if (compression == TTIFFCompressionCode::jpeg || IsDeflate(compression))
        wanted = 1;
    else if (wanted <= 0)
        wanted = static_cast<int>(std::max<int64_t>(int64_t{height} * bitmapRowLength / kAutoStripBytes, 1));
    wanted = std::min(wanted, height);
    rowsPerStrip = height / wanted;
    strips = (height + rowsPerStrip - 1) / rowsPerStrip;
}

namespace {

// The JPEG blocks' MCU in pixels: the largest sampling factors of the tables
// kept, else the YCbCr subsampling; other colour spaces are not subsampled.
void JpegMcu(const TTIFFWriterContext& ctx, int& across, int& down) {
    int h = 1, v = 1;
    if (ctx.jpegTables) {
        for (int c = 0; c < ctx.jpegTables->components && c < 4; ++c) {
            h = std::max<int>(h, ctx.jpegTables->h[c]);
            v = std::max<int>(v, ctx.jpegTables->v[c]);
        }
    } else if (ctx.jpegColorSpace == jcYCbCr) {
        h = ctx.yCbCrSampling[0], v = ctx.yCbCrSampling[1];
    }
    across = 8 * std::clamp(h, 1, 4);
    down = 8 * std::clamp(v, 1, 4);
}

int64_t RoundUp(int64_t n, int64_t step) { return (n + step - 1) / step * step; }

}  // namespace

TTIFFBlockShape TIFFBlockShape(const TTIFFWriterContext& ctx) {
    const TIOParamsVals& p = ctx.params;
    const int width = std::max(ctx.Width(), 1), height = std::max(ctx.Height(), 1);
    // Old-style JPEG is one interchange stream; JPEG of today's kind is cut
    // on its MCU grid.
    const bool oldJpeg = ctx.compression == C::oldJpeg, jpeg = ctx.compression == C::jpeg;
    int mcuAcross = 1, mcuDown = 1;
    if (jpeg) JpegMcu(ctx, mcuAcross, mcuDown);
    TTIFFBlockShape shape;
    shape.planes = ctx.Planar() == 2 ? ctx.SamplesWritten() : 1;
    shape.blockWidth = width;
    if (!oldJpeg && p.tiff.tiffTileWidth > 0 && p.tiff.tiffTileLength > 0) {
        // Tile sides are multiples of 16 (and of a JPEG MCU), and no larger
        // than the image needs beyond a usual tile.
        const auto side = [](int64_t n, int64_t image, int64_t mcu) {
            const int64_t step = std::max<int64_t>(16, mcu);
            return static_cast<int>(std::min(RoundUp(n, step), std::max(kMostTileSide, RoundUp(image, step))));
        };
        shape.tiled = true;
        shape.blockWidth = side(p.tiff.tiffTileWidth, width, mcuAcross);
        shape.blockRows = side(p.tiff.tiffTileLength, height, mcuDown);
        shape.across = (width + shape.blockWidth - 1) / shape.blockWidth;
        shape.down = (height + shape.blockRows - 1) / shape.blockRows;
        return shape;
    }
    // libtiff reads a JBIG page only as one image, in one strip.
    if (ctx.compression == C::jbig) {
        shape.blockRows = height;
        shape.down = 1;
        return shape;
    }
    int strips = 1;
    if (oldJpeg || p.tiff.tiffStripCount != 0 || p.tiff.tiffRowsPerStrip <= 0) {
        TIFFStripShape(height, ctx.HeldRowBytes(), p.tiff.tiffStripCount, ctx.compression, shape.blockRows, strips);
    } else {
        // The page's rows per strip, counted from the new first row. A JPEG
        // strip holds whole MCU rows, as readers of subsampled data expect
        // (libtiff refuses to write others); rows off that grid are rounded
        // up to it, the nearest strips that hold the page's.
        shape.blockRows = std::min(p.tiff.tiffRowsPerStrip, height);
        if (jpeg && shape.blockRows < height)
            shape.blockRows = static_cast<int>(std::min<int64_t>(RoundUp(shape.blockRows, mcuDown), height));
        strips = (height + shape.blockRows - 1) / shape.blockRows;
    }
    shape.down = strips;
    return shape;
}

void WriteTIFFStrips(TStream& out, TTIFFWriterContext& ctx, TProgressRec& progress, TTIFFStripLayout& layout) {
    layout.shape = TIFFBlockShape(ctx);
    switch (ctx.compression) {
        case C::oldJpeg: return OldJpegStrip(out, ctx, progress, layout);
        case C::jpeg: return JpegBlocks(out, ctx, progress, layout);
        default: return RowBlocks(out, ctx, progress, layout);
    }
}
