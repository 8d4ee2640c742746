/*
 * Converts rows of pixels between byte layouts. ConvertColorRow first turns the source-only
 * layouts (16-bit RGB, CIELab, YCbCr) into R,G,B or B,G,R by fixed formulas. RGB, BGR and inverted
 * CMYK rows are then tried against a profile transform built from the record's input and output
 * profiles and kept in a TIEColorRowCache between rows. When colour management is off, no usable
 * profile exists or no transform can be built, FixedRules copies, swaps red and blue or converts
 * CMYK, the last through the built-in CMYK profile when the global setting allows. IEIccOpen opens
 * profile handles on demand and stores them in their TIEICC holders.
 */
#include "imageio/IEColorConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEICC.h"

namespace {

void CloseHandle(void* h) { IECmsCloseProfile(h); }

TIECmsLayout CmsLayout(int layout) {
    switch (layout) {
        case ieclRGB: return TIECmsLayout::rgb8;
        case ieclBGR: return TIECmsLayout::bgr8;
        default: return TIECmsLayout::cmyk8Inverted;
    }
}

bool KnownLayout(int layout) { return layout == ieclRGB || layout == ieclBGR || layout == ieclCMYKInverted; }
bool SourceOnlyLayout(int layout) {
    return layout == ieclCIELab || layout == ieclRGB16LE || layout == ieclRGB16BE || layout == ieclYCbCr;
}

uint8_t ClampTrunc(double v) {
    // Written as a negated test so that NaN, as well as zero and negatives, gives 0.
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : uint8_t(v);
}

double LabInverse(double f) {
    const double t = f * f * f;
    // Below the cube threshold the linear segment is used instead of the cube.
    return t > 0.008856 ? t : (f - 16.0 / 116.0) / 7.787;
}

double SrgbGamma(double c) {
    // Clamping first sends out-of-gamut components to exactly 0 or 255 after scaling.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// CIELab (D65 white) through XYZ to sRGB, rounded.
void LabToBgr(const uint8_t* src, uint8_t* dst, int width) {
    constexpr double wx = 0.95047, wy = 1.0, wz = 1.08883;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = src + 3 * x;
        // L is stored scaled to a byte: 255 gives L = 100, fy = 1, and with a = b = 0 the result
        // is the white point, 255 in each channel.
        const double L = p[0] * 100.0 / 255.0;
        const double fy = (L + 16.0) / 116.0;
        // The int8_t cast reads a and b as signed bytes, so 200 becomes -56.
        const double fx = fy + int8_t(p[1]) / 500.0;
        const double fz = fy - int8_t(p[2]) / 200.0;
        const double X = wx * LabInverse(fx), Y = wy * LabInverse(fy), Z = wz * LabInverse(fz);
        const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
        const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
        const double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
        dst[3 * x + 0] = ClampTrunc(SrgbGamma(b) * 255.0 + 0.5);
        dst[3 * x + 1] = ClampTrunc(SrgbGamma(g) * 255.0 + 0.5);
        dst[3 * x + 2] = ClampTrunc(SrgbGamma(r) * 255.0 + 0.5);
    }
}

void YCbCrToBgr(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        // Example: y = 100, cr = 228 gives cr = 100 and red 100 + 140.2 = 240.2, truncated to 240.
        const double y = src[3 * x], cb = src[3 * x + 1] - 128.0, cr = src[3 * x + 2] - 128.0;
        // Truncation towards zero, then the clamp.
        dst[3 * x + 0] = ClampTrunc(std::trunc(y + 1.772 * cb));
        dst[3 * x + 1] = ClampTrunc(std::trunc(y - 0.34414 * cb - 0.71414 * cr));
        dst[3 * x + 2] = ClampTrunc(std::trunc(y + 1.402 * cr));
    }
}

// The high byte of every 16-bit sample: R,G,B bytes.
std::vector<uint8_t> HighBytes(const uint8_t* src, int width, bool bigEndian) {
    std::vector<uint8_t> rgb(size_t(width) * 3);
    // Big-endian words hold the high byte first, little-endian words second; a width of 2 reads 12
    // bytes and returns 6.
    const size_t hi = bigEndian ? 0 : 1;
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = src[2 * i + hi];
    return rgb;
}

// The transforms of the built-in CMYK profile, both ways, built once.
struct TBuiltinCmyk {
    TIECmsTransform toRgb = nullptr;
    TIECmsTransform fromRgb = nullptr;
};
const TBuiltinCmyk& BuiltinCmyk() {
    // A function-local static runs the builder once; if either profile is missing both transforms
    // stay null and CmykToBgr and BgrToCmyk take their fixed formulas.
    static const TBuiltinCmyk t = [] {
        TBuiltinCmyk r;
        TIECmsProfile cmyk = IECmsBuiltinCmykProfile();
        TIECmsProfile srgb = IECmsSharedSRGBProfile();
        if (cmyk && srgb) {
            r.toRgb = IECmsCreateTransform(cmyk, TIECmsLayout::cmyk16, srgb, TIECmsLayout::rgb16);
            r.fromRgb = IECmsCreateTransform(srgb, TIECmsLayout::rgb16, cmyk, TIECmsLayout::cmyk16);
        }
        return r;
    }();
    return t;
}

