/*
 * Each user of TIO_EXIF_FIELDS defines F and S and then expands the list, so one row yields a
 * declaration, a reset step or a copy step, depending on which macros the user passed.
 * TIOExifTagNames picks the tag enumeration for a directory at compile time. TIO_EXIF_TAG
 * therefore looks up each row's tag name in that directory's enum, and a tag placed under the
 * wrong directory fails to compile. IEExifAbsent converts a row's absent value to the field's own
 * type. The same list, expanded once more at the end, builds kTIOExifFieldTags, a constant table
 * from field name to directory and tag number.
 */
#pragma once
// The EXIF group of the parameter record as one list: the record declares
// its fields from it, and its reset, clear and CopyExifGroup run over it, so
// a field added here is reset and copied with the others. Fields with a rule
// of their own (hasExif, exifPresentTags, exifThumbnail, exifOrientation,
// xResolution, yResolution) are declared and handled by hand in the record.
//
// Rows, in the order of the directories:
//   F(type, name, absent, directory, tag)          copied as it is
//   S(type, name, absent, directory, tag, setter)  filtered: written through
//       setter, which lists tag in exifPresentTags while the value is not absent
// absent is the value after a clear; for an array, that of every element.
// directory is a TIOExifDirectory member, tag the name of the field's entry
// among that directory's tags (TIO_EXIF_TAG gives its number).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "imageio/TIFFTags.h"

// ifd0 and exif both resolve to TTIFFTag, since the two directories share one number space;
// interop and gps each get an enumeration of their own.
enum class TIOExifDirectory : uint8_t { ifd0, exif, interop, gps };

// The tag names of each directory.
template <TIOExifDirectory D>
using TIOExifTagNames = std::conditional_t<D == TIOExifDirectory::gps, TTIFFGpsTag,
                                           std::conditional_t<D == TIOExifDirectory::interop, TTIFFInteropTag, TTIFFTag>>;
// The directory token is pasted after TIOExifDirectory::, so it must be one of the four enumerator
// names. For example, TIO_EXIF_TAG(gps, latitude) reads TTIFFGpsTag::latitude and yields 2, and
// TIO_EXIF_TAG(exif, fNumber) yields 33437.
#define TIO_EXIF_TAG(directory, tag) IENum(TIOExifTagNames<TIOExifDirectory::directory>::tag)

// Fixed-length real arrays for multi-value entries; a clear sets every element to the row's absent
// value, e.g. gpsLatitude becomes {0, 0, 0}.
template <size_t N>
using TIOReals = std::array<double, N>;
// Fixed-length integer arrays; exifIsoSpeedRatings holds two of them, both 0 after a clear.
template <size_t N>
using TIOInts = std::array<int32_t, N>;

// A field's absent value as its own type.
template <class T, class V = T>
T IEExifAbsent(const V& absent) {
    // The requires-expression is true only when T has a fill member accepting the absent value,
    // which holds for the std::array aliases and not for strings, vectors or scalars. So
    // TIOReals<6> with absent -1 becomes six copies of -1.0.
    if constexpr (requires(T t, const V& v) { t.fill(v); }) {
        // Value-initialised first so that the array is fully formed before fill overwrites every
        // element.
        T a{};
        a.fill(absent);
        return a;
    } else {
        // Scalars and containers are built straight from the absent value. For a double row with
        // -1000, V deduces as int and T(absent) gives -1000.0. A {} argument cannot deduce V, so V
        // falls back to T and the empty braces produce an empty string, u16string or vector.
        return T(absent);
    }
}

