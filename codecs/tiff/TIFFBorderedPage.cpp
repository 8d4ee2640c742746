/*
 * Fixes up entries of a TIFF page after a border is added around its image. XPosition and
 * YPosition move back by the border's width in the page's unit. The Min/MaxSampleValue entries and
 * their S- forms among the raw IFD0 tags are widened so that they take in the border's samples.
 * LoadValue and StoreValue read and write one little-endian element of a raw entry by its field
 * type, through a double. WidenRangeEntries walks the entries and asks a callback for each value's
 * range; the border colour or an explicit list of values supplies that range.
 */
#include "codecs/tiff/TIFFBorderedPage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs/tiff/TIFFFieldTypes.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TIOTIFFCodes.h"
#include "imaging/IEByteOrder.h"

namespace {

// Pixels per unit of the page's own resolution unit.
double PixelsPerUnit(const TIOParamsVals& params, bool horizontal) {
    const TIOExifResolution& asRead = params.resolutionAsRead.exif;
    const TIORational r = horizontal ? asRead.x : asRead.y;
    // The resolution as read is preferred so the position's unit matches. Otherwise the Exif value
    // is used, divided by 2.54 for centimetres: 300 gives about 118.1 per cm.
    if (asRead.state == TIOBlockState::present && r.num != 0 && r.den != 0) return double(r.num) / r.den;
    const double dpi = horizontal ? params.exif.xResolution : params.exif.yResolution;
    return asRead.unit == IENum(TTIFFResolutionUnit::centimetre) ? dpi / 2.54 : dpi;
}

double Moved(double position, int32_t pixels, double perUnit) {
    // The negated test also catches a NaN perUnit. Example: position 2.0, left 150 and 300 per
    // unit gives 1.5.
    if (pixels <= 0 || !(perUnit > 0)) return position;
    return std::max(0.0, position - pixels / perUnit);
}

// The border's value of each sample of the page, by its photometric
// interpretation; empty when only the whole range is sure to hold it (a
// palette index, ink, Lab, or a gray page that a colour turns into a
// palette one).
std::vector<double> BorderSamples(const TIOParamsVals& params, TColor color, double maxValue) {
    const uint32_t rgb = IEResolveColor(color);
    const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    const int bits = params.bitsPerSample;
    // Scales an 8-bit channel to the sample depth. From 16 bits up it multiplies by 257, so 255
    // becomes 65535. Below 8 bits it drops low bits, so 255 at 4 bits becomes 15.
    const auto scale = [&](uint32_t v) { return bits >= 16 ? v * 257.0 : bits >= 8 ? double(v) : double(v >> (8 - bits)); };
    const bool whiteIsZero = params.tiff.tiffPhotometric == tiffpWhiteIsZero;
    std::vector<double> out;
    if (whiteIsZero || params.tiff.tiffPhotometric == tiffpBlackIsZero) {
        double level;
        if (bits == 1) {
            // A bilevel page takes black or white, the darker colour as black.
            level = 21 * r + 71 * g + 8 * b < 100 * 255 / 2 ? 0 : 1;
        } else if (r == g && g == b) {
            level = scale(r);
        } else {
            return out;
        }
        // WhiteIsZero stores the level inverted: on a bilevel page, white (1) is written as 0.
        out.push_back(whiteIsZero ? maxValue - level : level);
    } else if (params.tiff.tiffPhotometric == tiffpRGB) {
        out = {scale(r), scale(g), scale(b)};
    } else {
        return out;
    }
    // Extra samples (alpha) are filled opaque.
    while (static_cast<int>(out.size()) < params.samplesPerPixel) out.push_back(maxValue);
    return out;
}

double LoadValue(const TIORawTag& e, size_t i) {
    // Indexes by one element's size; callers check first that data holds exactly count elements.
    const uint8_t* p = &e.data[i * IETIFFDataSize(e.type, 1)];
    switch (e.type) {
        case ttBYTE: return p[0];
        case ttSHORT: return IELoadLE16(p);
        case ttLONG: return IELoadLE32(p);
        case ttFLOAT: return std::bit_cast<float>(IELoadLE32(p));
        case ttDOUBLE: return std::bit_cast<double>(IELoadLE64(p));
        case ttSBYTE: return static_cast<int8_t>(p[0]);
        case ttSSHORT: return static_cast<int16_t>(IELoadLE16(p));
        case ttSLONG: return static_cast<int32_t>(IELoadLE32(p));
        default: return 0;
    }
}

void StoreValue(TIORawTag& e, size_t i, double v) {
    uint8_t* p = &e.data[i * IETIFFDataSize(e.type, 1)];
    switch (e.type) {
        // Integer types are clamped before the cast so that out-of-range values saturate instead
        // of wrapping; float and double store their bit patterns.
        case ttBYTE: p[0] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); break;
        case ttSHORT: IEStoreLE16(p, static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0))); break;
        case ttLONG: IEStoreLE32(p, static_cast<uint32_t>(std::clamp(v, 0.0, 4294967295.0))); break;
        case ttFLOAT: IEStoreLE32(p, std::bit_cast<uint32_t>(static_cast<float>(v))); break;
        case ttDOUBLE: IEStoreLE64(p, std::bit_cast<uint64_t>(v)); break;
        case ttSBYTE: p[0] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(v, -128.0, 127.0))); break;
        case ttSSHORT:
            IEStoreLE16(p, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0))));
            break;
        case ttSLONG:
            IEStoreLE32(p, static_cast<uint32_t>(static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0))));
            break;
        default: break;
    }
}

