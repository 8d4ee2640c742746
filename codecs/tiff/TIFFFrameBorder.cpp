/*
 * Enlarges a page held as a sample frame by a border of one colour, writing the border in the
 * page's own sample space. A table maps each supported photometric to a function that turns the
 * colour's 8-bit red, green and blue levels into per-sample levels. TSampleCoder then turns each
 * level into a raw bit pattern and a number for the page's sample kind and width. BorderTIFFFrame
 * first makes a gray page RGB when the colour is not gray, because the sample builder returns
 * nothing in that case. It then enlarges the frame with the raw fill and updates the record's
 * georeferencing, page position and sample range.
 */
#include "codecs/tiff/TIFFFrameBorder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "codecs/tiff/TIFFBorderedPage.h"
#include "codecs/tiff/TIFFRawTags.h"
#include "codecs/tiff/TiffCodec.h"
#include "imageio/TIFFTags.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIESampleFrame.h"

namespace {

// Channel levels 0 to 255 of a resolved colour.
struct TRGBLevels {
    int r, g, b;
};

// Only a colour with three equal levels has an exact gray expression; any other needs the page
// turned RGB first.
bool IsGrayColour(TRGBLevels c) { return c.r == c.g && c.g == c.b; }

// Colour samples as 8-bit levels, one function a colour model. Lab's a and
// b come as signed levels.
std::vector<int> GrayLevels(TRGBLevels c) { return {(299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000}; }
// WhiteIsZero stores the luma turned around: pure red (255, 0, 0) gives luma (76245 + 500) / 1000
// = 76, so 179.
std::vector<int> InvertedGrayLevels(TRGBLevels c) { return {255 - GrayLevels(c)[0]}; }
std::vector<int> RGBLevels(TRGBLevels c) { return {c.r, c.g, c.b}; }
// Ink as the canvas fills CMYK: black ink carries the darkest channel, the
// colour inks what is left of each channel below the brightest.
std::vector<int> InkLevels(TRGBLevels c) {
    // Channels are scaled by the brightest one, m, before ink is taken: (255, 128, 0) gives inks
    // {0, 127, 255, 0}, and (128, 64, 0) gives m = 128 and inks {0, 128, 255, 127}.
    const int m = std::max({c.r, c.g, c.b});
    // Pure black gets full black ink only, which also keeps m = 0 out of the divisions below.
    if (m == 0) return {0, 0, 0, 255};
    return {255 - c.r * 255 / m, 255 - c.g * 255 / m, 255 - c.b * 255 / m, 255 - m};
}
std::vector<int> LabLevels(TRGBLevels c) {
    uint8_t lab[3];
    IERGB2CIELab(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), lab);
    // The a and b bytes are read back as int8_t, so they come out as signed levels from -128 to
    // 127.
    return {lab[0], static_cast<int8_t>(lab[1]), static_cast<int8_t>(lab[2])};
}

// colourSamples is how many levels the function returns, and also how many of the page's samples
// count as colour rather than extra.
struct TColourModel {
    TTIFFPhotometric photometric;
    int colourSamples;
    std::vector<int> (*levels)(TRGBLevels);
    bool signedChroma;  // samples after the first are signed whatever the sample format
};

// For a photometric not listed here, ModelOf returns null, and then both the colourable check and
// the sample builder refuse the border.
constexpr TColourModel kColourModels[] = {
    {tiffpBlackIsZero, 1, GrayLevels, false},
    {tiffpWhiteIsZero, 1, InvertedGrayLevels, false},
    {tiffpRGB, 3, RGBLevels, false},
    {tiffpCMYK, 4, InkLevels, false},
    {tiffpCIELab, 3, LabLevels, true},
};

const TColourModel* ModelOf(TTIFFPhotometric p) {
    for (const TColourModel& m : kColourModels)
        if (m.photometric == p) return &m;
    return nullptr;
}

// All ones in the low bits; 64 is handled apart because shifting a 64-bit one by 64 is undefined.
uint64_t MaskOf(int bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// An IEEE-style binary float of 16 (5 exponent bits) or 24 bits (7), as
// the floating-point samples of those sizes are stored; 32 and 64 as float and double.
uint64_t PackFloat(double v, int bits) {
    if (bits == 32) return std::bit_cast<uint32_t>(static_cast<float>(v));
    if (bits == 64) return std::bit_cast<uint64_t>(v);
    // Any size other than 32 and 64 is taken as 16 or 24: 16 gives 5 exponent and 10 mantissa
    // bits, and 24 gives 7 and 16.
    const int expBits = bits == 16 ? 5 : 7, mantBits = bits - 1 - expBits;
    const uint64_t sign = v < 0 ? uint64_t{1} << (bits - 1) : 0;
    const double a = std::fabs(v);
    if (a == 0) return sign;
    const int bias = (1 << (expBits - 1)) - 1, maxExp = (1 << expBits) - 1;
    int e = 0;
    const double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    // 1.0 at 16 bits: frexp gives m = 0.5 and e = 1, so biased = 0 + 15 and the mantissa m * 2 - 1
    // is 0, giving 15 << 10 = 0x3C00.
    int biased = e - 1 + bias;
    // Below the smallest normal exponent, the value is scaled straight into the mantissa bits and
    // the exponent field is left 0.
    if (biased <= 0)  // subnormal
        return sign | static_cast<uint64_t>(std::llround(std::ldexp(a, bias - 1 + mantBits)));
    uint64_t mant = static_cast<uint64_t>(std::llround(std::ldexp(m * 2 - 1, mantBits)));
    // Rounding can carry the mantissa up to 2^mantBits; the mantissa then becomes 0 and the
    // exponent goes one higher.
    if (mant >> mantBits) mant = 0, ++biased;
    // A value past the largest exponent saturates to the all-ones exponent with a zero mantissa.
    if (biased >= maxExp) return sign | (uint64_t(maxExp) << mantBits);
    return sign | (uint64_t(biased) << mantBits) | mant;
}

// One sample's value from its 8-bit level, as a raw pattern and a number.
struct TSampleCoder {
    const TIESampleLayout& layout;
    // ranged is set only for float samples whose record gives a range; lo and hi then stand for
    // levels 0 and 255, otherwise 0 and 1.
    bool ranged = false;
    double lo = 0, hi = 1;

    uint64_t Unsigned(int level, double* value) const {
        const int bits = layout.bitsPerSample;
        const unsigned __int128 max = MaskOf(bits);
        // The level is rounded onto the full unsigned range, since (max * level * 2 + 255) / 510
        // is round(max * level / 255). The 128-bit product keeps 64-bit samples from overflowing.
        // For example, 4 bits at level 128 give (15 * 256 + 255) / 510 = 8.
        const uint64_t u = static_cast<uint64_t>((max * unsigned(level) * 2 + 255) / 510);
        if (value) *value = static_cast<double>(u);
        return u;
    }
    uint64_t Level(int level, double* value) const {
        const int bits = layout.bitsPerSample;
        switch (layout.kind) {
            case TIESampleKind::unsignedInt: return Unsigned(level, value);
            // Signed integers centre the unsigned value on zero: at 8 bits, level 255 gives 255 -
            // 128 = 127, and level 0 gives -128, stored as 0x80 after masking.
            case TIESampleKind::signedInt: {
                const uint64_t u = Unsigned(level, nullptr), half = uint64_t{1} << (bits - 1);
                if (value) *value = static_cast<double>(u) - static_cast<double>(half);
                return (u - half) & MaskOf(bits);
            }
            case TIESampleKind::ieeeFloat: {
                // Float levels fall linearly between lo and hi, so level 255 gives hi.
                const double v = lo + (hi - lo) * level / 255.0;
                if (value) *value = v;
                return PackFloat(v, bits);
            }
        }
        return 0;
    }
    // A signed level of a sample that is signed whatever the format (Lab's
    // a and b): 8 bits as is, 16 as the level x 256.
    uint64_t SignedChroma(int level, double* value) const {
        const int bits = layout.bitsPerSample;
        // At 16 bits, level -20 gives -20 << 8 = -5120, stored masked as 0xEC00.
        const int64_t v = bits >= 16 ? int64_t{level} << (bits - 8) : level;
        if (value) *value = static_cast<double>(v);
        return static_cast<uint64_t>(v) & MaskOf(bits);
    }
    // Alpha takes the full level, whatever the sample kind.
    uint64_t Opaque(double* value) const { return Level(255, value); }
};

}  // namespace

bool TIFFFrameColourable(const TIOParamsVals& params) {
    const TColourModel* model = ModelOf(params.tiff.tiffPhotometric);
    if (!model || params.bitsPerSample < 1 || params.bitsPerSample > 64) return false;
    // Samples minus the listed extra samples must equal the model's colour samples; for example,
    // RGB with one alpha needs 4 samples per pixel.
    if (params.samplesPerPixel - static_cast<int>(params.tiff.tiffExtraSamples.size()) != model->colourSamples)
        return false;
    const bool unsignedInt = params.tiff.tiffSampleFormat == IENum(TTIFFSampleFormat::unsignedInteger);
    // Lab's signed chroma is coded only for unsigned 8- or 16-bit samples, the two widths
    // SignedChroma handles.
    if (model->signedChroma) return unsignedInt && (params.bitsPerSample == 8 || params.bitsPerSample == 16);
    const bool floatSize = params.bitsPerSample == 16 || params.bitsPerSample == 24 || params.bitsPerSample == 32 ||
                           params.bitsPerSample == 64;
    // Floats need one of the widths PackFloat encodes, while integer formats take any width from 1
    // to 64.
    return params.tiff.tiffSampleFormat != IENum(TTIFFSampleFormat::ieeeFloat) || floatSize;
}

bool TIFFFrameNeedsRGB(const TIOParamsVals& params, TColor color) {
    const uint32_t c = IEResolveColor(color);
    // The resolved colour holds red in the low byte, then green, then blue.
    const TRGBLevels rgb{int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
    const TTIFFPhotometric p = params.tiff.tiffPhotometric;
    return (p == tiffpBlackIsZero || p == tiffpWhiteIsZero) && !IsGrayColour(rgb);
}

std::vector<uint64_t> TIFFFrameBorderSamples(const TIOParamsVals& params, const TIESampleLayout& layout, TColor color,
                                             std::vector<double>* values) {
    const TColourModel* model = ModelOf(params.tiff.tiffPhotometric);
    // extras is the number of samples past the colour ones; a page with fewer samples than the
    // model needs gives a negative count and no border.
    const int extras = layout.samplesPerPixel - (model ? model->colourSamples : 0);
    if (!model || extras < 0 || TIFFFrameNeedsRGB(params, color)) return {};
    const uint32_t c = IEResolveColor(color);
    const std::vector<int> levels = model->levels({int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)});
    TSampleCoder coder{layout};
    // Only float samples take their range from the record.
    if (layout.kind == TIESampleKind::ieeeFloat) coder.ranged = TIFFSignedSampleRange(params, coder.lo, coder.hi);
    if (!coder.ranged) coder.lo = 0, coder.hi = 1;
    std::vector<uint64_t> raw;
    std::vector<double> numbers(static_cast<size_t>(layout.samplesPerPixel), 0.0);
    for (int s = 0; s < layout.samplesPerPixel; ++s) {
        double* number = &numbers[static_cast<size_t>(s)];
        if (s < model->colourSamples) {
            const int level = levels[static_cast<size_t>(s)];
            // Lab's a and b skip the sample format and go through SignedChroma; the L sample and
            // every other model's samples use Level.
            raw.push_back(model->signedChroma && s > 0 ? coder.SignedChroma(level, number) : coder.Level(level, number));
            continue;
        }
        // Alpha, associated or not, is opaque; an unspecified sample 0.
        const size_t e = static_cast<size_t>(s - model->colourSamples);
        // An extra sample past the end of the ExtraSamples list counts as unspecified.
        const uint16_t kind = e < params.tiff.tiffExtraSamples.size() ? params.tiff.tiffExtraSamples[e] : 0;
        const bool alpha = kind == IENum(TTIFFExtraSample::associatedAlpha) ||
                           kind == IENum(TTIFFExtraSample::unassociatedAlpha);
        // Unspecified samples get raw 0 and keep the number 0.0.
        raw.push_back(alpha ? coder.Opaque(number) : 0);
    }
    if (values) *values = std::move(numbers);
    return raw;
}

namespace {

// A gray page becomes RGB of the same samples: each gray sample three times,
// a WhiteIsZero page's levels turned the right way first.
bool GrayToRGB(TIESampleFrame& frame, TIOParamsVals& params, int64_t cap) {
    const TIESampleLayout& l = frame.Layout();
    // WhiteIsZero samples are turned around in place before spreading, so the RGB copies read as
    // BlackIsZero. Integers are complemented within their width, so 8-bit 0x30 becomes 0xCF.
    // Floats are reflected in the range as lo + hi - v, so 0.25 in 0 to 1 becomes 0.75.
    if (params.tiff.tiffPhotometric == tiffpWhiteIsZero) {
        double lo = 0, hi = 1;
        const bool ranged = l.kind == TIESampleKind::ieeeFloat && TIFFSignedSampleRange(params, lo, hi);
        for (int64_t y = 0; y < l.height; ++y)
            for (int64_t x = 0; x < l.width; ++x) {
                const uint64_t v = frame.Sample(x, y, 0);
                uint64_t turned = ~v & MaskOf(l.bitsPerSample);
                // The short-float refusal comes at the first pixel, before any SetSample, so a
                // refused page is left unchanged.
                if (l.kind == TIESampleKind::ieeeFloat && l.bitsPerSample == 32)
                    turned = std::bit_cast<uint32_t>(static_cast<float>(
                        (ranged ? lo + hi : 1.0) - std::bit_cast<float>(static_cast<uint32_t>(v))));
                else if (l.kind == TIESampleKind::ieeeFloat && l.bitsPerSample == 64)
                    turned = std::bit_cast<uint64_t>((ranged ? lo + hi : 1.0) - std::bit_cast<double>(v));
                else if (l.kind == TIESampleKind::ieeeFloat)
                    return false;  // no arithmetic on the short floats
                frame.SetSample(x, y, 0, turned);
            }
    }
    // The record changes only after the frame has spread, and samplesPerPixel is read back from
    // the new layout rather than assumed.
    if (!frame.SpreadFirstSample(3, cap)) return false;
    params.tiff.tiffPhotometric = tiffpRGB;
    params.samplesPerPixel = frame.Layout().samplesPerPixel;
    return true;
}

}  // namespace

bool BorderTIFFFrame(TIESampleFrame& frame, TIOParamsVals& params, int32_t left, int32_t top, int32_t right,
                     int32_t bottom, TColor color, int64_t cap) {
    if (frame.IsEmpty()) return false;
    // The RGB conversion must come first, because TIFFFrameBorderSamples returns nothing for a
    // non-gray colour on a gray page.
    if (TIFFFrameNeedsRGB(params, color) && !GrayToRGB(frame, params, cap)) return false;
    std::vector<double> values;
    const std::vector<uint64_t> fill = TIFFFrameBorderSamples(params, frame.Layout(), color, &values);
    // An empty fill means the colour has no expression in these samples, and the frame is then not
    // enlarged.
    if (fill.empty() || !frame.Enlarge(left, top, right, bottom, fill, cap)) return false;
    // Only after a successful enlargement are the raster georeferencing and page position shifted
    // by left and top, and the sample range widened to the border's numbers.
    ShiftGeoTIFFRaster(params, left, top);
    ShiftTIFFPagePosition(params, left, top);
    WidenTIFFSampleRangeTo(params, values);
    return true;
}
