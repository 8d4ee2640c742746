/*
 * Maps the record's EXIF fields onto directory entries through one field list, TIO_EXIF_FIELDS,
 * expanded by ForEachExifField into one call per row. Each call passes the directory, tag, member
 * pointer, absent value and an optional setter. Reading, writing and comparing all walk that same
 * list and pick by the member's type at compile time what to do, so a row of an already handled
 * type needs no code of its own. The resolution unit, maker note, user comment, GPS version and
 * altitude reference are skipped by the walk and handled by the helpers here and the directory
 * code.
 */
#include "codecs/tiff/TIFFExifTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "imageio/TIOParamsVals.h"

namespace {

using D = TIOExifDirectory;
constexpr uint16_t Gps(TTIFFGpsTag t) { return IENum(t); }

// Calls visit(directory, tag, member, absent, setter) for every row of the
// field list; setter is null for a row without one.
template <class V>
void ForEachExifField(V&& visit) {
// A row without a setter passes a null setter cast to the row's type, so a visitor can test it and
// still get a pointer of matching type.
#define ROW_F(type, name, absent, directory, tag) \
    visit(D::directory, static_cast<uint16_t>(TIO_EXIF_TAG(directory, tag)), &TIOExifParams::name, \
          IEExifAbsent<type>(absent), static_cast<void (TIOParamsVals::*)(type)>(nullptr));
#define ROW_S(type, name, absent, directory, tag, setter) \
    visit(D::directory, static_cast<uint16_t>(TIO_EXIF_TAG(directory, tag)), &TIOExifParams::name, \
          IEExifAbsent<type>(absent), &TIOParamsVals::setter);
    TIO_EXIF_FIELDS(ROW_F, ROW_S)
#undef ROW_F
#undef ROW_S
}

// Fields whose entries follow rules of their own.
bool HandledApart(D directory, uint16_t tag) {
    switch (directory) {
        case D::ifd0: return tag == IENum(TTIFFTag::resolutionUnit);
        case D::exif: return tag == IENum(TTIFFTag::makerNote) || tag == IENum(TTIFFTag::userComment);
        case D::gps: return tag == Gps(TTIFFGpsTag::versionID) || tag == Gps(TTIFFGpsTag::altitudeRef);
        default: return false;
    }
}

// Versions are four characters in an UNDEFINED entry; two GPS texts are
// one letter.
uint16_t ShortStringType(D directory, uint16_t tag) {
    // 0 means an ordinary string, written with AddString.
    if (directory == D::exif && (tag == IENum(TTIFFTag::exifVersion) || tag == IENum(TTIFFTag::flashPixVersion)))
        return ttUNDEFINED;
    if (directory == D::interop && tag == IENum(TTIFFInteropTag::version)) return ttUNDEFINED;
    if (directory == D::gps && (tag == Gps(TTIFFGpsTag::status) || tag == Gps(TTIFFGpsTag::measureMode)))
        return ttASCII;
    return 0;
}

// The reference entry a GPS value is written with (0: written always).
uint16_t GpsReferenceOf(uint16_t tag) {
    using G = TTIFFGpsTag;
    // Each GPS value with its reference entry; a value whose reference text is empty is not
    // written.
    constexpr std::pair<G, G> kReferenced[] = {
        {G::latitude, G::latitudeRef},         {G::longitude, G::longitudeRef},
        {G::altitude, G::altitudeRef},         {G::speed, G::speedRef},
        {G::track, G::trackRef},               {G::imgDirection, G::imgDirectionRef},
        {G::destLatitude, G::destLatitudeRef}, {G::destLongitude, G::destLongitudeRef},
        {G::destBearing, G::destBearingRef},   {G::destDistance, G::destDistanceRef},
    };
    for (const auto& [value, ref] : kReferenced)
        if (tag == IENum(value)) return IENum(ref);
    return 0;
}

const std::string* GpsText(const TIOParamsVals& params, uint16_t tag) {
    const std::string* found = nullptr;
    // Walks the whole list for the GPS string field with that tag; null when there is none.
    ForEachExifField([&](D directory, uint16_t t, auto member, const auto&, auto) {
        using T = std::decay_t<decltype(params.exif.*member)>;
        if constexpr (std::is_same_v<T, std::string>)
            if (directory == D::gps && t == tag) found = &(params.exif.*member);
    });
    return found;
}

template <class T>
T ReadValue(TIETIFFIFDReader& r, uint16_t tag, const T& absent) {
    const bool present = r.FindTag(tag) >= 0;
    if constexpr (std::is_same_v<T, std::string>) {
        return present ? r.GetString(tag, true) : absent;
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        return present ? r.GetUtf16String(tag) : absent;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        // For numbers the reader's default already yields absent when the tag is missing.
        return static_cast<int32_t>(r.GetInteger(tag, absent));
    } else if constexpr (std::is_same_v<T, double>) {
        return r.GetRational(tag, 0, absent);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
        return r.GetBytes(tag);
    } else {
        // Fixed-size arrays start from absent; the array's size sets how many elements are read,
        // and each keeps its absent value unless the reader finds one.
        T v = absent;
        if (present)
            for (size_t i = 0; i < v.size(); ++i) {
                if constexpr (std::is_same_v<typename T::value_type, double>)
                    v[i] = r.GetRational(tag, i, absent[i]);
                else
                    v[i] = static_cast<int32_t>(r.GetInteger(tag, absent[i], i));
            }
        return v;
    }
}

}  // namespace