bool NumericType(uint16_t type) {
    return type == ttBYTE || type == ttSHORT || type == ttLONG || type == ttFLOAT || type == ttDOUBLE ||
           type == ttSBYTE || type == ttSSHORT || type == ttSLONG;
}

}  // namespace

void ShiftTIFFPagePosition(TIOParamsVals& params, int32_t left, int32_t top) {
    params.tiff.tiffXPosition = Moved(params.tiff.tiffXPosition, left, PixelsPerUnit(params, true));
    params.tiff.tiffYPosition = Moved(params.tiff.tiffYPosition, top, PixelsPerUnit(params, false));
}

namespace {

// Each Min/MaxSampleValue entry and its S- form widened to take in the
// range range(i, count, lo, hi) gives for value i of an entry of `count`.
template <class Range>
void WidenRangeEntries(TIOParamsVals& params, Range range) {
    for (TIORawTag& e : params.meta.rawTags.ifd0) {
        const bool minimum = e.tag == IENum(TTIFFTag::minSampleValue) || e.tag == IENum(TTIFFTag::sMinSampleValue);
        const bool maximum = e.tag == IENum(TTIFFTag::maxSampleValue) || e.tag == IENum(TTIFFTag::sMaxSampleValue);
        // An entry whose data size does not match its count is skipped, which keeps LoadValue and
        // StoreValue inside the buffer.
        if ((!minimum && !maximum) || !NumericType(e.type) || e.data.size() != IETIFFDataSize(e.type, e.count))
            continue;
        for (size_t i = 0; i < e.count; ++i) {
            double lo = 0, hi = 0;
            range(i, e.count, lo, hi);
            const double v = LoadValue(e, i);
            // A minimum only moves down and a maximum only up, so an entry never narrows:
            // MaxSampleValue 200 with a border at 255 becomes 255.
            StoreValue(e, i, minimum ? std::min(v, lo) : std::max(v, hi));
        }
    }
}

}  // namespace

void WidenTIFFSampleRange(TIOParamsVals& params, TColor color) {
    // Clamping keeps the shift defined: 8 bits gives maxValue 255 and 32 gives 4294967295.
    const int bits = std::clamp(params.bitsPerSample, 1, 32);
    const double maxValue = static_cast<double>((uint64_t{1} << bits) - 1);
    const std::vector<double> border = BorderSamples(params, color, maxValue);
    WidenRangeEntries(params, [&](size_t i, size_t count, double& lo, double& hi) {
        // One value for all samples, or one a sample.
        lo = 0;
        hi = maxValue;
        // Without a sure border value the whole range is taken, so MinSampleValue drops to 0 and
        // MaxSampleValue rises to maxValue.
        if (border.empty()) return;
        if (count == 1) {
            lo = *std::min_element(border.begin(), border.end());
            hi = *std::max_element(border.begin(), border.end());
        } else {
            // A per-sample entry takes its own border sample; an index past the border's samples
            // takes maxValue.
            lo = hi = i < border.size() ? border[i] : maxValue;
        }
    });
}

bool TIFFSignedSampleRange(const TIOParamsVals& params, double& lo, double& hi) {
    bool haveLo = false, haveHi = false;
    for (const TIORawTag& e : params.meta.rawTags.ifd0) {
        if (!NumericType(e.type) || e.count < 1 || e.data.size() != IETIFFDataSize(e.type, e.count)) continue;
        // Only each entry's first value is read; lo and hi are left as they were when their entry
        // is absent.
        if (e.tag == IENum(TTIFFTag::sMinSampleValue)) lo = LoadValue(e, 0), haveLo = true;
        if (e.tag == IENum(TTIFFTag::sMaxSampleValue)) hi = LoadValue(e, 0), haveHi = true;
    }
    // Equal or reversed bounds count as no range.
    return haveLo && haveHi && hi > lo;
}

void WidenTIFFSampleRangeTo(TIOParamsVals& params, const std::vector<double>& values) {
    if (values.empty()) return;
    WidenRangeEntries(params, [&](size_t i, size_t count, double& lo, double& hi) {
        // An entry longer than `values` reuses the last value: values {10, 20} on an entry of 3
        // give 10, 20, 20.
        lo = hi = values[std::min(i, values.size() - 1)];
        if (count == 1) {
            lo = *std::min_element(values.begin(), values.end());
            hi = *std::max_element(values.begin(), values.end());
        }
    });
}
