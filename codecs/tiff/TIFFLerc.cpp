/*
 * Codes LERC strips in both directions, with LercType mapping the layout's bits and sample format
 * to liblerc's type number for both sides. The reader first undoes an optional deflate or zstd
 * wrapping, checks the blob's reported type, size, band and mask counts against the layout, then
 * decodes. It either hands the samples on as they are, builds an 8-bit alpha sample from the
 * blob's mask, or sets masked floating-point samples to NaN. The writer codes the strip's whole
 * rows as one unmasked single-band blob at the layout's version, then wraps it as the layout asks.
 */
#include "codecs/tiff/TIFFLerc.h"

#include <Lerc_c_api.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "codecs/tiff/TIFFZstd.h"

namespace {

// liblerc's data types, by their numbers.
constexpr int kNoType = -1;
// Sample format 2 is signed and 3 is floating point; for example 16 unsigned bits give 3, while 8-
// or 16-bit reals and 64-bit integers have no type.
int LercType(int bits, int sampleFormat) {
    const bool sign = sampleFormat == 2, real = sampleFormat == 3;
    switch (bits) {
        case 8: return real ? kNoType : sign ? 0 : 1;
        case 16: return real ? kNoType : sign ? 2 : 3;
        case 32: return real ? 6 : sign ? 4 : 5;
        case 64: return real ? 7 : kNoType;
        default: return kNoType;
    }
}

// A zlib stream of unknown size, at most `bound` bytes.
TStripResult InflateBounded(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t bound) {
    // The sink stops accepting output past `bound`, which TooLong reports.
    TStripOutput sink(out, bound, false);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return StripUnusable(kStripNoMemory);
    z.next_in = const_cast<Bytef*>(input);
    // Input longer than UINT_MAX bytes is fed only up to that length.
    z.avail_in = static_cast<uInt>(std::min<int64_t>(count, UINT_MAX));
    int rc = Z_OK;
    while (rc == Z_OK && !sink.TooLong()) {
        z.next_out = sink.Window();
        z.avail_out = static_cast<uInt>(std::min<size_t>(sink.Room(), UINT_MAX));
        const uInt room = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        sink.Took(room - z.avail_out);
        // All input consumed with output room left means the stream was cut short; turning that
        // into Z_BUF_ERROR ends the loop and reports the strip as ended early.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_BUF_ERROR;
    }
    inflateEnd(&z);
    // Overrunning the bound wins over whatever inflate returned.
    if (sink.TooLong()) return sink.Finish(false, kStripTooLong);
    return sink.Finish(rc == Z_STREAM_END, rc == Z_BUF_ERROR ? kStripEndedEarly : rc == Z_MEM_ERROR ? kStripNoMemory : kStripBadCode);
}

// Every sample of each pixel the mask leaves out set to a quiet NaN.
void FillMaskedWithNaN(std::vector<uint8_t>& samples, const std::vector<uint8_t>& valid, unsigned depth, int bytes) {
    const float f = std::numeric_limits<float>::quiet_NaN();
    const double d = std::numeric_limits<double>::quiet_NaN();
    for (size_t p = 0; p < valid.size(); ++p) {
        if (valid[p]) continue;
        for (unsigned k = 0; k < depth; ++k) {
            // Samples are pixel-interleaved: with depth 3 and 4 bytes, pixel 2's sample 1 starts
            // at (2*3+1)*4 = 28.
            uint8_t* at = samples.data() + (p * depth + k) * static_cast<size_t>(bytes);
            // Only 4 and 8 bytes reach here, since the caller uses this for sample format 3, which
            // LercType allows at 32 or 64 bits alone.
            if (bytes == 4) std::memcpy(at, &f, 4);
            else std::memcpy(at, &d, 8);
        }
    }
}

}  // namespace

TIELercStripReader::TIELercStripReader(const uint8_t* input, int64_t count, const TLercLayout& layout)
    : TIEWholeStripReader(input, count, layout.RowBytes(), layout.rows), layout_(layout) {}

