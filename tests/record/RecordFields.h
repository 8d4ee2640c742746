/*
 * Lists the record's fields as X-macros so tests can apply one action to each field.
 * RECORD_PLAIN_FIELDS names member paths handled as plain values. RECORD_FILTERED_FIELDS pairs
 * each filtered EXIF field with its setter, tag number and absent value. Perturb changes a value
 * of many types so it no longer equals what it was. FillEveryField runs Perturb over both lists,
 * writing filtered fields back through their setters, then sets further values by setter and by
 * direct write. ExpectSameFields compares two records over the same lists plus resolutionAsRead. A
 * test fills one record, copies or resets it, and compares.
 */
#pragma once
// Field lists of the record for tests that must cover every field: a fill
// with values that differ from every default, and a field-by-field compare.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "imageio/TIOParamsVals.h"

// Fields copied and reset as plain values (mirrored, filtered and owned
// fields are handled by name in the tests).
#define RECORD_PLAIN_FIELDS(X)                                                                                   \
    X(bitsPerSample) X(fileName) X(samplesPerPixel) X(width) X(height) X(fileType) X(originalWidth)              \
    X(originalHeight) X(tiff.tiffCompression) X(tiff.tiffSubIndex) X(tiff.tiffNewSubfileType) X(tiff.tiffPhotometric)                 \
    X(tiff.tiffPlanarConfig) X(tiff.tiffXPosition) X(tiff.tiffYPosition) X(tiff.tiffTileIndex) X(tiff.tiffDocumentName)                    \
    X(tiff.tiffImageDescription) X(tiff.tiffPageName) X(tiff.tiffPageNumber) X(tiff.tiffPageCount) X(tiff.tiffAutoOrient)                  \
    X(tiff.tiffJpegQuality) X(tiff.tiffJpegColorSpace) X(tiff.tiffJpegKeepTables) X(tiff.tiffDeflateLevel) X(tiff.tiffWebpLossless) X(tiff.tiffWebpQuality) X(tiff.tiffLercVersion) X(tiff.tiffLercAdditional) X(tiff.tiffStripCount) X(tiff.tiffFillOrder)               \
    X(tiff.tiffLittleEndian) X(tiff.tiffPhotoshopData) X(tiff.tiffImageSourceData) X(tiff.tiffBigTiff) X(tiff.tiffPredictor) X(tiff.tiffSampleFormat) X(tiff.tiffRowsPerStrip) X(tiff.tiffTileWidth) X(tiff.tiffTileLength) X(tiff.tiffStatedTags) X(tiff.tiffExtraSamples) X(other.gifVersion) X(other.gifWinWidth)   \
    X(other.gifWinHeight) X(other.gifXPos) X(other.gifYPos) X(other.gifDelayTime) X(other.gifAction) X(other.gifInterlaced) X(other.gifBackground)          \
    X(other.gifHasTransparency) X(other.gifTransparentColor) X(other.gifComments) X(jpeg.jpegColorSpace) X(jpeg.jpegQuality)                  \
    X(jpeg.jpegDctMethod) X(jpeg.jpegChromaSubsampling) X(jpeg.jpegOptimalHuffman) X(jpeg.jpegSmoothing) X(jpeg.jpegProgressive)           \
    X(jpeg.jpegScale) X(jpeg.jpegTrailer) X(jpeg.jpegScaleUsed) X(jpeg.jpegAutoRotate) X(other.pngInterlaced) X(other.pngFilter) X(other.pngCompression)               \
    X(other.pngBackground) X(other.pngTextKeys) X(other.pngTextValues) X(other.bmpCompression) X(other.bmpVersion) X(other.curHotX) X(other.curHotY)        \
    X(other.pcxCompression) X(other.tgaCompressed) X(other.tgaDescriptor) X(other.tgaAuthor) X(other.tgaComments) X(other.pxmComments)               \
    X(other.dicomTags) X(other.j2000ColorSpace) X(other.j2000Rate) X(other.rawHalfSize) X(other.rawGetExifThumbnail) X(other.mediaFileFrameCount)     \
    X(nativePixelFormat) X(exif.hasExif) X(exif.exifImageDescription) X(exif.exifMake) X(exif.exifModel) X(exif.exifResolutionUnit)        \
    X(exif.exifSoftware) X(exif.exifArtist) X(exif.exifDateTime) X(exif.exifWhitePoint) X(exif.exifPrimaryChromaticities)                  \
    X(exif.exifYCbCrCoefficients) X(exif.exifYCbCrPositioning) X(exif.exifReferenceBlackWhite) X(exif.exifRightsNotice)               \
    X(exif.exifRating) X(exif.exifXpTitle) X(exif.exifXpComment) X(exif.exifXpAuthor) X(exif.exifXpKeywords) X(exif.exifXpSubject)              \
    X(exif.exifIsoSpeedRatings) X(exif.exifVersion) X(exif.exifDateTimeOriginal) X(exif.exifDateTimeDigitized) X(exif.exifMakerNote)       \
    X(exif.exifUserComment) X(exif.exifUserCommentCode) X(exif.exifSubsecTime) X(exif.exifSubsecTimeOriginal)                         \
    X(exif.exifSubsecTimeDigitized) X(exif.exifFlashPixVersion) X(exif.exifRelatedSoundFile) X(exif.exifExposureMode)                 \
    X(exif.exifWhiteBalance) X(exif.exifDigitalZoomRatio) X(exif.exifFocalLengthIn35mmFilm) X(exif.exifSceneCaptureType)              \
    X(exif.exifGainControl) X(exif.exifContrast) X(exif.exifSaturation) X(exif.exifSharpness) X(exif.exifSubjectDistanceRange)             \
    X(exif.exifImageUniqueId) X(exif.exifInteropIndex) X(exif.exifInteropVersion) X(exif.gpsVersionId) X(exif.gpsLatitudeRef)              \
    X(exif.gpsLatitude) X(exif.gpsLongitudeRef) X(exif.gpsLongitude) X(exif.gpsAltitudeRef) X(exif.gpsAltitude) X(exif.gpsTimeStamp)            \
    X(exif.gpsSatellites) X(exif.gpsStatus) X(exif.gpsMeasureMode) X(exif.gpsDop) X(exif.gpsSpeedRef) X(exif.gpsSpeed) X(exif.gpsTrackRef)           \
    X(exif.gpsTrack) X(exif.gpsImgDirectionRef) X(exif.gpsImgDirection) X(exif.gpsMapDatum) X(exif.gpsDestLatitudeRef)                     \
    X(exif.gpsDestLatitude) X(exif.gpsDestLongitudeRef) X(exif.gpsDestLongitude) X(exif.gpsDestBearingRef) X(exif.gpsDestBearing)          \
    X(exif.gpsDestDistanceRef) X(exif.gpsDestDistance) X(exif.gpsDateStamp) X(other.psPaperWidth) X(other.psPaperHeight) X(other.psTitle)          \
    X(other.psCompression) X(other.pdfPaperWidth) X(other.pdfPaperHeight) X(other.pdfTitle) X(other.pdfAuthor) X(other.pdfSubject) X(other.pdfKeywords)     \
    X(other.pdfCreator) X(other.pdfProducer) X(other.pdfCompression) X(meta.rawTags) X(exif.exifFieldsAsRead)

