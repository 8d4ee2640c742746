#include "codecs/tiff/TIFFWriter.h"

#include <array>
#include <vector>

#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFRelocate.h"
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

bool PutHeader(TStream& s, uint32_t firstIFD) {
    uint8_t h[8] = {'I', 'I', 42, 0};
    IEStoreLE32(h + 4, firstIFD);
    s.SetPosition(0);
    return Put(s, h, 8);
}

// Steps 3 to 17 of a page: the layout entries, the image data, the rest.
void AddImage(TIETIFFIFDWriter& ifd, TStream& s, TTIFFWriterContext& ctx, TProgressRec& progress, bool* aborting) {
    TIEBitmap& bmp = *ctx.bitmap;
    ifd.AddLong(TTIFFTag::imageWidth, static_cast<uint32_t>(bmp.Width()));
    ifd.AddLong(TTIFFTag::imageLength, static_cast<uint32_t>(bmp.Height()));
    const std::vector<uint16_t> bits(static_cast<size_t>(ctx.SamplesWritten()), static_cast<uint16_t>(ctx.BitsWritten()));
    ifd.AddShortArray(s, TTIFFTag::bitsPerSample, bits);
    ifd.AddShort(TTIFFTag::compression, ctx.compression);
    ifd.AddShort(TTIFFTag::photometricInterpretation, ctx.PhotometricCode());
    ifd.AddString(s, TTIFFTag::documentName, ctx.params.tiffDocumentName);
    if (ctx.Fax()) {
        ifd.AddShort(TTIFFTag::fillOrder, static_cast<uint16_t>(ctx.fillOrder));
        ifd.AddShort(TTIFFTag::planarConfiguration, IENum(TTIFFPlanarConfig::chunky));
        ifd.AddShort(TTIFFTag::cleanFaxData, 0);
    }
    TTIFFStripLayout layout;
    WriteTIFFStrips(s, ctx, progress, layout);
    if (progress.Aborted() || *aborting) return;
    ifd.AddLong(TTIFFTag::rowsPerStrip, layout.rowsPerStrip);
    ifd.AddLongArray(s, TTIFFTag::stripOffsets, layout.offsets);
    ifd.AddLongArray(s, TTIFFTag::stripByteCounts, layout.byteCounts);
    ifd.AddShort(TTIFFTag::samplesPerPixel, static_cast<uint16_t>(ctx.SamplesWritten()));
    if (ctx.alpha) ifd.AddShort(TTIFFTag::extraSamples, IENum(TTIFFExtraSample::associatedAlpha));
    if (ctx.predictor == 2) ifd.AddShort(TTIFFTag::predictor, IENum(TTIFFPredictor::horizontal));
    if (ctx.compression == 3 || ctx.compression == 4) {
        ifd.AddLong(TTIFFTag::t4Options, ctx.compression == 3 && ctx.twoDimensional ? 1 : 0);
        ifd.AddLong(TTIFFTag::t6Options, 0);
    }
    if (ctx.compression == 6) {
        ifd.AddShort(TTIFFTag::jpegProc, IENum(TTIFFJpegProc::baseline));
        ifd.AddLong(TTIFFTag::jpegInterchangeFormat, layout.interchangeFormat);
        ifd.AddLong(TTIFFTag::jpegInterchangeFormatLength, layout.interchangeLength);
    }
    if (ctx.photometric == twpYCbCr) {
        const uint16_t subsampling[2] = {2, 2};
        ifd.AddShortArray(s, TTIFFTag::yCbCrSubSampling, subsampling);
    }
    AddPageTags(ifd, s, ctx.params);
    AddEmbeddedBlocks(ifd, s, ctx.params);
    AddColorMap(ifd, s, ctx);
}

