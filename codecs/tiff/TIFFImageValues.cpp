/*
 * Reads one page's storage layout from the directory the reader holds into a TTIFFImageValues,
 * starting from the struct's defaults. Bits per sample are read first, because the colour map's
 * size depends on them. Single-value tags then go through a table of tag, absent value and storing
 * function, and the four offset and byte-count arrays through member pointers. Derived values
 * follow: rows per strip, image or tile size, strip tags used as tile tags, subsampling, extra
 * samples, LERC parameters and colour map. Last comes the bilevel photometric correction, which
 * needs compression and photometric already stored.
 */
#include "codecs/tiff/TIFFImageValues.h"

#include <algorithm>
#include <cstddef>

#include "codecs/tiff/TIETIFFIFDReader.h"

namespace {

using V = TTIFFImageValues;

// One-value tags: the tag, its value when absent, where it goes.
struct TScalarTag {
    TTIFFTag tag;
    int64_t absent;
    void (*store)(V&, int64_t);
};

// The store functions normalise as they go. A fill order or planar configuration other than 2
// becomes 1, and predictor, sample format and JPEG proc keep only their low 16 bits. An absent
// tile size stays -1, so the page reads as stripped.
constexpr TScalarTag kScalarTags[] = {
    {TTIFFTag::compression, IENum(TTIFFCompressionCode::none), [](V& v, int64_t x) { v.compression = TTIFFCompressionCode(x); }},
    {TTIFFTag::photometricInterpretation, IENum(TTIFFPhotometricCode::rgb), [](V& v, int64_t x) { v.photometric = TTIFFPhotometricCode(x); }},
    {TTIFFTag::fillOrder, 1, [](V& v, int64_t x) { v.fillOrder = x == 2 ? 2 : 1; }},
    {TTIFFTag::orientation, 1, [](V& v, int64_t x) { v.orientation = static_cast<int>(x); }},
    {TTIFFTag::samplesPerPixel, 1, [](V& v, int64_t x) { v.samplesPerPixel = static_cast<int>(std::clamp<int64_t>(x, 0, 0xFFFF)); }},
    {TTIFFTag::planarConfiguration, 1, [](V& v, int64_t x) { v.planarConfig = x == 2 ? 2 : 1; }},
    {TTIFFTag::t4Options, 0, [](V& v, int64_t x) { v.t4Options = static_cast<uint32_t>(x); }},
    {TTIFFTag::t6Options, 0, [](V& v, int64_t x) { v.t6Options = static_cast<uint32_t>(x); }},
    {TTIFFTag::predictor, 1, [](V& v, int64_t x) { v.predictor = static_cast<int>(x & 0xFFFF); }},
    {TTIFFTag::tileWidth, -1, [](V& v, int64_t x) { v.tileWidth = x; }},
    {TTIFFTag::tileLength, -1, [](V& v, int64_t x) { v.tileLength = x; }},
    {TTIFFTag::sampleFormat, 1, [](V& v, int64_t x) { v.sampleFormat = static_cast<int>(x & 0xFFFF); }},
    {TTIFFTag::jpegProc, 0, [](V& v, int64_t x) { v.jpegProc = static_cast<int>(x & 0xFFFF); }},
    {TTIFFTag::jpegInterchangeFormat, 0, [](V& v, int64_t x) { v.jpegInterchangeFormat = static_cast<uint64_t>(x); }},
    {TTIFFTag::jpegInterchangeFormatLength, 0,
     [](V& v, int64_t x) { v.jpegInterchangeFormatLength = static_cast<uint64_t>(x); }},
};

// Offset and byte-count arrays; empty when absent.
struct TArrayTag {
    TTIFFTag tag;
    // A member pointer, so one loop fills all four arrays.
    std::vector<uint64_t> V::*field;
};

constexpr TArrayTag kArrayTags[] = {
    {TTIFFTag::stripOffsets, &V::stripOffsets},
    {TTIFFTag::stripByteCounts, &V::stripByteCounts},
    {TTIFFTag::tileOffsets, &V::tileOffsets},
    {TTIFFTag::tileByteCounts, &V::tileByteCounts},
};

constexpr size_t kMaxExtraSamples = 10;
// A RowsPerStrip at or above this counts as the whole image.
constexpr int64_t kNoRowsPerStrip = 0xFFFFFFFF;  // "every row", as some writers say it

// Every BitsPerSample value must be the same; false otherwise.
bool FetchBits(TIETIFFIFDReader& ifd, V& v) {
    // An empty array falls back to the single value, which is 1 when the tag is absent.
    const std::vector<int64_t> bits = ifd.GetIntegerArray(TTIFFTag::bitsPerSample);
    if (bits.empty()) {
        v.bitsPerSample = static_cast<int>(std::clamp<int64_t>(ifd.GetInteger(TTIFFTag::bitsPerSample, 1), 0, 0xFFFF));
        return true;
    }
    // Mixed widths such as {8, 8, 16} fail the whole fetch.
    if (std::any_of(bits.begin(), bits.end(), [&](int64_t b) { return b != bits[0]; })) return false;
    v.bitsPerSample = static_cast<int>(std::clamp<int64_t>(bits[0], 0, 0xFFFF));
    return true;
}

// RowsPerStrip of 0, of all ones, or beyond the image means one strip.
int64_t RowsPerStrip(TIETIFFIFDReader& ifd, int64_t imageLength) {
    const int64_t rows = ifd.GetInteger(TTIFFTag::rowsPerStrip, imageLength);
    // With ImageLength 100, rows of 0 or 300 give 100 and rows of 16 stay 16; an image of length 0
    // still gets 1 row per strip.
    if (rows <= 0 || rows >= kNoRowsPerStrip || rows > imageLength) return std::max<int64_t>(imageLength, 1);
    return rows;
}

// All reds, all greens, all blues, as B, G, R entries. Values that all fit
// in a byte are taken as they are (some writers store 8-bit maps), otherwise
// each value's high byte.
std::vector<uint8_t> ColorMapEntries(TIETIFFIFDReader& ifd, int bits) {
    const std::vector<int64_t> map = ifd.GetIntegerArray(TTIFFTag::colorMap);
    if (map.empty() || bits <= 0) return {};
    // The entry count is 2^bits, capped at 2^16. The map holds n reds, then n greens, then n
    // blues.
    const size_t n = size_t(1) << std::min(bits, 16);
    // A single value of 256 or more makes every value be read by its high byte, so 0xFF00 becomes
    // 0xFF.
    const bool lowBytes = std::all_of(map.begin(), map.end(), [](int64_t x) { return x < 256; });
    const auto at = [&](size_t i) -> uint8_t {
        // In a map shorter than 3n, the missing values read as 0.
        if (i >= map.size()) return 0;
        return static_cast<uint8_t>(lowBytes ? map[i] : map[i] >> 8);
    };
    std::vector<uint8_t> entries(3 * n);
    for (size_t i = 0; i < n; ++i) {
        // With bits 2, n = 4, so entry 1 takes blue from map[9], green from map[5] and red from
        // map[1].
        entries[3 * i] = at(2 * n + i);
        entries[3 * i + 1] = at(n + i);
        entries[3 * i + 2] = at(i);
    }
    return entries;
}

std::vector<uint64_t> Unsigned(const std::vector<int64_t>& in) { return {in.begin(), in.end()}; }

}  // namespace