// The filtered EXIF fields with their setters, tags and absent values.
#define RECORD_FILTERED_FIELDS(X)                                                                                \
    X(exif.exifExposureTime, SetExifExposureTime, 33434, -1)                                                          \
    X(exif.exifFNumber, SetExifFNumber, 33437, -1)                                                                    \
    X(exif.exifExposureProgram, SetExifExposureProgram, 34850, -1)                                                    \
    X(exif.exifCompressedBitsPerPixel, SetExifCompressedBitsPerPixel, 37122, 0)                                       \
    X(exif.exifShutterSpeedValue, SetExifShutterSpeedValue, 37377, -1)                                                \
    X(exif.exifApertureValue, SetExifApertureValue, 37378, -1)                                                        \
    X(exif.exifBrightnessValue, SetExifBrightnessValue, 37379, -1000)                                                 \
    X(exif.exifExposureBiasValue, SetExifExposureBiasValue, 37380, -1000)                                             \
    X(exif.exifMaxApertureValue, SetExifMaxApertureValue, 37381, -1000)                                               \
    X(exif.exifSubjectDistance, SetExifSubjectDistance, 37382, -1)                                                    \
    X(exif.exifMeteringMode, SetExifMeteringMode, 37383, -1)                                                          \
    X(exif.exifLightSource, SetExifLightSource, 37384, -1)                                                            \
    X(exif.exifFlash, SetExifFlash, 37385, -1)                                                                        \
    X(exif.exifFocalLength, SetExifFocalLength, 37386, -1)                                                            \
    X(exif.exifColorSpace, SetExifColorSpace, 40961, -1)                                                              \
    X(exif.exifPixelXDimension, SetExifPixelXDimension, 40962, 0)                                                     \
    X(exif.exifPixelYDimension, SetExifPixelYDimension, 40963, 0)                                                     \
    X(exif.exifFocalPlaneXResolution, SetExifFocalPlaneXResolution, 41486, -1)                                        \
    X(exif.exifFocalPlaneYResolution, SetExifFocalPlaneYResolution, 41487, -1)                                        \
    X(exif.exifFocalPlaneResolutionUnit, SetExifFocalPlaneResolutionUnit, 41488, -1)                                  \
    X(exif.exifExposureIndex, SetExifExposureIndex, 41493, -1)                                                        \
    X(exif.exifSensingMethod, SetExifSensingMethod, 41495, -1)                                                        \
    X(exif.exifFileSource, SetExifFileSource, 41728, -1)                                                              \
    X(exif.exifSceneType, SetExifSceneType, 41729, -1)