TStripResult TIELercStripReader::Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) {
    out.clear();
    const TLercLayout& l = layout_;
    const int type = LercType(l.bits, l.sampleFormat);
    if (type == kNoType || l.depth < 1 || l.pixels <= 0 || l.rows <= 0) return StripUnusable(kStripUnsupported);
    // A lossless blob is at most a little larger than its samples.
    std::vector<uint8_t> unwrapped;
    // For 1000 wanted bytes the unwrapped blob may take 2*1000 + 65536 = 67536 bytes.
    const int64_t bound = 2 * wanted + (int64_t{1} << 16);
    if (l.wrap != TLercWrap::none) {
        const TStripResult r = l.wrap == TLercWrap::deflate ? InflateBounded(input, count, unwrapped, bound)
                                                            : UnzstdStrip(input, count, unwrapped, bound, false);
        // A failed unwrap keeps its reason and drops any partial output.
        if (!r.Whole()) return StripUnusable(r.reason);
        input = unwrapped.data();
        count = static_cast<int64_t>(unwrapped.size());
    }
    // liblerc takes the blob size as an unsigned int.
    if (count <= 0 || count > UINT_MAX) return StripUnusable(kStripEndedEarly);
    const auto size = static_cast<unsigned int>(count);
    unsigned int info[11] = {};
    double range[3] = {};
    if (lerc_getBlobInfo(input, size, info, range, 11, 3) != 0) return StripUnusable(kStripBadCode);
    const unsigned int blobType = info[1], blobDepth = info[2], cols = info[3], rows = info[4], bands = info[5],
                       masks = info[8];
    const bool direct = blobDepth == static_cast<unsigned>(l.depth);
    // An 8-bit layout with one sample more than the blob, such as 4 against a 3-sample blob, takes
    // its last sample from the mask.
    const bool alphaFromMask = l.bits == 8 && l.depth >= 2 && blobDepth == static_cast<unsigned>(l.depth - 1);
    // Any mismatch with the layout, more than one band or more than one mask makes the strip bad
    // data.
    if (blobType != static_cast<unsigned>(type) || cols != l.pixels || rows != static_cast<unsigned>(l.rows) ||
        bands != 1 || masks > 1 || !(direct || alphaFromMask))
        return StripUnusable(kStripBadCode);
    const int64_t pixels = l.pixels * l.rows;
    const int bytes = l.bits / 8;
    std::vector<uint8_t> valid(static_cast<size_t>(pixels), 1);
    std::vector<uint8_t> data(static_cast<size_t>(pixels * blobDepth * bytes));
    // The mask is asked for only when the blob has one; otherwise every entry of valid stays 1.
    if (lerc_decode(input, size, masks ? 1 : 0, masks ? valid.data() : nullptr, static_cast<int>(blobDepth),
                    static_cast<int>(cols), static_cast<int>(rows), 1, blobType, data.data()) != 0)
        return StripUnusable(kStripBadCode);
    if (alphaFromMask) {
        out.resize(static_cast<size_t>(wanted));
        const size_t colours = blobDepth;
        for (int64_t p = 0; p < pixels; ++p) {
            // With 3 colours, pixel 2 reads from 6 and writes to 8, and its alpha lands at 11 as
            // 255 or 0.
            const size_t from = static_cast<size_t>(p) * colours, to = static_cast<size_t>(p) * (colours + 1);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), colours, out.begin() + static_cast<std::ptrdiff_t>(to));
            out[to + colours] = valid[static_cast<size_t>(p)] ? 255 : 0;
        }
    } else {
        out = std::move(data);
        // Floating-point samples left out of a blob's mask are the NaNs the
        // writer masked (libtiff codes them so): they come back as NaN.
        if (masks && l.sampleFormat == 3) FillMaskedWithNaN(out, valid, blobDepth, bytes);
    }
    // The result counts output bytes, which equal `wanted` on the alpha path and the decoded
    // sample bytes otherwise.
    return StripWhole(static_cast<int64_t>(out.size()));
}

TIELercStripWriter::TIELercStripWriter(TStream& out, const TLercLayout& layout, bool& aborting)
    : TIEWholeStripWriter(out, aborting), layout_(layout) {}

bool TIELercStripWriter::Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) {
    const TLercLayout& l = layout_;
    const int type = LercType(l.bits, l.sampleFormat);
    const int64_t rowBytes = l.RowBytes();
    if (type == kNoType || rowBytes <= 0 || l.pixels > INT_MAX) return false;
    // A trailing partial row is dropped: with 30-byte rows a 95-byte strip codes 3 rows (90
    // bytes).
    const int64_t rows = static_cast<int64_t>(strip.size()) / rowBytes;
    if (rows <= 0 || rows > INT_MAX) return false;
    std::vector<uint8_t> samples(strip.begin(), strip.begin() + rows * rowBytes);
    // A version outside 2 to 6 goes to liblerc as -1.
    const int version = l.version >= 2 && l.version <= 6 ? l.version : -1;
    unsigned int need = 0;
    // The size is computed first so the blob buffer holds exactly what the encoder may write; it
    // is then cut to `written`.
    if (lerc_computeCompressedSizeForVersion(samples.data(), version, static_cast<unsigned>(type), l.depth,
                                             static_cast<int>(l.pixels), static_cast<int>(rows), 1, 0, nullptr, 0,
                                             &need) != 0)
        return false;
    std::vector<uint8_t> blob(need);
    unsigned int written = 0;
    if (lerc_encodeForVersion(samples.data(), version, static_cast<unsigned>(type), l.depth, static_cast<int>(l.pixels),
                              static_cast<int>(rows), 1, 0, nullptr, 0, blob.data(), need, &written) != 0)
        return false;
    blob.resize(written);
    switch (l.wrap) {
        case TLercWrap::none: coded = std::move(blob); return true;
        case TLercWrap::zstd: return ZstdCompress(blob, 1, coded);
        case TLercWrap::deflate: {
            // compressBound gives deflate's worst case, and the result is trimmed to the length
            // compress2 reports.
            uLongf length = compressBound(static_cast<uLong>(blob.size()));
            coded.resize(length);
            if (compress2(coded.data(), &length, blob.data(), static_cast<uLong>(blob.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
                return false;
            coded.resize(length);
            return true;
        }
    }
    // Reached only for a wrap value outside the three handled ones.
    return false;
}
