#pragma once
// The TIFF group's compression and photometric members of the parameter
// record and the file codes each stands for: one table per enumeration, read
// both ways (file code to member on reading, member to code on writing, and
// member to name for reports). Kept beside the record, which every codec
// sees and which may see no codec.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "imageio/TIFFTags.h"

enum TTIFFCompression : uint8_t {
    tiffcUncompressed = 0,
    tiffcCCITT1D = 1,
    tiffcG3Fax1D = 2,
    tiffcG3Fax2D = 3,
    tiffcG4Fax = 4,
    tiffcLZW = 5,
    tiffcOldJPEG = 6,
    tiffcJPEG = 7,
    tiffcPackBits = 8,
    tiffcDeflate = 9,
    tiffcAdobeDeflate = 10,
    tiffcLZMA = 11,
    tiffcZstd = 12,
    tiffcWebP = 13,
    tiffcJBIG = 14,
    tiffcLERC = 15,
    tiffcUnknown = 16,  // a code the table does not know
};

enum TTIFFPhotometric : uint8_t {
    tiffpWhiteIsZero = 0,
    tiffpBlackIsZero = 1,
    tiffpRGB = 2,
    tiffpRGBPalette = 3,
    tiffpTransPMask = 4,
    tiffpCMYK = 5,
    tiffpYCbCr = 6,
    tiffpCIELab = 7,
};

struct TIOTIFFCompressionRow {
    TTIFFCompression member;
    const char* name;              // the member's name, for reports
    TTIFFCompressionCode code;     // Compression as read; kTIONoCode: the member has none of its own
    bool twoDimensional;           // T4Options bit 0, which tells the two Group 3 members apart
    TTIFFCompressionCode written;  // Compression a save writes for the member
};

// No file's Compression: the code of the member that stands for the rest.
inline constexpr TTIFFCompressionCode kTIONoCode{0};

#define TIO_MEMBER(m) m, #m
#define TIO_CODE(c) TTIFFCompressionCode::c
// In member order. Each Deflate member is written with its own code (the
// data is the same zlib stream), so a file keeps the code it had; a code
// the reader did not know is written uncompressed.
inline constexpr TIOTIFFCompressionRow kTIOTIFFCompressions[] = {
    {TIO_MEMBER(tiffcUncompressed), TIO_CODE(none), false, TIO_CODE(none)},
    {TIO_MEMBER(tiffcCCITT1D), TIO_CODE(ccittRle), false, TIO_CODE(ccittRle)},
    {TIO_MEMBER(tiffcG3Fax1D), TIO_CODE(ccittT4), false, TIO_CODE(ccittT4)},
    {TIO_MEMBER(tiffcG3Fax2D), TIO_CODE(ccittT4), true, TIO_CODE(ccittT4)},
    {TIO_MEMBER(tiffcG4Fax), TIO_CODE(ccittT6), false, TIO_CODE(ccittT6)},
    {TIO_MEMBER(tiffcLZW), TIO_CODE(lzw), false, TIO_CODE(lzw)},
    {TIO_MEMBER(tiffcOldJPEG), TIO_CODE(oldJpeg), false, TIO_CODE(oldJpeg)},
    {TIO_MEMBER(tiffcJPEG), TIO_CODE(jpeg), false, TIO_CODE(jpeg)},
    {TIO_MEMBER(tiffcPackBits), TIO_CODE(packBits), false, TIO_CODE(packBits)},
    {TIO_MEMBER(tiffcDeflate), TIO_CODE(deflate), false, TIO_CODE(deflate)},
    {TIO_MEMBER(tiffcAdobeDeflate), TIO_CODE(adobeDeflate), false, TIO_CODE(adobeDeflate)},
    {TIO_MEMBER(tiffcLZMA), TIO_CODE(lzma), false, TIO_CODE(lzma)},
    {TIO_MEMBER(tiffcZstd), TIO_CODE(zstd), false, TIO_CODE(zstd)},
    {TIO_MEMBER(tiffcWebP), TIO_CODE(webp), false, TIO_CODE(webp)},
    {TIO_MEMBER(tiffcJBIG), TIO_CODE(jbig), false, TIO_CODE(jbig)},
    {TIO_MEMBER(tiffcLERC), TIO_CODE(lerc), false, TIO_CODE(lerc)},
    {TIO_MEMBER(tiffcUnknown), kTIONoCode, false, TIO_CODE(none)},
};
#undef TIO_CODE

