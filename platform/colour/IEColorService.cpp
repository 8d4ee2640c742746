/*
 * Wraps LittleCMS 2 behind opaque handles. Profiles come from memory, from the library's sRGB
 * builder or from a cached built-in. A transform is built only when each pixel layout's colour
 * space matches its profile's data space. The serialised sRGB and Adobe RGB (1998) bytes and the
 * shared sRGB and CMYK handles are each built once in a function-local static and kept for the
 * life of the process. Most entry points that reach lcms2 first install the silent error handler,
 * so a rejected profile prints nothing.
 */
#include "platform/colour/IEColorService.h"

#include <lcms2.h>

#include <cstring>

namespace {

// lcms2 reports through a process-wide callback; a bad embedded profile is an
// ordinary event here, not something to print.
void SilentLog(cmsContext, cmsUInt32Number, const char*) {}

void InstallSilentLog() {
    // The static's initialiser runs once per process, so the handler is set on the first call and
    // later calls only touch the flag.
    static const bool done = [] {
        cmsSetLogErrorHandler(SilentLog);
        return true;
    }();
    (void)done;
}

cmsUInt32Number LcmsFormat(TIECmsLayout layout) {
    switch (layout) {
        case TIECmsLayout::rgb8: return TYPE_RGB_8;
        case TIECmsLayout::bgr8: return TYPE_BGR_8;
        case TIECmsLayout::gray8: return TYPE_GRAY_8;
        case TIECmsLayout::cmyk8: return TYPE_CMYK_8;
        case TIECmsLayout::cmyk8Inverted: return TYPE_CMYK_8_REV;
        case TIECmsLayout::rgb16: return TYPE_RGB_16;
        case TIECmsLayout::cmyk16: return TYPE_CMYK_16;
    }
    // Reached only for a value outside the enumerators. IECmsCreateTransform has already refused
    // such a layout through IECmsLayoutMatches, so 0 does not reach cmsCreateTransform from there.
    return 0;
}

std::vector<uint8_t> SaveToBytes(cmsHPROFILE p) {
    std::vector<uint8_t> out;
    if (!p) return out;
    cmsUInt32Number n = 0;
    // This takes two passes. With a null buffer lcms2 reports the needed size in n, and the second
    // call fills a buffer of that size. Any failure leaves the result empty.
    if (cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
        out.resize(n);
        if (!cmsSaveProfileToMem(p, out.data(), &n)) out.clear();
    }
    return out;
}

void SetText(cmsHPROFILE p, cmsTagSignature sig, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return;
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(p, sig, mlu);
    cmsMLUfree(mlu);
}

}  // namespace

TIECmsProfile IECmsOpenProfile(const void* data, std::size_t size) {
    InstallSilentLog();
    // Fewer than 128 bytes cannot hold an ICC header. Sizes past 32 bits would be truncated by the
    // cast to cmsUInt32Number. Both are refused before lcms2 sees them.
    if (!data || size < 128 || size > 0xFFFFFFFFu) return nullptr;
    return cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
}

TIECmsProfile IECmsCreateSRGBProfile() {
    InstallSilentLog();
    return cmsCreate_sRGBProfile();
}

void IECmsCloseProfile(TIECmsProfile profile) {
    if (profile) cmsCloseProfile(static_cast<cmsHPROFILE>(profile));
}

TIECmsSpace IECmsProfileSpace(TIECmsProfile profile) {
    if (!profile) return TIECmsSpace::other;
    switch (cmsGetColorSpace(static_cast<cmsHPROFILE>(profile))) {
        case cmsSigGrayData: return TIECmsSpace::gray;
        case cmsSigRgbData: return TIECmsSpace::rgb;
        case cmsSigCmykData: return TIECmsSpace::cmyk;
        case cmsSigLabData: return TIECmsSpace::lab;
        case cmsSigYCbCrData: return TIECmsSpace::ycbcr;
        default: return TIECmsSpace::other;
    }
}

