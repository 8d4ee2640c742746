// Compression 7: every strip or tile is a JPEG datastream (abbreviated when
// the page has JPEGTables), decoded by the JPEG decode core into a bitmap of
// its own and copied into the page.
#include <algorithm>
#include <cstring>

#include "codecs/jpeg/JpegDecodeCore.h"
#include "codecs/tiff/TIFFJpegBlockHooks.h"
#include "codecs/tiff/TIFFPixelLoop.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"

namespace {

struct TJpegBlock {
    int64_t left, top, width, rows;
};

J_DCT_METHOD DctMethod(TIOJPEGDctMethod method) {
    return method == jdFast ? JDCT_IFAST : method == jdFloat ? JDCT_FLOAT : JDCT_ISLOW;
}

// Decodes one block into temp; false when the block is not whole.
bool DecodeJpegBlock(TTIFFPixelJob& job, const std::vector<uint8_t>& data, TStream* tables, bool single,
                     const TJpegBlock& b, TIEBitmap& temp, TIOJpegSourceTables* sourceTables) {
    TJpegDecodeRequest request;
    request.sourceTables = sourceTables;
    request.tables = tables;
    request.nativePixelFormat = job.params.nativePixelFormat;
    request.invertCmyk = true;
    request.keepStoredComponents = tables && job.values.photometric == TTIFFPhotometricCode::rgb;
    request.dctMethod = DctMethod(job.params.jpeg.jpegDctMethod);
    request.load.stopOnDamage = job.source.stopOnDamage;
    // A block that fails damages the page; the caller's flag stays for the
    // caller's own abort.
    bool stopped = false;
    TProgressRec progress;
    if (single) progress = job.progress;
    progress.Aborting = &stopped;
    TIEMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    if (tables) tables->SetPosition(0);
    TLoadResult result = TLoadResult::Failed("not decoded");
    try {
        result = DecodeJpegStream(stream, request, temp, progress);
    } catch (const std::exception&) {
        return false;
    }
    // A damaged block keeps its rows only when it delivered all of them.
    if (!result.Delivered(temp.Height(), request.load.stopOnDamage)) return false;
    if (request.keepStoredComponents && temp.PixelFormat() == ie24RGB) {
        for (int y = 0; y < temp.Height(); ++y) {
            uint8_t* p = temp.GetRow(y);
            for (int x = 0; x < temp.Width(); ++x, p += 3) std::swap(p[0], p[2]);
        }
    }
    if (temp.PixelFormat() != job.bitmap.PixelFormat()) temp.SetPixelFormat(job.bitmap.PixelFormat());
    temp.CopyRect(job.bitmap, 0, 0, static_cast<int>(b.width), static_cast<int>(b.rows), static_cast<int>(b.left),
                  static_cast<int>(b.top));
    return result.Loaded() && temp.Width() >= b.width && temp.Height() >= b.rows &&
           temp.PixelFormat() == job.bitmap.PixelFormat();
}

}  // namespace

TTIFFJpegBlockHooks& TIFFJpegBlockHooks() {
    thread_local TTIFFJpegBlockHooks hooks;
    return hooks;
}

TStripResult ReadTIFFJpegBlocks(TTIFFPixelJob& job) {
    const TTIFFImageValues& v = job.values;
    if (v.planarConfig == 2) return StripUnusable(kStripUnsupported);
    const bool tiled = v.Tiled(), single = v.tileIndex >= 0;
    const int64_t bw = tiled ? v.tileWidth : v.width, bh = tiled ? v.tileLength : TIFFRowsPerStrip(v);
    const int64_t across = tiled && !single ? (v.width + bw - 1) / bw : 1;
    const int64_t blocks = single ? 1 : tiled ? across * ((v.height + bh - 1) / bh) : TIFFStripCount(v);
    const bool stripArrays = !tiled || v.tileOffsets.empty();
    const TTIFFBlockTable table{stripArrays ? v.stripOffsets : v.tileOffsets,
                                stripArrays ? v.stripByteCounts : v.tileByteCounts};
    std::unique_ptr<TIEMemoryStream> tables;
    if (!v.jpegTables.empty())
        tables = std::make_unique<TIEMemoryStream>(v.jpegTables.data(), static_cast<int64_t>(v.jpegTables.size()));
    job.progress.per1 = 100.0 / static_cast<double>(blocks);
    std::vector<uint8_t> data;
    bool bandWhole = true;  // every block of the current row of tiles so far
    for (int64_t i = 0; i < blocks && job.GoOn(); ++i) {
        const int64_t index = single ? v.tileIndex : i;
        if (index >= static_cast<int64_t>(table.offsets.size())) {
            job.tally.Damage(kStripEndedEarly);
            break;
        }
        const TJpegBlock b{(i % across) * bw, (i / across) * bh, std::min(bw, v.width - (i % across) * bw),
                           std::min(bh, v.height - (i / across) * bh)};
        TIEBitmap temp;
        // The first block's tables and sampling stand for the page's.
        TIOJpegSourceTables* sourceTables = i == 0 ? &job.params.tiff.tiffJpegTables : nullptr;
        const bool read = ReadTIFFBlock(job, table, index, -1, data);
        if (read && !single && TIFFJpegBlockHooks().stored)
            TIFFJpegBlockHooks().stored(v.jpegTables, data, b.left, b.top);
        const bool whole = read && DecodeJpegBlock(job, data, tables.get(), blocks == 1, b, temp, sourceTables);
        // An abbreviated RGB block looks like YCbCr to the library.
        if (sourceTables && sourceTables->components > 0) sourceTables->space = job.params.tiff.tiffJpegColorSpace;
        if (!whole) job.tally.Damage(kStripBadCode);
        bandWhole = bandWhole && whole;
        if (i % across == across - 1) {  // the count is of image rows complete
            if (bandWhole) job.tally.RowDone(b.rows);
            bandWhole = true;
        }
        TIFFProgressStep(job);
    }
    return job.tally.Result();
}