// A row's six columns are its type, name, absent value, directory, tag name and, for S rows only,
// the setter, so an F macro receives one argument fewer than an S macro. Every row but the last
// ends in a backslash; a new row must keep that. exifUserComment and exifUserCommentCode both name
// userComment, so two fields share one directory entry and one tag number.
#define TIO_EXIF_FIELDS(F, S) \
    F(std::string,    exifImageDescription,         {},    ifd0,    imageDescription) \
    F(std::string,    exifMake,                     {},    ifd0,    make) \
    F(std::string,    exifModel,                    {},    ifd0,    model) \
    F(int32_t,        exifResolutionUnit,           0,     ifd0,    resolutionUnit) \
    F(std::string,    exifSoftware,                 {},    ifd0,    software) \
    F(std::string,    exifArtist,                   {},    ifd0,    artist) \
    F(std::string,    exifDateTime,                 {},    ifd0,    dateTime) \
    F(TIOReals<2>,    exifWhitePoint,               -1,    ifd0,    whitePoint) \
    F(TIOReals<6>,    exifPrimaryChromaticities,    -1,    ifd0,    primaryChromaticities) \
    F(TIOReals<3>,    exifYCbCrCoefficients,        -1,    ifd0,    yCbCrCoefficients) \
    F(int32_t,        exifYCbCrPositioning,         -1,    ifd0,    yCbCrPositioning) \
    F(TIOReals<6>,    exifReferenceBlackWhite,      -1,    ifd0,    referenceBlackWhite) \
    F(std::string,    exifRightsNotice,             {},    ifd0,    copyright) \
    F(int32_t,        exifRating,                   -1,    ifd0,    rating) \
    F(std::u16string, exifXpTitle,                  {},    ifd0,    xpTitle) \
    F(std::u16string, exifXpComment,                {},    ifd0,    xpComment) \
    F(std::u16string, exifXpAuthor,                 {},    ifd0,    xpAuthor) \
    F(std::u16string, exifXpKeywords,               {},    ifd0,    xpKeywords) \
    F(std::u16string, exifXpSubject,                {},    ifd0,    xpSubject) \
    S(double,         exifExposureTime,             -1,    exif,    exposureTime,             SetExifExposureTime) \
    S(double,         exifFNumber,                  -1,    exif,    fNumber,                  SetExifFNumber) \
    S(int32_t,        exifExposureProgram,          -1,    exif,    exposureProgram,          SetExifExposureProgram) \
    F(TIOInts<2>,     exifIsoSpeedRatings,          0,     exif,    isoSpeedRatings) \
    F(std::string,    exifVersion,                  {},    exif,    exifVersion) \
    F(std::string,    exifDateTimeOriginal,         {},    exif,    dateTimeOriginal) \
    F(std::string,    exifDateTimeDigitized,        {},    exif,    dateTimeDigitized) \
    S(double,         exifCompressedBitsPerPixel,   0,     exif,    compressedBitsPerPixel,   SetExifCompressedBitsPerPixel) \
    S(double,         exifShutterSpeedValue,        -1,    exif,    shutterSpeedValue,        SetExifShutterSpeedValue) \
    S(double,         exifApertureValue,            -1,    exif,    apertureValue,            SetExifApertureValue) \
    S(double,         exifBrightnessValue,          -1000, exif,    brightnessValue,          SetExifBrightnessValue) \
    S(double,         exifExposureBiasValue,        -1000, exif,    exposureBiasValue,        SetExifExposureBiasValue) \
    S(double,         exifMaxApertureValue,         -1000, exif,    maxApertureValue,         SetExifMaxApertureValue) \
    S(double,         exifSubjectDistance,          -1,    exif,    subjectDistance,          SetExifSubjectDistance) \
    S(int32_t,        exifMeteringMode,             -1,    exif,    meteringMode,             SetExifMeteringMode) \
    S(int32_t,        exifLightSource,              -1,    exif,    lightSource,              SetExifLightSource) \
    S(int32_t,        exifFlash,                    -1,    exif,    flash,                    SetExifFlash) \
    S(double,         exifFocalLength,              -1,    exif,    focalLength,              SetExifFocalLength) \
    F(std::vector<uint8_t>, exifMakerNote,                {},    exif,    makerNote) \
    F(std::u16string, exifUserComment,              {},    exif,    userComment) \
    F(std::string,    exifUserCommentCode,          {},    exif,    userComment) \
    F(std::string,    exifSubsecTime,               {},    exif,    subsecTime) \
    F(std::string,    exifSubsecTimeOriginal,       {},    exif,    subsecTimeOriginal) \
    F(std::string,    exifSubsecTimeDigitized,      {},    exif,    subsecTimeDigitized) \
    F(std::string,    exifFlashPixVersion,          {},    exif,    flashPixVersion) \
    S(int32_t,        exifColorSpace,               -1,    exif,    colorSpace,               SetExifColorSpace) \
    S(int32_t,        exifPixelXDimension,          0,     exif,    pixelXDimension,          SetExifPixelXDimension) \
    S(int32_t,        exifPixelYDimension,          0,     exif,    pixelYDimension,          SetExifPixelYDimension) \
    F(std::string,    exifRelatedSoundFile,         {},    exif,    relatedSoundFile) \
    S(double,         exifFocalPlaneXResolution,    -1,    exif,    focalPlaneXResolution,    SetExifFocalPlaneXResolution) \
    S(double,         exifFocalPlaneYResolution,    -1,    exif,    focalPlaneYResolution,    SetExifFocalPlaneYResolution) \
    S(int32_t,        exifFocalPlaneResolutionUnit, -1,    exif,    focalPlaneResolutionUnit, SetExifFocalPlaneResolutionUnit) \
    S(double,         exifExposureIndex,            -1,    exif,    exposureIndex,            SetExifExposureIndex) \
    S(int32_t,        exifSensingMethod,            -1,    exif,    sensingMethod,            SetExifSensingMethod) \
    S(int32_t,        exifFileSource,               -1,    exif,    fileSource,               SetExifFileSource) \
    S(int32_t,        exifSceneType,                -1,    exif,    sceneType,                SetExifSceneType) \
    F(int32_t,        exifExposureMode,             -1,    exif,    exposureMode) \
    F(int32_t,        exifWhiteBalance,             -1,    exif,    whiteBalance) \
    F(double,         exifDigitalZoomRatio,         -1,    exif,    digitalZoomRatio) \
    F(int32_t,        exifFocalLengthIn35mmFilm,    -1,    exif,    focalLengthIn35mmFilm) \
    F(int32_t,        exifSceneCaptureType,         -1,    exif,    sceneCaptureType) \
    F(int32_t,        exifGainControl,              -1,    exif,    gainControl) \
    F(int32_t,        exifContrast,                 -1,    exif,    contrast) \
    F(int32_t,        exifSaturation,               -1,    exif,    saturation) \
    F(int32_t,        exifSharpness,                -1,    exif,    sharpness) \
    F(int32_t,        exifSubjectDistanceRange,     -1,    exif,    subjectDistanceRange) \
    F(std::string,    exifImageUniqueId,            {},    exif,    imageUniqueID) \
    F(std::string,    exifInteropIndex,             {},    interop, index) \
    F(std::string,    exifInteropVersion,           {},    interop, version) \
    F(std::string,    gpsVersionId,                 {},    gps,     versionID) \
    F(std::string,    gpsLatitudeRef,               {},    gps,     latitudeRef) \
    F(TIOReals<3>,    gpsLatitude,                  0,     gps,     latitude) \
    F(std::string,    gpsLongitudeRef,              {},    gps,     longitudeRef) \
    F(TIOReals<3>,    gpsLongitude,                 0,     gps,     longitude) \
    F(std::string,    gpsAltitudeRef,               {},    gps,     altitudeRef) \
    F(double,         gpsAltitude,                  0,     gps,     altitude) \
    F(TIOReals<3>,    gpsTimeStamp,                 0,     gps,     timeStamp) \
    F(std::string,    gpsSatellites,                {},    gps,     satellites) \
    F(std::string,    gpsStatus,                    {},    gps,     status) \
    F(std::string,    gpsMeasureMode,               {},    gps,     measureMode) \
    F(double,         gpsDop,                       0,     gps,     dop) \
    F(std::string,    gpsSpeedRef,                  {},    gps,     speedRef) \
    F(double,         gpsSpeed,                     0,     gps,     speed) \
    F(std::string,    gpsTrackRef,                  {},    gps,     trackRef) \
    F(double,         gpsTrack,                     0,     gps,     track) \
    F(std::string,    gpsImgDirectionRef,           {},    gps,     imgDirectionRef) \
    F(double,         gpsImgDirection,              0,     gps,     imgDirection) \
    F(std::string,    gpsMapDatum,                  {},    gps,     mapDatum) \
    F(std::string,    gpsDestLatitudeRef,           {},    gps,     destLatitudeRef) \
    F(TIOReals<3>,    gpsDestLatitude,              0,     gps,     destLatitude) \
    F(std::string,    gpsDestLongitudeRef,          {},    gps,     destLongitudeRef) \
    F(TIOReals<3>,    gpsDestLongitude,             0,     gps,     destLongitude) \
    F(std::string,    gpsDestBearingRef,            {},    gps,     destBearingRef) \
    F(double,         gpsDestBearing,               0,     gps,     destBearing) \
    F(std::string,    gpsDestDistanceRef,           {},    gps,     destDistanceRef) \
    F(double,         gpsDestDistance,              0,     gps,     destDistance) \
    F(std::string,    gpsDateStamp,                 {},    gps,     dateStamp)