// Read on every row, so a change to the setting applies from the next conversion.
bool UseBuiltinCmyk() { return IEGlobalSettings().useBuiltinCMYKProfile && IECmsBuiltinCmykProfile() != nullptr; }

void CmykToBgr(const uint8_t* src, uint8_t* dst, int width) {
    if (UseBuiltinCmyk() && BuiltinCmyk().toRgb) {
        std::vector<uint16_t> in(size_t(width) * 4), out(size_t(width) * 3);
        // Turns the inverted byte into a 16-bit ink amount: 255 (no ink) gives 0, 0 gives 65535.
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(65535 - 257 * src[i]);
        IECmsTransformPixels(BuiltinCmyk().toRgb, in.data(), out.data(), width);
        for (int x = 0; x < width; ++x) {
            // The transform writes R,G,B words; their high bytes are stored in reverse order as
            // B,G,R.
            dst[3 * x + 0] = uint8_t(out[3 * x + 2] >> 8);
            dst[3 * x + 1] = uint8_t(out[3 * x + 1] >> 8);
            dst[3 * x + 2] = uint8_t(out[3 * x + 0] >> 8);
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const unsigned c = src[4 * x], m = src[4 * x + 1], y = src[4 * x + 2], k = src[4 * x + 3];
        // 255 means no ink, so each channel is its own inverse ink times the inverse black: c =
        // 255, m = 0, y = 255, k = 255 gives R = 255, G = 0, B = 255.
        dst[3 * x + 0] = uint8_t(y * k / 255);
        dst[3 * x + 1] = uint8_t(m * k / 255);
        dst[3 * x + 2] = uint8_t(c * k / 255);
    }
}

void BgrToCmyk(const uint8_t* src, uint8_t* dst, int width) {
    if (UseBuiltinCmyk() && BuiltinCmyk().fromRgb) {
        std::vector<uint16_t> in(size_t(width) * 3), out(size_t(width) * 4);
        for (int x = 0; x < width; ++x) {
            // B,G,R input is fed to the transform as R,G,B words, each byte scaled by 257 so 255
            // becomes 65535.
            in[3 * x + 0] = uint16_t(src[3 * x + 2] * 257);
            in[3 * x + 1] = uint16_t(src[3 * x + 1] * 257);
            in[3 * x + 2] = uint16_t(src[3 * x + 0] * 257);
        }
        IECmsTransformPixels(BuiltinCmyk().fromRgb, in.data(), out.data(), width);
        for (size_t i = 0; i < out.size(); ++i) dst[i] = uint8_t(255 - (out[i] >> 8));
        return;
    }
    for (int x = 0; x < width; ++x) {
        const unsigned b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
        // Example: r = 100, g = 50, b = 0 gives k = 100 and C,M,Y,K = 255, 127, 0, 100.
        const unsigned k = std::max({r, g, b});
        uint8_t* o = dst + 4 * x;
        if (k > 0) {
            o[0] = uint8_t(r * 255 / k);
            o[1] = uint8_t(g * 255 / k);
            o[2] = uint8_t(b * 255 / k);
            o[3] = uint8_t(k);
        } else {
            // Black has no largest channel to divide by: full cyan, magenta and yellow (no ink)
            // with K = 0.
            o[0] = o[1] = o[2] = 255;
            o[3] = 0;
        }
    }
}

void SwapRedBlue(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        // All three bytes are read before any write, so src and dst may be the same row.
        const uint8_t a = src[3 * x], b = src[3 * x + 1], c = src[3 * x + 2];
        dst[3 * x] = c;
        dst[3 * x + 1] = b;
        dst[3 * x + 2] = a;
    }
}

bool FixedRules(const uint8_t* src, int srcLayout, uint8_t* dst, int dstLayout, int width) {
    if (srcLayout == dstLayout) {
        // memmove, because src and dst may overlap; CMYK rows are 4 bytes a pixel, the others 3.
        if (src != dst) std::memmove(dst, src, size_t(width) * (srcLayout == ieclCMYKInverted ? 4 : 3));
        return true;
    }
    if (srcLayout != ieclCMYKInverted && dstLayout != ieclCMYKInverted) {
        SwapRedBlue(src, dst, width);
        return true;
    }
    if (srcLayout == ieclCMYKInverted) {
        CmykToBgr(src, dst, width);
        if (dstLayout == ieclRGB) SwapRedBlue(dst, dst, width);
        return true;
    }
    if (srcLayout == ieclRGB) {
        // The CMYK conversion expects B,G,R, so an RGB source is swapped into a temporary row
        // first and the source is left untouched.
        std::vector<uint8_t> bgr(size_t(width) * 3);
        SwapRedBlue(src, bgr.data(), width);
        BgrToCmyk(bgr.data(), dst, width);
    } else {
        BgrToCmyk(src, dst, width);
    }
    return true;
}