struct TIOTIFFPhotometricRow {
    TTIFFPhotometric member;
    const char* name;
    TTIFFPhotometricCode code;
};

#define TIO_CODE(c) TTIFFPhotometricCode::c
// In member order.
inline constexpr TIOTIFFPhotometricRow kTIOTIFFPhotometrics[] = {
    {TIO_MEMBER(tiffpWhiteIsZero), TIO_CODE(whiteIsZero)},
    {TIO_MEMBER(tiffpBlackIsZero), TIO_CODE(blackIsZero)},
    {TIO_MEMBER(tiffpRGB), TIO_CODE(rgb)},
    {TIO_MEMBER(tiffpRGBPalette), TIO_CODE(palette)},
    {TIO_MEMBER(tiffpTransPMask), TIO_CODE(transparencyMask)},
    {TIO_MEMBER(tiffpCMYK), TIO_CODE(separated)},
    {TIO_MEMBER(tiffpYCbCr), TIO_CODE(yCbCr)},
    {TIO_MEMBER(tiffpCIELab), TIO_CODE(cieLab)},
};
#undef TIO_CODE
#undef TIO_MEMBER

// A member indexes its row.
static_assert([] {
    for (size_t i = 0; i < std::size(kTIOTIFFCompressions); ++i)
        if (kTIOTIFFCompressions[i].member != i) return false;
    for (size_t i = 0; i < std::size(kTIOTIFFPhotometrics); ++i)
        if (kTIOTIFFPhotometrics[i].member != i) return false;
    return std::size(kTIOTIFFCompressions) == tiffcUnknown + 1;
}());

// The member for a Compression code read from a file (any value the tag can
// hold), tiffcUnknown for a code the table does not know. t4Options only
// matters for Group 3.
constexpr TTIFFCompression IETIFFCompressionFromCode(int64_t code, int64_t t4Options) {
    const bool twoDimensional = (t4Options & IENum(TTIFFT4Option::twoDimensional)) != 0;
    for (const TIOTIFFCompressionRow& r : kTIOTIFFCompressions)
        if (r.code != kTIONoCode && IENum(r.code) == code &&
            (code != IENum(TTIFFCompressionCode::ccittT4) || r.twoDimensional == twoDimensional))
            return r.member;
    return tiffcUnknown;
}
constexpr TTIFFCompression IETIFFCompressionFromCode(TTIFFCompressionCode code, int64_t t4Options) {
    return IETIFFCompressionFromCode(int64_t{IENum(code)}, t4Options);
}

// The row of a member: the code it stands for and the code a save writes.
// A value outside the enumeration gets the tiffcUnknown row.
constexpr const TIOTIFFCompressionRow& IETIFFCompressionRow(TTIFFCompression member) {
    return kTIOTIFFCompressions[member < tiffcUnknown ? member : tiffcUnknown];
}

// The member for a PhotometricInterpretation read from a file; none for a
// value the record has no member for (the record then keeps its own).
constexpr std::optional<TTIFFPhotometric> IETIFFPhotometricFromCode(int64_t code) {
    for (const TIOTIFFPhotometricRow& r : kTIOTIFFPhotometrics)
        if (IENum(r.code) == code) return r.member;
    return std::nullopt;
}
constexpr std::optional<TTIFFPhotometric> IETIFFPhotometricFromCode(TTIFFPhotometricCode code) {
    return IETIFFPhotometricFromCode(int64_t{IENum(code)});
}

// The row of a member; none for a value outside the enumeration.
constexpr const TIOTIFFPhotometricRow* IETIFFPhotometricRow(TTIFFPhotometric member) {
    return member < std::size(kTIOTIFFPhotometrics) ? &kTIOTIFFPhotometrics[member] : nullptr;
}