void ReadExifDirectoryFields(TIETIFFIFDReader& reader, TIOExifDirectory directory, TIOParamsVals& params) {
    ForEachExifField([&](D dir, uint16_t tag, auto member, const auto& absent, auto setter) {
        // Rows of other directories and those handled apart are skipped.
        if (dir != directory || HandledApart(dir, tag)) return;
        auto value = ReadValue(reader, tag, absent);
        // A setter applies the record's own logic; otherwise the member is assigned directly.
        if (setter)
            (params.*setter)(value);
        else
            params.exif.*member = std::move(value);
    });
}

void AddExifDirectoryFields(TIETIFFIFDWriter& w, TStream& stream, TIOExifDirectory directory,
                            const TIOParamsVals& params) {
    TIETagFilter present;
    // The tags present on reading, handed as a filter to the writes of fields that have setters.
    for (int32_t t : params.exif.exifPresentTags) present.push_back(static_cast<uint16_t>(t));
    ForEachExifField([&](D dir, uint16_t tag, auto member, const auto& absent, auto setter) {
        if (dir != directory || HandledApart(dir, tag) || w.HasTag(tag)) return;
        using T = std::decay_t<decltype(params.exif.*member)>;
        const T& v = params.exif.*member;
        const uint16_t ref = dir == D::gps ? GpsReferenceOf(tag) : 0;
        // True when the GPS value has no reference entry or its reference text is non-empty.
        const bool referenced = ref == 0 || !GpsText(params, ref)->empty();
        if constexpr (std::is_same_v<T, std::string>) {
            const uint16_t shortType = ShortStringType(dir, tag);
            // ExifVersion is written even when empty; other short strings only when non-empty.
            const bool always = dir == D::exif && tag == IENum(TTIFFTag::exifVersion);
            if (shortType && (always || !v.empty()))
                w.AddShortString(tag, v, shortType);
            else if (!shortType)
                w.AddString(stream, tag, v);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            w.AddUtf16String(stream, tag, v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
            const bool undefined = tag == IENum(TTIFFTag::fileSource) || tag == IENum(TTIFFTag::sceneType);
            // FileSource and SceneType go out as one UNDEFINED byte, cut to 8 bits. A field
            // without a setter is written when it differs from absent, except Rating, which is
            // written when 0 or more.
            if (setter && undefined)
                w.AddUndefined(tag, static_cast<uint8_t>(v), &present);
            else if (setter)
                w.AddShort(tag, static_cast<uint16_t>(v), &present);
            else if (tag == IENum(TTIFFTag::rating) ? v >= 0 : v != absent)
                w.AddShort(tag, static_cast<uint16_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
            if (setter)
                w.AddRational(stream, tag, v, &present);
            else if (dir == D::gps ? referenced : v != absent)
                w.AddRational(stream, tag, v);
        } else if constexpr (std::is_same_v<T, TIOInts<2>>) {
            // Second value non-zero: both as a SHORT pair; otherwise a non-zero first value alone
            // as one SHORT; 0, 0 writes nothing.
            if (v[1] != 0)
                w.AddShortArray(stream, tag, std::vector<uint16_t>{uint16_t(v[0]), uint16_t(v[1])});
            else if (v[0] != 0)
                w.AddShort(tag, static_cast<uint16_t>(v[0]));
        } else if constexpr (!std::is_same_v<T, std::vector<uint8_t>>) {
            // Any element differing from the first absent element makes the array worth writing.
            const bool any = std::any_of(v.begin(), v.end(), [&](double x) { return x != absent[0]; });
            if (dir == D::gps ? referenced : any) w.AddRationalArray(stream, tag, v);
        }
    });
}

void ReadExifUserComment(const std::vector<uint8_t>& bytes, TIOParamsVals& params) {
    // The 8-byte code: the word UNICODE and one NUL.
    static const std::string unicode("UNICODE\0", 8);
    params.exif.exifUserComment.clear();
    // Eight bytes or fewer hold no text: no bytes give no code, anything else is taken as a
    // UNICODE comment with empty text.
    if (bytes.size() <= 8) {
        params.exif.exifUserCommentCode = bytes.empty() ? std::string() : unicode;
        return;
    }
    params.exif.exifUserCommentCode.assign(bytes.begin(), bytes.begin() + 8);
    if (params.exif.exifUserCommentCode == unicode) {
        // Text after the code is read as little-endian UTF-16 pairs, and an odd last byte is
        // dropped. Example: 0x41, 0x00 give 'A'.
        for (size_t i = 8; i + 1 < bytes.size(); i += 2)
            params.exif.exifUserComment.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    } else {
        // Any other code takes each byte as one character.
        for (size_t i = 8; i < bytes.size(); ++i) params.exif.exifUserComment.push_back(bytes[i]);
    }
    // The terminator the writer adds is no part of the text: without this a
    // comment would grow by one character per save.
    while (!params.exif.exifUserComment.empty() && params.exif.exifUserComment.back() == 0) params.exif.exifUserComment.pop_back();
}

std::vector<uint8_t> BuildExifUserComment(const TIOParamsVals& params) {
    // A comment read without text keeps its tag: its code is still set.
    std::string code = params.exif.exifUserCommentCode;
    // No code and no text: no entry at all. Text without a code is written as UNICODE, and a code
    // not 8 bytes long gives nothing.
    if (code.empty() && params.exif.exifUserComment.empty()) return {};
    if (code.empty()) code.assign("UNICODE\0", 8);
    if (code.size() != 8) return {};
    std::vector<uint8_t> out(code.begin(), code.end());
    // ASCII keeps the low byte of each character and ends with one NUL.
    if (code == std::string("ASCII\0\0\0", 8)) {
        for (char16_t c : params.exif.exifUserComment) out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
        return out;
    }
    // Every other code, UNICODE included, is written as little-endian UTF-16; only UNICODE gets
    // the two-byte terminator, which reading strips again.
    for (char16_t c : params.exif.exifUserComment) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (code == std::string("UNICODE\0", 8)) out.insert(out.end(), {0, 0});
    return out;
}

void NormaliseGpsCoordinates(TIOParamsVals& params) {
    struct Pair {
        std::string TIOExifParams::*ref;
        TIOReals<3> TIOExifParams::*value;
        char negative, positive;
    };
    static const Pair pairs[] = {{&TIOExifParams::gpsLatitudeRef, &TIOExifParams::gpsLatitude, 'S', 'N'},
                                 {&TIOExifParams::gpsLongitudeRef, &TIOExifParams::gpsLongitude, 'W', 'E'},
                                 {&TIOExifParams::gpsDestLatitudeRef, &TIOExifParams::gpsDestLatitude, 'S', 'N'},
                                 {&TIOExifParams::gpsDestLongitudeRef, &TIOExifParams::gpsDestLongitude, 'W', 'E'}};
    for (const Pair& p : pairs) {
        TIOReals<3>& d = params.exif.*p.value;
        // Degrees, minutes and seconds fold into one signed value, so out-of-range parts are
        // carried over. Example: ref 'S' with 10, 30, 0 gives -10.5, stored back as 'S', 10, 30,
        // 0; 10, 90, 0 with 'N' becomes 11, 30, 0.
        double value = d[0] + d[1] / 60 + d[2] / 3600;
        if (params.exif.*p.ref == std::string(1, p.negative)) value = -value;
        // An empty or unknown ref with a non-negative value becomes the positive letter.
        params.exif.*p.ref = std::string(1, value >= 0 ? p.positive : p.negative);
        const double a = std::fabs(value);
        d[0] = std::trunc(a);
        const double minutes = (a - d[0]) * 60;
        d[1] = std::trunc(minutes);
        d[2] = (minutes - d[1]) * 60;
    }
}

bool SameExifFields(const TIOParamsVals& a, const TIOParamsVals& b) {
    bool same = true;
    // Compares every row's member, the ones handled apart included; once one differs, the rest are
    // not compared.
    ForEachExifField([&](D, uint16_t, auto member, const auto&, auto) { same = same && a.exif.*member == b.exif.*member; });
    return same;
}