// A row expansion that produces nothing, for a walk over one kind of row.
#define TIO_EXIF_SKIP(...)

// Where each field lives in a file.
struct TIOExifFieldTag {
    // Which directory the entry is read from or written to; the tag number is meaningful only
    // together with it.
    TIOExifDirectory directory;
    // Numbers repeat across directories: 1 is latitudeRef in gps and index in interop. A lookup
    // therefore has to match the directory as well as the number.
    uint16_t tag;
    // The row's field name as a string literal produced by #name, e.g. "gpsLatitude"; it has
    // static storage and needs no freeing.
    const char* field;
};
// The trailing ... swallows the setter of S rows, so one macro serves both row kinds. Each row
// expands to one braced initialiser followed by a comma, which an array initialiser accepts even
// after its last element.
#define TIO_EXIF_TAG_ROW(type, name, absent, directory, tag, ...) \
    {TIOExifDirectory::directory, TIO_EXIF_TAG(directory, tag), #name},
// The table has one element per row in the list's order: ifd0, then exif, interop and gps. The two
// userComment fields therefore yield two elements with the same directory and tag. Being inline
// constexpr, it is one table shared by every translation unit and can be searched at compile time.
inline constexpr TIOExifFieldTag kTIOExifFieldTags[] = {TIO_EXIF_FIELDS(TIO_EXIF_TAG_ROW, TIO_EXIF_TAG_ROW)};
#undef TIO_EXIF_TAG_ROW
