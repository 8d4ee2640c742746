#include "codecs/tiff/TIFFWriteLayoutChoice.h"

#include <algorithm>
#include <limits>

#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFWriteStrips.h"
#include "codecs/tiff/TIFFWriteTags.h"
#include "platform/fs/TStream.h"

using C = TTIFFCompressionCode;

namespace {

// Takes every byte and keeps only the position: the tag writers' dry run.
class TCountingSink : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t n) override {
        pos_ += n;
        size_ = std::max(size_, pos_);
        return n;
    }
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        pos_ = origin == soBeginning ? o : origin == soCurrent ? pos_ + o : size_ + o;
        return pos_;
    }
    int64_t Size() override { return size_; }

private:
    int64_t pos_ = 0;
    int64_t size_ = 0;
};

// Entries and small arrays the image layout adds besides the strip tables.
constexpr int64_t kLayoutEntriesBound = 4096;

}  // namespace

int64_t TIFFStripDataBound(const TTIFFStripBoundInputs& in) {
    const int64_t rowBytes = (in.width * in.bitsPerPixel + 7) / 8;
    const int64_t raw = rowBytes * in.height;
    const int64_t strips = std::max(in.strips, 1);
    const int64_t rows = in.rowsCoded > 0 ? in.rowsCoded : in.height;
    switch (in.compression) {
        case C::none: return raw;
        // A header byte per literal run of at most 128 bytes.
        case C::packBits: return raw + raw / 128 + 2 * rows;
        // At most one code of at most 12 bits per byte, with the clear codes
        // of a full table and the codes that end each strip.
        case C::lzw: return raw / 2 * 3 + raw / 500 + 16 * strips + 2;
        // Stored blocks at worst, and what a flush per row adds.
        case C::adobeDeflate:
        case C::deflate: return raw + raw / 100 + 16 * rows + 64 * strips;
        // No fax code spends more than 9 bits on a pixel; EOLs, fill and
        // the closing codes come per row and per strip.
        case C::ccittRle:
        case C::ccittT4:
        case C::ccittT6: return 2 * in.width * in.height + 16 * rows + 16 * strips;
        // Baseline JPEG of 8-bit samples: at most 26 bits per coefficient,
        // doubled for the stuffed zero bytes, over blocks padded to 32 pixels
        // (each strip's rows too), plus each block's tables and markers.
        case C::oldJpeg:
        case C::jpeg: {
            const int64_t samples = std::max(in.bitsPerPixel / 8, 1);
            return 8 * (in.width + 32) * (in.height + 32 * strips) * samples + 4096 * strips + (1 << 20);
        }
        // An unknown coding is written uncompressed by the reconciliation;
        // never bound it below the raw size.
        default: return 2 * raw + 16 * rows;
    }
}

bool TIFFNeedsBigTiff(int64_t start, int64_t pageBound) {
    if (start < 0 || pageBound < 0) return true;
    if (pageBound > std::numeric_limits<int64_t>::max() - start) return true;
    return start + pageBound > kTIFFMaxOffset;
}

int64_t TIFFPageBound(const TTIFFWriterContext& ctx) {
    const TTIFFBlockShape shape = TIFFBlockShape(ctx);
    const int64_t blocks = shape.Blocks();
    // Edge tiles are coded whole, padding included.
    TTIFFStripBoundInputs in;
    in.width = shape.tiled ? int64_t{shape.across} * shape.blockWidth : ctx.Width();
    in.height = shape.tiled ? int64_t{shape.down} * shape.blockRows : ctx.Height();
    in.bitsPerPixel = ctx.BitsWritten() * ctx.SamplesWritten();
    in.compression = ctx.compression;
    in.strips = static_cast<int>(std::min<int64_t>(blocks, INT32_MAX));
    in.rowsCoded = int64_t{shape.planes} * shape.across * in.height;
    // The tag writers into a sink, in the classic layout, which never takes
    // less room than the BigTIFF one for out-of-line data.
    bool aborting = false;
    TCountingSink sink;
    TIETIFFIFDWriter ifd(&aborting);
    AddDescriptionTags(ifd, sink, ctx.params, &aborting);
    AddPageTags(ifd, sink, ctx.params);
    AddEmbeddedBlocks(ifd, sink, ctx.params);
    AddColorMap(ifd, sink, ctx);
    const int64_t tags = sink.Size();
    // BigTIFF entries, with room for the layout entries, and two tables of
    // 8-byte strip offsets and counts.
    const int64_t directory = 16 + 20 * int64_t{ifd.EntryCount()} + kLayoutEntriesBound + 16 * blocks;
    return tags + TIFFStripDataBound(in) + directory;
}