namespace recordtest {

// A value different from v (and from every default the record uses).
template <class T>
void Perturb(T& v, int salt) {
    // bool must come first. It is also arithmetic, and the cast of v + 17 + salt to bool would
    // always give true, so a field already true would not change.
    if constexpr (std::is_same_v<T, bool>) {
        v = !v;
    } else if constexpr (std::is_enum_v<T>) {
        // The next enumerator value through int, for example 0 to 1. The result need not be a
        // named enumerator.
        v = static_cast<T>(static_cast<int>(v) + 1);
    } else if constexpr (std::is_arithmetic_v<T>) {
        // The salt gives each field its own offset, for example +18 for the first field and +22
        // for the fifth. For narrow integer types the sum wraps.
        v = static_cast<T>(v + 17 + salt);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // For example, "" with salt 2 becomes "v2".
        v += 'v';
        v += std::to_string(salt);
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        // Appends two UTF-16 units, one of them outside ASCII.
        v += u"w\u00e9";
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::vector<uint16_t>>) {
        // Grows by two elements: the salt, truncated to the element type, and 0xAB.
        v.push_back(static_cast<typename T::value_type>(salt));
        v.push_back(0xAB);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // Appends one new item, so the vector differs in length from the original.
        v.push_back("item" + std::to_string(salt));
    } else if constexpr (std::is_same_v<T, TIORawTags>) {
        // Each of the four raw-tag lists gains one entry built from 50000 + salt, ttBYTE, 2 and
        // the bytes {1, 2}.
        for (TIORawTagList* list : {&v.ifd0, &v.exif, &v.interop, &v.gps})
            list->push_back(TIORawTag{static_cast<uint16_t>(50000 + salt), ttBYTE, 2, {1, 2}});
    } else if constexpr (std::is_same_v<T, std::vector<TIEDicomTag>>) {
        // Appends one TIEDicomTag built from 0x0010, the salt, "PN" and three bytes.
        v.push_back(TIEDicomTag{0x0010, static_cast<uint16_t>(salt), "PN", {1, 2, 3}});
    } else {
        // Every remaining type must be iterable. Each element is perturbed with the same salt, and
        // a field type that fits no branch fails to compile here.
        for (auto& e : v) Perturb(e, salt);  // std::array
    }
}

// Every field of the record set away from its default, mirrored and filtered
// fields through their setters so that their copies agree.
inline void FillEveryField(TIOParamsVals& r) {
    // Incremented before each field, so the first field gets 1 and every field gets a different
    // salt.
    int salt = 0;
#define RT_PERTURB(f) Perturb(r.f, ++salt);
    // One Perturb per plain field, in list order.
    RECORD_PLAIN_FIELDS(RT_PERTURB)
#undef RT_PERTURB
#define RT_FILTERED(f, setter, tag, absent) \
    Perturb(r.f, ++salt);                   \
    r.setter(r.f);
    RECORD_FILTERED_FIELDS(RT_FILTERED)
#undef RT_FILTERED
    r.SetImageIndex(3);
    // Fields outside both lists are set through their setters.
    r.SetImageCount(5);
    r.SetGetThumbnail(true);
    r.SetOrientation(6);
    // Non-integer resolutions, so a compare that rounds to whole dpi would miss a difference.
    r.SetXResolution(299.9);
    r.SetYResolution(150.25);
    // Written directly, with two blocks present and one absent, so every part of resolutionAsRead
    // differs from its default.
    r.resolutionAsRead = {{TIOBlockState::present, 2, 28, 29},
                          {TIOBlockState::present, 3, {7200, 100}, {72, 1}},
                          {TIOBlockState::absent, 0, 0, 0, 0, 0, 0}};
}

// Every plain and filtered field of a equals b's (names the field that differs).
inline void ExpectSameFields(const TIOParamsVals& a, const TIOParamsVals& b) {
// EXPECT_TRUE of == with the field name streamed needs only operator==, not a printer for each
// field type, and names the field on failure.
#define RT_EXPECT(f) EXPECT_TRUE(a.f == b.f) << #f;
    // One expectation per field, so every differing field is reported, not just the first.
    RECORD_PLAIN_FIELDS(RT_EXPECT)
#undef RT_EXPECT
#define RT_EXPECT_F(f, setter, tag, absent) EXPECT_TRUE(a.f == b.f) << #f;
    RECORD_FILTERED_FIELDS(RT_EXPECT_F)
#undef RT_EXPECT_F
    EXPECT_TRUE(a.resolutionAsRead == b.resolutionAsRead) << "resolutionAsRead";
}

}  // namespace recordtest