bool FetchTIFFImageValues(TIETIFFIFDReader& ifd, int tileIndex, TTIFFImageValues& v) {
    // The reset keeps an earlier page's values from carrying over.
    v = TTIFFImageValues{};
    v.littleEndian = ifd.littleEndian;
    // A BitsPerSample mismatch returns before any other tag is read.
    if (!FetchBits(ifd, v)) return false;
    for (const TScalarTag& t : kScalarTags) t.store(v, ifd.GetInteger(t.tag, t.absent));
    for (const TArrayTag& t : kArrayTags) v.*t.field = Unsigned(ifd.GetIntegerArray(t.tag));

    const int64_t imageLength = ifd.GetInteger(TTIFFTag::imageLength, 0);
    v.rowsPerStrip = RowsPerStrip(ifd, imageLength);
    // Any negative index means the whole image.
    v.tileIndex = tileIndex < 0 ? -1 : tileIndex;
    if (v.tileIndex < 0) {
        v.width = ifd.GetInteger(TTIFFTag::imageWidth, 0);
        v.height = imageLength;
    } else {
        // A single tile takes the tile's size, with a negative size clamped to 0.
        v.width = std::max<int64_t>(v.tileWidth, 0);
        v.height = std::max<int64_t>(v.tileLength, 0);
    }
    // Tiles some writers list under the strip tags.
    if (v.Tiled() && v.tileOffsets.empty() && !v.stripOffsets.empty()) {
        // This happens only for a tiled page with no tile offsets but with strip offsets; the byte
        // counts are copied along with the offsets.
        v.tileOffsets = v.stripOffsets;
        v.tileByteCounts = v.stripByteCounts;
    }

    for (int k = 0; k < 2; ++k) {
        // Subsampling is read per index with a default of 2, and a stored 0 is taken as 2, so (2,
        // 0) becomes (2, 2).
        const int64_t s = ifd.GetInteger(TTIFFTag::yCbCrSubSampling, 2, static_cast<uint64_t>(k));
        v.ycbcrSubsampling[k] = s == 0 ? 2 : static_cast<int>(s & 0xFFFF);
    }
    std::vector<int64_t> extra = ifd.GetIntegerArray(TTIFFTag::extraSamples);
    // Truncating before the copy keeps at most kMaxExtraSamples values.
    extra.resize(std::min(extra.size(), kMaxExtraSamples));
    for (int64_t e : extra) v.extraSamples.push_back(static_cast<uint16_t>(e));
    v.jpegTables = ifd.GetBytes(TTIFFTag::jpegTables);
    // LercParameters index 0 is the version (default 4) and index 1 the wrapping (default 0); both
    // are clamped to 0..65535.
    v.lercVersion = static_cast<int>(std::clamp<int64_t>(ifd.GetInteger(TTIFFTag::lercParameters, 4, 0), 0, 0xFFFF));
    v.lercAdditional = static_cast<int>(std::clamp<int64_t>(ifd.GetInteger(TTIFFTag::lercParameters, 0, 1), 0, 0xFFFF));
    v.software = ifd.GetString(TTIFFTag::software, true);
    // This needs bitsPerSample, which is stored above.
    v.colorMap = ColorMapEntries(ifd, v.bitsPerSample);

    // A bilevel page without a photometric, or a fax page that says RGB, is
    // white with black ink as fax pages are. An uncompressed one that says
    // RGB is left for the pixel format choice, which reads it BlackIsZero.
    const bool bilevel = v.samplesPerPixel == 1 && v.bitsPerSample == 1;
    // An absent photometric reads as RGB, so FindTag is what tells an absent tag from a stated
    // RGB.
    const bool stated = ifd.FindTag(TTIFFTag::photometricInterpretation) >= 0;
    // Uncompressed pages qualify only when the tag is absent, fax pages whether or not it is
    // stated. So a 1-bit, 1-sample uncompressed page with no photometric becomes WhiteIsZero,
    // while the same page stating RGB stays RGB.
    const bool faxEra = (v.compression == TTIFFCompressionCode::none || v.Fax()) && (!stated || v.Fax());
    if (bilevel && faxEra && v.photometric == TTIFFPhotometricCode::rgb) v.photometric = TTIFFPhotometricCode::whiteIsZero;
    return true;
}

int TTIFFImageValues::ColorSamples() const {
    // Every photometric other than the four listed counts as one colour sample.
    switch (photometric) {
        case TTIFFPhotometricCode::rgb:
        case TTIFFPhotometricCode::yCbCr:
        case TTIFFPhotometricCode::cieLab: return 3;
        case TTIFFPhotometricCode::separated: return 4;
        default: return 1;
    }
}

std::vector<uint16_t> TTIFFImageValues::PageExtraSamples() const {
    std::vector<uint16_t> extra = extraSamples;
    // The list is padded with 0 or cut to the samples past the colour ones: RGB with 5 samples and
    // ExtraSamples {2} gives {2, 0}, and with 3 samples it is empty.
    extra.resize(static_cast<size_t>(std::max(samplesPerPixel - ColorSamples(), 0)), 0);
    return extra;
}