// Writes the page's data and entries from the stream's position on; gives
// the position of its directory, 0 on failure.
uint32_t WritePage(TStream& s, TIEBitmap& bitmap, TProgressRec& progress, TIOParamsVals& params, uint32_t next) {
    TTIFFWriterContext ctx(params);
    if (bitmap.IsEmpty() || !ReconcileTIFFWrite(bitmap, ctx)) {
        progress.Abort();
        return 0;
    }
    bool aborting = false;
    TIETIFFIFDWriter ifd(&aborting);
    AddDescriptionTags(ifd, s, params, &aborting);
    AddImage(ifd, s, ctx, progress, &aborting);
    if (aborting || progress.Aborted()) return progress.Abort(), 0;
    const int64_t at = ifd.WriteIFD(s, next);
    if (aborting || s.Position() > kTIFFMaxOffset) return progress.Abort(), 0;
    return static_cast<uint32_t>(at);
}

int WriteNewFile(TStream& s, TIEBitmap& bitmap, TProgressRec& progress, TIOParamsVals& params) {
    const uint8_t placeholder[8] = {};
    if (!Put(s, placeholder, 8)) return progress.Abort(), 0;
    const uint32_t ifd = WritePage(s, bitmap, progress, params, 0);
    if (!ifd) return 0;
    const int64_t end = s.Position();
    if (!PutHeader(s, ifd)) return progress.Abort(), 0;
    s.SetPosition(end);
    return 1;
}

// Where the new page goes: the link (header or next-directory field) whose
// position and value were chosen, and the number of pages after writing.
struct TInsertPoint {
    int64_t linkAt = 4;
    uint32_t oldValue = 0;
    int pages = 1;
};

bool FindInsertPoint(TStream& s, int index, TInsertPoint& point) {
    uint8_t head[8];
    s.SetPosition(0);
    if (s.Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I') return false;
    const int64_t size = s.Size();
    int64_t linkAt = 4;
    uint32_t value = IELoadLE32(head + 4);
    bool chosen = false;
    for (int i = 0;; ++i) {
        if (i == index || (value == 0 && i < index && !chosen)) {
            point.linkAt = linkAt;
            point.oldValue = value;
            chosen = true;
        }
        uint8_t count[2];
        // A link out of the stream, or a chain longer than the file could hold, ends it.
        if (value == 0 || value < 8 || value + 2 > size || i > size / 14) {
            point.pages = i + 1;
            if (!chosen) point.linkAt = linkAt, point.oldValue = value;
            return true;
        }
        s.SetPosition(value);
        if (s.Read(count, 2) != 2) return false;
        linkAt = int64_t{value} + 2 + 12 * int64_t{IELoadLE16(count)};
        uint8_t next[4];
        s.SetPosition(linkAt);
        if (s.Read(next, 4) != 4) next[0] = next[1] = next[2] = next[3] = 0;
        value = IELoadLE32(next);
    }
}

int AppendPage(TStream& s, TIEBitmap& bitmap, TProgressRec& progress, TIOParamsVals& params) {
    TInsertPoint point;
    if (!FindInsertPoint(s, params.tiffImageIndex, point)) return progress.Abort(), 0;
    s.Seek(0, soEnd);
    const uint32_t ifd = WritePage(s, bitmap, progress, params, point.oldValue);
    if (!ifd) return 0;
    const int64_t end = s.Position();
    uint8_t link[4];
    IEStoreLE32(link, ifd);
    s.SetPosition(point.linkAt);
    if (!Put(s, link, 4)) return progress.Abort(), 0;
    s.SetPosition(end);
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
    if (!PutHeader(s, 8)) aborting = true;
    ifd.WriteIFD(s);
    RelocateIFD(s, data, dataAt, 8, &aborting);
    s.SetPosition(dataAt);
    if (!Put(s, data.Memory(), data.Size())) aborting = true;
    if (aborting) progress.Abort();
    return aborting ? 0 : 1;
}

}  // namespace

int WriteTIFF(TStream& stream, TIEBitmap* bitmap, const TTIFFWriteOptions& options, TProgressRec& progress,
              TIOParamsVals& params) {
    TFromHeaderStream s(stream);
    if (!bitmap) return WriteTagsOnly(s, progress, params);
    if (options.append) return AppendPage(s, *bitmap, progress, params);
    return WriteNewFile(s, *bitmap, progress, params);
}