const std::vector<uint8_t>& IECmsSRGBProfileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        TIECmsProfile p = IECmsCreateSRGBProfile();
        std::vector<uint8_t> b = SaveToBytes(static_cast<cmsHPROFILE>(p));
        IECmsCloseProfile(p);
        return b;
    }();
    return bytes;
}

const std::vector<uint8_t>& IECmsAdobeRGB1998ProfileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        InstallSilentLog();
        const cmsCIExyY d65{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
        // One curve of exponent 563/256 = 2.19921875 serves all three channels. It is freed once
        // below, whether or not the profile was built.
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE p = gamma ? cmsCreateRGBProfile(&d65, &primaries, curves) : nullptr;
        std::vector<uint8_t> b;
        if (p) {
            SetText(p, cmsSigProfileDescriptionTag, "Adobe RGB (1998)");
            SetText(p, cmsSigCopyrightTag, "No copyright, use freely");
            b = SaveToBytes(p);
            cmsCloseProfile(p);
        }
        if (gamma) cmsFreeToneCurve(gamma);
        return b;
    }();
    return bytes;
}

const std::vector<uint8_t>& IECmsBuiltinCmykProfileBytes() {
    // No freely licensed press profile is packaged for us to ship; a release
    // that ships one returns its unpacked bytes here.
    static const std::vector<uint8_t> none;
    return none;
}

TIECmsProfile IECmsBuiltinCmykProfile() {
    static const TIECmsProfile p = [] {
        const std::vector<uint8_t>& b = IECmsBuiltinCmykProfileBytes();
        // With no shipped bytes the handle stays nullptr. A profile that opens but describes
        // non-CMYK data is closed and not kept, so callers see only a CMYK profile or nullptr.
        TIECmsProfile h = b.empty() ? nullptr : IECmsOpenProfile(b.data(), b.size());
        if (h && IECmsProfileSpace(h) != TIECmsSpace::cmyk) {
            IECmsCloseProfile(h);
            h = nullptr;
        }
        return h;
    }();
    return p;
}

TIECmsProfile IECmsSharedSRGBProfile() {
    static const TIECmsProfile p = IECmsCreateSRGBProfile();
    return p;
}

TIECmsTransform IECmsCreateTransform(TIECmsProfile input, TIECmsLayout inputLayout, TIECmsProfile output,
                                     TIECmsLayout outputLayout) {
    if (!input || !output) return nullptr;
    // A mismatch such as bgr8 with a CMYK profile returns nullptr without calling lcms2. So does
    // any profile whose space is lab, ycbcr or other, since no layout matches those.
    if (!IECmsLayoutMatches(inputLayout, IECmsProfileSpace(input)) ||
        !IECmsLayoutMatches(outputLayout, IECmsProfileSpace(output)))
        return nullptr;
    InstallSilentLog();
    return cmsCreateTransform(static_cast<cmsHPROFILE>(input), LcmsFormat(inputLayout),
                              static_cast<cmsHPROFILE>(output), LcmsFormat(outputLayout), INTENT_PERCEPTUAL, 0);
}

void IECmsTransformPixels(TIECmsTransform transform, const void* input, void* output, int pixelCount) {
    // Zero or negative counts do nothing, so the cast to unsigned never wraps. Both buffers must
    // hold pixelCount pixels in the layouts the transform was built with.
    if (!transform || pixelCount <= 0) return;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), input, output, static_cast<cmsUInt32Number>(pixelCount));
}

void IECmsDeleteTransform(TIECmsTransform transform) {
    if (transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
}

bool IECmsLayoutMatches(TIECmsLayout layout, TIECmsSpace space) {
    switch (layout) {
        case TIECmsLayout::rgb8:
        case TIECmsLayout::bgr8:
        case TIECmsLayout::rgb16: return space == TIECmsSpace::rgb;
        case TIECmsLayout::gray8: return space == TIECmsSpace::gray;
        case TIECmsLayout::cmyk8:
        case TIECmsLayout::cmyk8Inverted:
        case TIECmsLayout::cmyk16: return space == TIECmsSpace::cmyk;
    }
    return false;
}
