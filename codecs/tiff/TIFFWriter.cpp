#include "codecs/tiff/TIFFWriter.h"

#include <array>
#include <utility>
#include <vector>

#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFRelocate.h"
#include "codecs/tiff/TIFFWriteLayoutChoice.h"
#include "codecs/tiff/TIFFWriteReconcile.h"
#include "codecs/tiff/TIFFWriteStrips.h"
#include "codecs/tiff/TIFFWriteTags.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/TStream.h"

namespace {

// The caller's stream seen from the TIFF header's position, so that stream
// positions are file offsets.
class TFromHeaderStream : public TStream {
public:
    explicit TFromHeaderStream(TStream& s) : s_(s), base_(s.Position()) {}
    int64_t Read(void* b, int64_t n) override { return s_.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override { return s_.Write(b, n); }
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        return s_.Seek(origin == soBeginning ? o + base_ : o, origin) - base_;
    }
    int64_t Size() override { return s_.Size() - base_; }

private:
    TStream& s_;
    int64_t base_;
};

bool Put(TStream& s, const void* data, int64_t n) { return s.Write(data, n) == n; }

// "II" 42 and a 32-bit first offset, or "II" 43, offset size 8, 0 and a
// 64-bit first offset.
int64_t HeaderSize(bool bigTiff) { return bigTiff ? 16 : 8; }

bool PutHeader(TStream& s, uint64_t firstIFD, bool bigTiff) {
    uint8_t h[16] = {'I', 'I', 42, 0};
    if (bigTiff) {
        h[2] = 43;
        h[4] = 8;
        IEStoreLE64(h + 8, firstIFD);
    } else {
        IEStoreLE32(h + 4, static_cast<uint32_t>(firstIFD));
    }
    s.SetPosition(0);
    return Put(s, h, HeaderSize(bigTiff));
}

// A page's entries after the header: the layout, the image data, the rest.
void AddImage(TIETIFFIFDWriter& ifd, TStream& s, TTIFFWriterContext& ctx, TProgressRec& progress, bool* aborting) {
    ifd.AddLong(TTIFFTag::imageWidth, static_cast<uint32_t>(ctx.Width()));
    ifd.AddLong(TTIFFTag::imageLength, static_cast<uint32_t>(ctx.Height()));
    const std::vector<uint16_t> bits(static_cast<size_t>(ctx.SamplesWritten()), static_cast<uint16_t>(ctx.BitsWritten()));
    ifd.AddShortArray(s, TTIFFTag::bitsPerSample, bits);
    ifd.AddShort(TTIFFTag::compression, IENum(ctx.compression));
    ifd.AddShort(TTIFFTag::photometricInterpretation, IENum(ctx.PhotometricCode()));
    ifd.AddString(s, TTIFFTag::documentName, ctx.params.tiff.tiffDocumentName);
    AddDataFormTags(ifd, s, ctx);
    TTIFFStripLayout layout;
    WriteTIFFStrips(s, ctx, progress, layout);
    if (progress.Aborted() || *aborting) return;
    if (layout.shape.tiled) {
        ifd.AddLong(TTIFFTag::tileWidth, static_cast<uint32_t>(layout.shape.blockWidth));
        ifd.AddLong(TTIFFTag::tileLength, static_cast<uint32_t>(layout.shape.blockRows));
        ifd.AddOffsetArray(s, TTIFFTag::tileOffsets, layout.offsets);
        ifd.AddOffsetArray(s, TTIFFTag::tileByteCounts, layout.byteCounts);
    } else {
        ifd.AddLong(TTIFFTag::rowsPerStrip, layout.rowsPerStrip);
        ifd.AddOffsetArray(s, TTIFFTag::stripOffsets, layout.offsets);
        ifd.AddOffsetArray(s, TTIFFTag::stripByteCounts, layout.byteCounts);
    }
    ifd.AddShort(TTIFFTag::samplesPerPixel, static_cast<uint16_t>(ctx.SamplesWritten()));
    if (ctx.alpha) ifd.AddShort(TTIFFTag::extraSamples, ctx.extraSample);
    if (ctx.frame && !ctx.params.tiff.tiffExtraSamples.empty())
        ifd.AddShortArray(s, TTIFFTag::extraSamples, ctx.params.tiff.tiffExtraSamples);
    if (ctx.predictor != 1) ifd.AddShort(TTIFFTag::predictor, static_cast<uint16_t>(ctx.predictor));
    // Each fax coding has its own options tag; the other one is unknown to readers.
    if (ctx.compression == TTIFFCompressionCode::ccittT4)
        ifd.AddLong(TTIFFTag::t4Options, ctx.twoDimensional ? IENum(TTIFFT4Option::twoDimensional) : 0);
    if (ctx.compression == TTIFFCompressionCode::ccittT6) ifd.AddLong(TTIFFTag::t6Options, 0);
    if (ctx.compression == TTIFFCompressionCode::oldJpeg) {
        ifd.AddShort(TTIFFTag::jpegProc, IENum(TTIFFJpegProc::baseline));
        ifd.AddOffset(TTIFFTag::jpegInterchangeFormat, layout.interchangeFormat);
        ifd.AddOffset(TTIFFTag::jpegInterchangeFormatLength, layout.interchangeLength);
    }
    if (!layout.jpegTables.empty()) ifd.AddByteArray(s, TTIFFTag::jpegTables, layout.jpegTables, ttUNDEFINED);
    if (ctx.photometric == TTIFFPhotometricCode::yCbCr) {
        ifd.AddShortArray(s, TTIFFTag::yCbCrSubSampling, ctx.yCbCrSampling);
    }
    AddPageTags(ifd, s, ctx.params);
    AddEmbeddedBlocks(ifd, s, ctx.params);
    AddColorMap(ifd, s, ctx);
}

// What a page is written from: a bitmap, or a frame of its own samples.
struct TPageSource {
    TIEBitmap* bitmap = nullptr;
    const TIESampleFrame* frame = nullptr;
};

// The record reconciled with the page; false (and the abort flag) when
// the page cannot be written.
bool PreparePage(const TPageSource& page, TTIFFWriterContext& ctx, TProgressRec& progress) {
    const bool ready = page.frame ? !page.frame->IsEmpty() && ReconcileTIFFFrameWrite(*page.frame, ctx)
                                  : !page.bitmap->IsEmpty() && ReconcileTIFFWrite(*page.bitmap, ctx);
    if (!ready) {
        progress.Abort();
        return false;
    }
    return true;
}

// Writes the page's data and entries from the stream's position on, in the
// context's layout; gives the position of its directory, 0 on failure.
uint64_t WritePage(TStream& s, TTIFFWriterContext& ctx, TProgressRec& progress, uint64_t next) {
    bool aborting = false;
    TIETIFFIFDWriter ifd(&aborting, ctx.bigTiff);
    AddDescriptionTags(ifd, s, ctx.params, &aborting);
    AddImage(ifd, s, ctx, progress, &aborting);
    if (aborting || progress.Aborted()) return progress.Abort(), 0;
    if (const int subs = ctx.params.tiff.tiffSubIFDCount; subs > 0) {
        // Empty until each image is appended (AppendSubImage).
        const std::vector<uint8_t> empty(static_cast<size_t>(subs) * (ctx.bigTiff ? 8 : 4), 0);
        ifd.AddRaw(s, TTIFFTag::subIFDs, ctx.bigTiff ? ttIFD8 : ttIFD, static_cast<uint64_t>(subs), empty);
    }
    const int64_t at = ifd.WriteIFD(s, next);
    if (aborting || s.Position() > ctx.MaxOffset()) return progress.Abort(), 0;
    ctx.params.tiff.tiffBigTiff = ctx.bigTiff;
    return static_cast<uint64_t>(at);
}

// BigTIFF when the page was read from one, or when a classic file might not
// reach all of it.
int WriteNewFile(TStream& s, const TPageSource& page, TProgressRec& progress, TIOParamsVals& params) {
    TTIFFWriterContext ctx(params);
    if (!PreparePage(page, ctx, progress)) return 0;
    ctx.bigTiff = params.tiff.tiffBigTiff || TIFFNeedsBigTiff(HeaderSize(false), TIFFPageBound(ctx));
    const uint8_t placeholder[16] = {};
    if (!Put(s, placeholder, HeaderSize(ctx.bigTiff))) return progress.Abort(), 0;
    const uint64_t ifd = WritePage(s, ctx, progress, 0);
    if (!ifd) return 0;
    const int64_t end = s.Position();
    if (!PutHeader(s, ifd, ctx.bigTiff)) return progress.Abort(), 0;
    s.SetPosition(end);
    return 1;
}

// Where the new page goes: the link (header or next-directory field) whose
// position and value were chosen, the file's layout, and the number of
// pages after writing.
struct TInsertPoint {
    bool bigTiff = false;
    int64_t linkAt = 4;
    uint64_t oldValue = 0;
    int pages = 1;
};

// The layout of a little-endian header and the position of its first link;
// false for anything else.
bool ReadAppendHeader(TStream& s, TInsertPoint& point) {
    uint8_t head[16];
    s.SetPosition(0);
    if (s.Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I') return false;
    const uint16_t version = IELoadLE16(head + 2);
    if (version == IENum(TTIFFVersion::classic)) {
        point.linkAt = 4;
        return true;
    }
    if (version != IENum(TTIFFVersion::bigTiff) || IELoadLE16(head + 4) != 8 || IELoadLE16(head + 6) != 0) return false;
    point.bigTiff = true;
    point.linkAt = 8;
    return true;
}

bool FindInsertPoint(TStream& s, int index, TInsertPoint& point) {
    if (!ReadAppendHeader(s, point)) return false;
    const bool big = point.bigTiff;
    const int64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, linkSize = big ? 8 : 4;
    const int64_t size = s.Size();
    const auto readLink = [&](int64_t at) {
        uint8_t bytes[8] = {};
        s.SetPosition(at);
        if (s.Read(bytes, linkSize) != linkSize) return uint64_t{0};
        return big ? IELoadLE64(bytes) : uint64_t{IELoadLE32(bytes)};
    };
    int64_t linkAt = point.linkAt;
    uint64_t value = readLink(linkAt);
    bool chosen = false;
    for (int i = 0;; ++i) {
        if (i == index || (value == 0 && i < index && !chosen)) {
            point.linkAt = linkAt;
            point.oldValue = value;
            chosen = true;
        }
        // A link out of the stream, or a chain longer than the file could hold, ends it.
        if (value == 0 || value < 8 || value > static_cast<uint64_t>(size) - countSize ||
            i > size / (countSize + entrySize)) {
            point.pages = i + 1;
            if (!chosen) point.linkAt = linkAt, point.oldValue = value;
            return true;
        }
        uint8_t count[8] = {};
        s.SetPosition(static_cast<int64_t>(value));
        if (s.Read(count, countSize) != countSize) return false;
        const uint64_t entries = big ? IELoadLE64(count) : IELoadLE16(count);
        if (entries > static_cast<uint64_t>(size) / entrySize) return false;
        linkAt = static_cast<int64_t>(value) + countSize + entrySize * static_cast<int64_t>(entries);
        value = readLink(linkAt);
    }
}

// The end the last append left, when the page goes there and the link
// still holds 0.
bool KnownChainEnd(TStream& s, const TTIFFChainEnd* end, int index, TInsertPoint& point) {
    if (!end || end->linkAt <= 0 || index < end->pages || !ReadAppendHeader(s, point)) return false;
    uint8_t link[8] = {};
    const int64_t linkSize = point.bigTiff ? 8 : 4;
    s.SetPosition(end->linkAt);
    if (s.Read(link, linkSize) != linkSize || IELoadLE64(link) != 0) return false;
    point.linkAt = end->linkAt;
    point.oldValue = 0;
    point.pages = end->pages + 1;
    return true;
}

// Where entry `index` of the SubIFDs of the directory at `ifd` is stored,
// and its size (4 or 8); position 0 when the directory has no such entry.
std::pair<int64_t, int> SubIFDSlot(TStream& s, uint64_t ifd, bool big, int index) {
    const int64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, valueSize = big ? 8 : 4;
    const uint64_t size = static_cast<uint64_t>(s.Size());
    uint8_t bytes[20] = {};
    if (ifd < 8 || ifd > size - static_cast<uint64_t>(countSize)) return {0, 0};
    s.SetPosition(static_cast<int64_t>(ifd));
    if (s.Read(bytes, countSize) != countSize) return {0, 0};
    const uint64_t entries = big ? IELoadLE64(bytes) : IELoadLE16(bytes);
    if (entries > size / static_cast<uint64_t>(entrySize)) return {0, 0};
    for (uint64_t i = 0; i < entries; ++i) {
        const int64_t at = static_cast<int64_t>(ifd) + countSize + entrySize * static_cast<int64_t>(i);
        s.SetPosition(at);
        if (s.Read(bytes, entrySize) != entrySize) return {0, 0};
        if (IELoadLE16(bytes) != IENum(TTIFFTag::subIFDs)) continue;
        const uint16_t type = IELoadLE16(bytes + 2);
        const uint64_t count = big ? IELoadLE64(bytes + 4) : IELoadLE32(bytes + 4);
        const int64_t elementSize = (type == ttIFD8 || type == ttLONG8) ? 8 : (type == ttIFD || type == ttLONG) ? 4 : 0;
        if (elementSize == 0 || static_cast<uint64_t>(index) >= count) return {0, 0};
        const int width = static_cast<int>(elementSize);
        const int64_t valueAt = at + (big ? 12 : 8);
        if (count * static_cast<uint64_t>(elementSize) <= static_cast<uint64_t>(valueSize))
            return {valueAt + index * elementSize, width};
        const uint64_t data = big ? IELoadLE64(bytes + 12) : IELoadLE32(bytes + 8);
        return {static_cast<int64_t>(data) + index * elementSize, width};
    }
    return {0, 0};
}

// An image hung off a page already written: its directory goes at the end,
// linked from nowhere but the page's SubIFDs entry.
int AppendSubImage(TStream& s, const TPageSource& page, TProgressRec& progress, TIOParamsVals& params) {
    TInsertPoint point;
    const int owner = params.tiffImageIndex();
    if (!FindInsertPoint(s, owner, point) || point.pages <= owner || point.oldValue == 0) return progress.Abort(), 0;
    const auto [slot, slotSize] = SubIFDSlot(s, point.oldValue, point.bigTiff, params.tiff.tiffSubIndex);
    if (slot == 0) return progress.Abort(), 0;
    TTIFFWriterContext ctx(params);
    if (!PreparePage(page, ctx, progress)) return 0;
    const int64_t end = s.Seek(0, soEnd);
    ctx.bigTiff = point.bigTiff;
    if (!ctx.bigTiff && TIFFNeedsBigTiff(end, TIFFPageBound(ctx))) return progress.Abort(), 0;
    const uint64_t ifd = WritePage(s, ctx, progress, 0);
    if (!ifd) return 0;
    const int64_t after = s.Position();
    if (slotSize == 4 && ifd > 0xFFFFFFFFu) return progress.Abort(), 0;
    uint8_t link[8];
    IEStoreLE64(link, ifd);
    s.SetPosition(slot);
    if (!Put(s, link, slotSize)) return progress.Abort(), 0;
    s.SetPosition(after);
    return point.pages;
}

// The page goes in the file's own layout: a classic file that might not
// reach the whole page is refused, never turned into a mixed chain.
int AppendPage(TStream& s, const TPageSource& page, TProgressRec& progress, TIOParamsVals& params,
               TTIFFChainEnd* chainEnd) {
    TInsertPoint point;
    if (!KnownChainEnd(s, chainEnd, params.tiffImageIndex(), point) && !FindInsertPoint(s, params.tiffImageIndex(), point))
        return progress.Abort(), 0;
    if (chainEnd) *chainEnd = {};
    TTIFFWriterContext ctx(params);
    if (!PreparePage(page, ctx, progress)) return 0;
    const int64_t end = s.Seek(0, soEnd);
    ctx.bigTiff = point.bigTiff;
    if (!ctx.bigTiff && TIFFNeedsBigTiff(end, TIFFPageBound(ctx))) return progress.Abort(), 0;
    const uint64_t ifd = WritePage(s, ctx, progress, point.oldValue);
    if (!ifd) return 0;
    const int64_t after = s.Position();
    const int linkSize = point.bigTiff ? 8 : 4;
    uint8_t link[8];
    IEStoreLE64(link, ifd);
    s.SetPosition(point.linkAt);
    if (!Put(s, link, linkSize)) return progress.Abort(), 0;
    s.SetPosition(after);
    // The directory ends with its next offset: the chain's new end when the
    // page went last.
    if (chainEnd && point.oldValue == 0) *chainEnd = {after - linkSize, point.pages};
    return point.pages;
}

// Header, directory, then the tag data, which was written to a memory
// stream and is moved behind the directory.
int WriteTagsOnly(TStream& s, TProgressRec& progress, TIOParamsVals& params) {
    bool aborting = false;
    TIEMemoryStream data;
    TIETIFFIFDWriter ifd(&aborting);
    AddDescriptionTags(ifd, data, params, &aborting);
    const int64_t ifdSize = 2 + 12 * int64_t{ifd.EntryCount()} + 4;
    const int64_t dataAt = 8 + ifdSize;
    if (!PutHeader(s, 8, false)) aborting = true;
    ifd.WriteIFD(s);
    RelocateIFD(s, data, dataAt, 8, &aborting);
    s.SetPosition(dataAt);
    if (!Put(s, data.Memory(), data.Size())) aborting = true;
    if (aborting) progress.Abort();
    return aborting ? 0 : 1;
}

// A new file, a page appended to the chain, or an image hung off a page.
int WritePageFrom(TStream& s, const TPageSource& page, const TTIFFWriteOptions& options, TProgressRec& progress,
                  TIOParamsVals& params) {
    if (options.append && params.tiff.tiffSubIndex >= 0) return AppendSubImage(s, page, progress, params);
    if (options.append) return AppendPage(s, page, progress, params, options.chainEnd);
    return WriteNewFile(s, page, progress, params);
}

}  // namespace

int WriteTIFF(TStream& stream, TIEBitmap* bitmap, const TTIFFWriteOptions& options, TProgressRec& progress,
              TIOParamsVals& params) {
    TFromHeaderStream s(stream);
    if (!bitmap) return WriteTagsOnly(s, progress, params);
    return WritePageFrom(s, TPageSource{bitmap, nullptr}, options, progress, params);
}

int WriteTIFFFrame(TStream& stream, const TIESampleFrame& frame, const TTIFFWriteOptions& options,
                   TProgressRec& progress, TIOParamsVals& params) {
    TFromHeaderStream s(stream);
    return WritePageFrom(s, TPageSource{nullptr, &frame}, options, progress, params);
}
