#pragma once
// Colour management over LittleCMS 2. Profiles and transforms are opaque
// handles; whoever opens one closes it. A profile is valid exactly when
// IECmsOpenProfile accepted its bytes. Widget-free and independent of the
// bitmap types, so the holders above it decide what to keep.
#include <cstddef>
#include <cstdint>
#include <vector>

using TIECmsProfile = void*;    // an open profile, or nullptr
using TIECmsTransform = void*;  // a built transform, or nullptr

// Colour space a profile describes its data in (the data side of the profile).
enum class TIECmsSpace : uint8_t { other = 0, gray, rgb, cmyk, lab, ycbcr };

// Pixel layouts a transform reads or writes.
enum class TIECmsLayout : uint8_t {
    rgb8,          // R, G, B
    bgr8,          // B, G, R (the bitmap's ie24RGB order)
    gray8,
    cmyk8,         // C, M, Y, K, 0 = no ink
    cmyk8Inverted, // C, M, Y, K, 255 = no ink (Adobe JPEG convention)
    rgb16,         // 16-bit R, G, B, native byte order
    cmyk16,        // 16-bit C, M, Y, K, 0 = no ink, native byte order
};

// Opens a profile from memory; nullptr when the bytes are not a usable profile.
TIECmsProfile IECmsOpenProfile(const void* data, std::size_t size);
// The sRGB profile, built by the library.
TIECmsProfile IECmsCreateSRGBProfile();
void IECmsCloseProfile(TIECmsProfile profile);
TIECmsSpace IECmsProfileSpace(TIECmsProfile profile);

// Serialised profiles built by the library: sRGB, and Adobe RGB (1998) from
// its published primaries, D65 white point and 563/256 gamma.
const std::vector<uint8_t>& IECmsSRGBProfileBytes();
const std::vector<uint8_t>& IECmsAdobeRGB1998ProfileBytes();

// The built-in CMYK press profile's bytes; empty when none is shipped.
const std::vector<uint8_t>& IECmsBuiltinCmykProfileBytes();
// The built-in CMYK profile, opened once on first use; nullptr when it is
// missing or does not open. Owned by the service: do not close it.
TIECmsProfile IECmsBuiltinCmykProfile();
// The sRGB profile opened once on first use; owned by the service.
TIECmsProfile IECmsSharedSRGBProfile();

// Builds a perceptual transform; nullptr when the profiles and layouts do not fit.
TIECmsTransform IECmsCreateTransform(TIECmsProfile input, TIECmsLayout inputLayout, TIECmsProfile output,
                                     TIECmsLayout outputLayout);
void IECmsTransformPixels(TIECmsTransform transform, const void* input, void* output, int pixelCount);
void IECmsDeleteTransform(TIECmsTransform transform);

// Whether a layout's colour space matches a profile's data space.
bool IECmsLayoutMatches(TIECmsLayout layout, TIECmsSpace space);
