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
    X(originalHeight) X(tiffCompression) X(tiffSubIndex) X(tiffNewSubfileType) X(tiffPhotometric)                 \
    X(tiffPlanarConfig) X(tiffXPosition) X(tiffYPosition) X(tiffTileIndex) X(tiffDocumentName)                    \
    X(tiffImageDescription) X(tiffPageName) X(tiffPageNumber) X(tiffPageCount) X(tiffAutoOrient)                  \
    X(tiffJpegQuality) X(tiffJpegColorSpace) X(tiffJpegKeepTables) X(tiffDeflateLevel) X(tiffStripCount) X(tiffFillOrder)               \
    X(tiffLittleEndian) X(tiffPhotoshopData) X(tiffImageSourceData) X(tiffBigTiff) X(tiffPredictor) X(tiffSampleFormat) X(tiffRowsPerStrip) X(tiffTileWidth) X(tiffTileLength) X(tiffStatedTags) X(tiffExtraSamples) X(gifVersion) X(gifWinWidth)   \
    X(gifWinHeight) X(gifXPos) X(gifYPos) X(gifDelayTime) X(gifAction) X(gifInterlaced) X(gifBackground)          \
    X(gifHasTransparency) X(gifTransparentColor) X(gifComments) X(jpegColorSpace) X(jpegQuality)                  \
    X(jpegDctMethod) X(jpegChromaSubsampling) X(jpegOptimalHuffman) X(jpegSmoothing) X(jpegProgressive)           \
    X(jpegScale) X(jpegTrailer) X(jpegScaleUsed) X(jpegAutoRotate) X(pngInterlaced) X(pngFilter) X(pngCompression)               \
    X(pngBackground) X(pngTextKeys) X(pngTextValues) X(bmpCompression) X(bmpVersion) X(curHotX) X(curHotY)        \
    X(pcxCompression) X(tgaCompressed) X(tgaDescriptor) X(tgaAuthor) X(tgaComments) X(pxmComments)               \
    X(dicomTags) X(j2000ColorSpace) X(j2000Rate) X(rawHalfSize) X(rawGetExifThumbnail) X(mediaFileFrameCount)     \
    X(nativePixelFormat) X(hasExif) X(exifImageDescription) X(exifMake) X(exifModel) X(exifResolutionUnit)        \
    X(exifSoftware) X(exifArtist) X(exifDateTime) X(exifWhitePoint) X(exifPrimaryChromaticities)                  \
    X(exifYCbCrCoefficients) X(exifYCbCrPositioning) X(exifReferenceBlackWhite) X(exifRightsNotice)               \
    X(exifRating) X(exifXpTitle) X(exifXpComment) X(exifXpAuthor) X(exifXpKeywords) X(exifXpSubject)              \
    X(exifIsoSpeedRatings) X(exifVersion) X(exifDateTimeOriginal) X(exifDateTimeDigitized) X(exifMakerNote)       \
    X(exifUserComment) X(exifUserCommentCode) X(exifSubsecTime) X(exifSubsecTimeOriginal)                         \
    X(exifSubsecTimeDigitized) X(exifFlashPixVersion) X(exifRelatedSoundFile) X(exifExposureMode)                 \
    X(exifWhiteBalance) X(exifDigitalZoomRatio) X(exifFocalLengthIn35mmFilm) X(exifSceneCaptureType)              \
    X(exifGainControl) X(exifContrast) X(exifSaturation) X(exifSharpness) X(exifSubjectDistanceRange)             \
    X(exifImageUniqueId) X(exifInteropIndex) X(exifInteropVersion) X(gpsVersionId) X(gpsLatitudeRef)              \
    X(gpsLatitude) X(gpsLongitudeRef) X(gpsLongitude) X(gpsAltitudeRef) X(gpsAltitude) X(gpsTimeStamp)            \
    X(gpsSatellites) X(gpsStatus) X(gpsMeasureMode) X(gpsDop) X(gpsSpeedRef) X(gpsSpeed) X(gpsTrackRef)           \
    X(gpsTrack) X(gpsImgDirectionRef) X(gpsImgDirection) X(gpsMapDatum) X(gpsDestLatitudeRef)                     \
    X(gpsDestLatitude) X(gpsDestLongitudeRef) X(gpsDestLongitude) X(gpsDestBearingRef) X(gpsDestBearing)          \
    X(gpsDestDistanceRef) X(gpsDestDistance) X(gpsDateStamp) X(psPaperWidth) X(psPaperHeight) X(psTitle)          \
    X(psCompression) X(pdfPaperWidth) X(pdfPaperHeight) X(pdfTitle) X(pdfAuthor) X(pdfSubject) X(pdfKeywords)     \
    X(pdfCreator) X(pdfProducer) X(pdfCompression) X(rawTags) X(exifFieldsAsRead)

