// Old-style JPEG (Compression 6): strips that continue one interchange
// datastream, each made decodable on its own by putting the stream's header
// (and, after the first strip, the first strip's opening segment) before it;
// or, without strip byte counts, the whole interchange stream at once.
#include <algorithm>
#include <cstring>

#include "codecs/jpeg/JpegDecodeCore.h"
#include "codecs/tiff/TIFFPixelLoop.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/TStream.h"

namespace {

// The length of the JPEG datastream at the stream's position, up to and
// including its EOI marker, or up to the stream's end when it has none.
int64_t MeasureJpegData(TStream& s) {
    const int64_t start = s.Position();
    int64_t length = 0;
    uint8_t b = 0;
    auto next = [&]() {
        if (s.Read(&b, 1) != 1) return false;
        ++length;
        return true;
    };
    while (next()) {
        if (b != 0xFF || !next()) continue;
        if (b == 0xD9) break;
        const bool hasLength = (b >= 0xC0 && b <= 0xCF) || (b >= 0xDA && b <= 0xFE);
        if (!hasLength) continue;
        uint8_t l[2];
        const int64_t got = s.Read(l, 2);
        length += std::max<int64_t>(got, 0);
        if (got != 2) break;
        const int64_t skip = ((l[0] << 8) | l[1]) - 2;
        if (skip > 0) {
            const int64_t here = s.Position(), end = std::min(here + skip, s.Size());
            s.SetPosition(end);
            length += end - here;
        }
    }
    s.SetPosition(start);
    return length;
}

// At most `count` bytes at `offset` of the stream, cut at its end.
std::vector<uint8_t> ReadAt(TTIFFPixelJob& job, uint64_t offset, uint64_t count) {
    const std::vector<uint64_t> offsets{offset}, counts{count};
    std::vector<uint8_t> out;
    if (count > 0 && !ReadTIFFBlock(job, {offsets, counts}, 0, -1, out)) out.clear();
    return out;
}

// What the datastream holds describes the page better than its tags: some
// scanners wrote no SamplesPerPixel, and a write must know the components.
// A stream whose header could not be read says three-component YCbCr.
void TakeStreamLayout(const TJpegStreamLayout& layout, TIOParamsVals& params) {
    static constexpr struct {
        J_COLOR_SPACE space;
        TIOJPEGColorSpace record;
        int samples;
    } kLayouts[] = {{JCS_GRAYSCALE, jcGray, 1}, {JCS_RGB, jcRgb, 3}, {JCS_YCbCr, jcYCbCr, 3},
                    {JCS_CMYK, jcCmyk, 4},      {JCS_YCCK, jcYcck, 4}};
    params.samplesPerPixel = 3;
    params.tiff.tiffJpegColorSpace = jcYCbCr;
    for (const auto& l : kLayouts)
        if (l.space == layout.space) {
            params.samplesPerPixel = l.samples;
            params.tiff.tiffJpegColorSpace = l.record;
        }
}

TJpegDecodeRequest StripRequest(const TTIFFPixelJob& job, int rows) {
    TJpegDecodeRequest r;
    r.maxLines = rows;
    r.load.stopOnDamage = job.source.stopOnDamage;
    return r;
}

// A decode ended by its data: the stream's own failure, not the caller's.
TLoadResult DecodeStrip(TStream& stream, const TJpegDecodeRequest& request, TIEBitmap& bitmap,
                        TProgressRec& progress, TJpegStreamLayout& layout) {
    try {
        return DecodeJpegStream(stream, request, bitmap, progress, &layout);
    } catch (const std::exception& e) {
        return TLoadResult::Failed(e.what());
    }
}

TStripResult ReadStrips(TTIFFPixelJob& job) {
    const TTIFFImageValues& v = job.values;
    if (!job.bitmap.Allocate(static_cast<int>(v.width), static_cast<int>(v.height), ie24RGB))
        return StripUnusable(kStripNoMemory);
    const int64_t rps = TIFFRowsPerStrip(v), strips = TIFFStripCount(v);
    const TTIFFBlockTable table{v.stripOffsets, v.stripByteCounts};
    const std::vector<uint8_t> header = ReadAt(job, v.jpegInterchangeFormat, v.jpegInterchangeFormatLength);
    std::vector<uint8_t> first, data;
    if (!ReadTIFFBlock(job, table, 0, -1, first)) first.clear();
    // The first strip's opening segment, which later strips lack.
    const size_t lead = first.size() >= 4 ? std::min<size_t>(((first[2] << 8) | first[3]) + 2u, first.size()) : 0;
    job.progress.per1 = 100.0 / static_cast<double>(strips);
    for (int64_t s = 0; s < strips && job.GoOn(); ++s) {
        if (!ReadTIFFBlock(job, table, s, -1, data)) {
            job.tally.Damage(kStripEndedEarly);
            continue;
        }
        std::vector<uint8_t> joined(header);
        if (s > 0) joined.insert(joined.end(), first.begin(), first.begin() + static_cast<std::ptrdiff_t>(lead));
        joined.insert(joined.end(), data.begin(), data.end());
        TIEMemoryStream stream(joined.data(), static_cast<int64_t>(joined.size()));
        TIEBitmap temp;
        bool stopped = false;
        TProgressRec progress;
        if (strips == 1) progress = job.progress;
        progress.Aborting = &stopped;
        const int want = static_cast<int>(std::min(rps, v.height - s * rps));
        TJpegDecodeRequest request = StripRequest(job, static_cast<int>(rps));
        if (s == 0) request.sourceTables = &job.params.tiff.tiffJpegTables;
        TJpegStreamLayout layout;
        const TLoadResult result = DecodeStrip(stream, request, temp, progress, layout);
        const int rows = static_cast<int>(result.rows);
        // A strip that gave more than half its rows keeps them, damaged;
        // one that gave less fails the page.
        const bool ended = !result.Loaded() && rows < static_cast<int>(rps);
        if (ended && rows * 2 <= rps) {
            job.progress.Abort();
            return StripDamaged(0, kStripBadCode);
        }
        if (!result.Loaded() || rows < want) job.tally.Damage(kStripBadCode);
        if (s == 0) TakeStreamLayout(layout, job.params);
        if (temp.PixelFormat() != ie24RGB && !temp.IsEmpty()) temp.SetPixelFormat(ie24RGB);
        temp.CopyRect(job.bitmap, 0, 0, temp.Width(), std::min(rows, want), 0, static_cast<int>(s * rps));
        for (int k = 0; k < std::min(rows, want); ++k) job.tally.RowDone();
        TIFFProgressStep(job);
    }
    return job.tally.Result();
}

TStripResult ReadInterchangeStream(TTIFFPixelJob& job) {
    const TTIFFImageValues& v = job.values;
    uint64_t at = v.jpegInterchangeFormat;
    if (at == 0 && !v.stripOffsets.empty()) at = v.stripOffsets[0];
    const std::vector<uint64_t> offsets{at}, none;
    std::vector<uint8_t> data;
    if (!ReadTIFFBlock(job, {offsets, none}, 0, 0, data)) return StripUnusable(kStripEndedEarly);
    TStream& s = *job.source.stream;
    s.SetPosition(job.source.base + static_cast<int64_t>(at));
    const int64_t length = MeasureJpegData(s);
    if (!ReadTIFFBlock(job, {offsets, none}, 0, length, data)) return StripUnusable(kStripEndedEarly);
    TIEMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    TJpegDecodeRequest request = StripRequest(job, -1);
    request.sourceTables = &job.params.tiff.tiffJpegTables;
    TJpegStreamLayout layout;
    const TLoadResult result = DecodeStrip(stream, request, job.bitmap, job.progress, layout);
    const int rows = static_cast<int>(result.rows);
    if (!result.Delivered(job.bitmap.Height(), request.load.stopOnDamage)) job.progress.Abort();
    if (job.progress.Aborted() || rows <= 0) return StripUnusable(kStripBadCode);
    TakeStreamLayout(layout, job.params);
    for (int k = 0; k < rows; ++k) job.tally.RowDone();
    if (!result.Loaded() || rows < v.height || job.bitmap.Width() < v.width) job.tally.Damage(kStripBadCode);
    return job.tally.Result();
}

}  // namespace

TStripResult ReadTIFFOldJpeg(const TTIFFPixelSource& source, TIEBitmap& bitmap, TProgressRec& progress,
                             TIOParamsVals& params) {
    if (!source.stream || !source.values) return StripUnusable(kStripUnsupported);
    const TTIFFImageValues& v = *source.values;
    if (v.width <= 0 || v.height <= 0 || v.width > INT32_MAX || v.height > INT32_MAX)
        return StripUnusable(kStripBadParameters);
    TTIFFPixelJob job(source, bitmap, nullptr, progress, params);
    job.streamSize = source.stream->Size();
    progress.val = 0;
    progress.lastPercent = -1;
    try {
        return v.stripByteCounts.empty() ? ReadInterchangeStream(job) : ReadStrips(job);
    } catch (const std::bad_alloc&) {
        return StripUnusable(kStripNoMemory);
    }
}