// The record's source profile for the conversion, or nullptr.
TIEICC* SourceProfile(TIOParamsVals& params) {
    TIEICC* in = params.inputProfile.get();
    const bool inputUsable = in && !in->IsEmpty() && IEIccIsValid(*in);
    // An input profile that is missing, empty or does not open gives way to a non-empty default;
    // otherwise the input pointer is returned as it is, which may be null.
    if (!inputUsable && params.defaultInputProfile && !params.defaultInputProfile->IsEmpty()) return params.defaultInputProfile.get();
    return in;
}

TIECmsProfile OutputProfile(TIOParamsVals& params) {
    TIEICC* out = params.GetOutputProfile();
    // An empty output profile is filled in the record with the sRGB bytes, so later calls find it
    // loaded.
    if (out->IsEmpty()) {
        const std::vector<uint8_t>& srgb = IECmsSRGBProfileBytes();
        out->LoadFromBuffer(srgb.data(), srgb.size());
    }
    return IEIccOpen(*out);
}

}  // namespace

TIECmsProfile IEIccOpen(TIEICC& icc) {
    // The handle is kept in the holder with CloseHandle as its release routine; a failed open
    // stores nothing, so the next call tries again.
    if (icc.Handle()) return icc.Handle();
    if (icc.IsEmpty()) return nullptr;
    TIECmsProfile h = IECmsOpenProfile(icc.Data(), icc.Size());
    if (h) icc.SetHandle(h, CloseHandle);
    return h;
}

TIEColorRowCache::~TIEColorRowCache() { Release(); }

void TIEColorRowCache::Release() {
    IECmsDeleteTransform(transform_);
    transform_ = nullptr;
    source_ = target_ = nullptr;
    // failed_ is reset too, so after Release the next conversion tries the profiles again.
    srcLayout_ = dstLayout_ = -1;
    failed_ = false;
}

bool ConvertColorRow(const uint8_t* src, int srcLayout, uint8_t* dst, int dstLayout, int width,
                     TIOParamsVals* params, TIEColorRowCache* cache) {
    if (SourceOnlyLayout(srcLayout)) {
        if ((dstLayout != ieclBGR && dstLayout != ieclRGB) || !src || !dst || width <= 0) return false;
        if (srcLayout == ieclRGB16LE || srcLayout == ieclRGB16BE) {
            const std::vector<uint8_t> rgb = HighBytes(src, width, srcLayout == ieclRGB16BE);
            // The high bytes go through the RGB path, which may include a profile transform.
            return ConvertColorRow(rgb.data(), ieclRGB, dst, dstLayout, width, params, cache);
        }
        if (srcLayout == ieclCIELab)
            LabToBgr(src, dst, width);
        else
            YCbCrToBgr(src, dst, width);
        if (dstLayout == ieclRGB) SwapRedBlue(dst, dst, width);
        return true;
    }
    if (!KnownLayout(srcLayout) || !KnownLayout(dstLayout) || !src || !dst || width <= 0) return false;
    if (params && IEGlobalSettings().colorManagement && !(cache && cache->failed_)) {
        TIEICC* source = SourceProfile(*params);
        // A profile already marked as applied is not used again, and the output profile is only
        // looked up once an input handle exists.
        TIECmsProfile in = source && !source->IsApplied() ? IEIccOpen(*source) : nullptr;
        TIECmsProfile out = in ? OutputProfile(*params) : nullptr;
        if (in && out && IECmsLayoutMatches(CmsLayout(srcLayout), IECmsProfileSpace(in))) {
            TIECmsTransform t = nullptr;
            bool owned = false;
            // The cached transform is reused only when both handles and both layouts match those
            // it was built for.
            if (cache && cache->transform_ && cache->source_ == in && cache->target_ == out &&
                cache->srcLayout_ == srcLayout && cache->dstLayout_ == dstLayout) {
                t = cache->transform_;
            } else {
                t = IECmsCreateTransform(in, CmsLayout(srcLayout), out, CmsLayout(dstLayout));
                if (t && cache) {
                    // A new transform replaces whatever the cache held before.
                    IECmsDeleteTransform(cache->transform_);
                    cache->transform_ = t;
                    cache->source_ = in;
                    cache->target_ = out;
                    cache->srcLayout_ = srcLayout;
                    cache->dstLayout_ = dstLayout;
                } else if (t) {
                    // Without a cache the transform belongs to this call and is deleted once the
                    // row is converted.
                    owned = true;
                } else if (cache) {
                    // Once creation has failed, later rows with this cache skip the profiles and
                    // go straight to the fixed rules.
                    cache->failed_ = true;
                }
            }
            if (t) {
                IECmsTransformPixels(t, src, dst, width);
                if (owned) IECmsDeleteTransform(t);
                return true;
            }
        }
    }
    // Also reached when the source layout does not match the input profile's colour space.
    return FixedRules(src, srcLayout, dst, dstLayout, width);
}