// The filtered EXIF fields with their setters, tags and absent values.
#define RECORD_FILTERED_FIELDS(X)                                                                                \
    X(exifExposureTime, SetExifExposureTime, 33434, -1)                                                          \
    X(exifFNumber, SetExifFNumber, 33437, -1)                                                                    \
    X(exifExposureProgram, SetExifExposureProgram, 34850, -1)                                                    \
    X(exifCompressedBitsPerPixel, SetExifCompressedBitsPerPixel, 37122, 0)                                       \
    X(exifShutterSpeedValue, SetExifShutterSpeedValue, 37377, -1)                                                \
    X(exifApertureValue, SetExifApertureValue, 37378, -1)                                                        \
    X(exifBrightnessValue, SetExifBrightnessValue, 37379, -1000)                                                 \
    X(exifExposureBiasValue, SetExifExposureBiasValue, 37380, -1000)                                             \
    X(exifMaxApertureValue, SetExifMaxApertureValue, 37381, -1000)                                               \
    X(exifSubjectDistance, SetExifSubjectDistance, 37382, -1)                                                    \
    X(exifMeteringMode, SetExifMeteringMode, 37383, -1)                                                          \
    X(exifLightSource, SetExifLightSource, 37384, -1)                                                            \
    X(exifFlash, SetExifFlash, 37385, -1)                                                                        \
    X(exifFocalLength, SetExifFocalLength, 37386, -1)                                                            \
    X(exifColorSpace, SetExifColorSpace, 40961, -1)                                                              \
    X(exifPixelXDimension, SetExifPixelXDimension, 40962, 0)                                                     \
    X(exifPixelYDimension, SetExifPixelYDimension, 40963, 0)                                                     \
    X(exifFocalPlaneXResolution, SetExifFocalPlaneXResolution, 41486, -1)                                        \
    X(exifFocalPlaneYResolution, SetExifFocalPlaneYResolution, 41487, -1)                                        \
    X(exifFocalPlaneResolutionUnit, SetExifFocalPlaneResolutionUnit, 41488, -1)                                  \
    X(exifExposureIndex, SetExifExposureIndex, 41493, -1)                                                        \
    X(exifSensingMethod, SetExifSensingMethod, 41495, -1)                                                        \
    X(exifFileSource, SetExifFileSource, 41728, -1)                                                              \
    X(exifSceneType, SetExifSceneType, 41729, -1)

namespace recordtest {

// A value different from v (and from every default the record uses).
template <class T>
void Perturb(T& v, int salt) {
    if constexpr (std::is_same_v<T, bool>) {
        v = !v;
    } else if constexpr (std::is_enum_v<T>) {
        v = static_cast<T>(static_cast<int>(v) + 1);
    } else if constexpr (std::is_arithmetic_v<T>) {
        v = static_cast<T>(v + 17 + salt);
    } else if constexpr (std::is_same_v<T, std::string>) {
        v += 'v';
        v += std::to_string(salt);
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        v += u"w\u00e9";
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::vector<uint16_t>>) {
        v.push_back(static_cast<typename T::value_type>(salt));
        v.push_back(0xAB);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        v.push_back("item" + std::to_string(salt));
    } else if constexpr (std::is_same_v<T, TIORawTags>) {
        for (TIORawTagList* list : {&v.ifd0, &v.exif, &v.interop, &v.gps})
            list->push_back(TIORawTag{static_cast<uint16_t>(50000 + salt), ttBYTE, 2, {1, 2}});
    } else if constexpr (std::is_same_v<T, std::vector<TIEDicomTag>>) {
        v.push_back(TIEDicomTag{0x0010, static_cast<uint16_t>(salt), "PN", {1, 2, 3}});
    } else {
        for (auto& e : v) Perturb(e, salt);  // std::array
    }
}

// Every field of the record set away from its default, mirrored and filtered
// fields through their setters so that their copies agree.
inline void FillEveryField(TIOParamsVals& r) {
    int salt = 0;
#define RT_PERTURB(f) Perturb(r.f, ++salt);
    RECORD_PLAIN_FIELDS(RT_PERTURB)
#undef RT_PERTURB
#define RT_FILTERED(f, setter, tag, absent) \
    Perturb(r.f, ++salt);                   \
    r.setter(r.f);
    RECORD_FILTERED_FIELDS(RT_FILTERED)
#undef RT_FILTERED
    r.SetImageIndex(3);
    r.SetImageCount(5);
    r.SetGetThumbnail(true);
    r.SetOrientation(6);
    r.SetXResolution(299.9);
    r.SetYResolution(150.25);
    r.resolutionAsRead = {{TIOBlockState::present, 2, 28, 29},
                          {TIOBlockState::present, 3, {7200, 100}, {72, 1}},
                          {TIOBlockState::absent, 0, 0, 0, 0, 0, 0}};
}

// Every plain and filtered field of a equals b's (names the field that differs).
inline void ExpectSameFields(const TIOParamsVals& a, const TIOParamsVals& b) {
#define RT_EXPECT(f) EXPECT_TRUE(a.f == b.f) << #f;
    RECORD_PLAIN_FIELDS(RT_EXPECT)
#undef RT_EXPECT
#define RT_EXPECT_F(f, setter, tag, absent) EXPECT_TRUE(a.f == b.f) << #f;
    RECORD_FILTERED_FIELDS(RT_EXPECT_F)
#undef RT_EXPECT_F
    EXPECT_TRUE(a.resolutionAsRead == b.resolutionAsRead) << "resolutionAsRead";
}

}  // namespace recordtest
