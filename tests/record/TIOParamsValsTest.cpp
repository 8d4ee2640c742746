#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "imageio/TIECodecEntryPoints.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEICC.h"
#include "tests/record/RecordFields.h"

using recordtest::ExpectSameFields;
using recordtest::FillEveryField;

namespace {

const uint8_t kExifPayload[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

// A routine that is not the settings' own, to tell a copied reference apart.
std::unique_ptr<TIEBitmap> SmallBitmap(uint8_t value) {
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->Allocate(4, 3, ie24RGB);
    for (int y = 0; y < 3; ++y) std::memset(bmp->GetRow(y), value, 12);
    return bmp;
}

// ------------------------------------------------------------------ reset

struct DefaultCase {
    const char* field;
    std::function<bool(const TIOParamsVals&)> isDefault;
};
#define DEF(f, v) DefaultCase{#f, [](const TIOParamsVals& r) { return r.f == (v); }}
#define DEF_ARR(f, ...) DefaultCase{#f, [](const TIOParamsVals& r) { return r.f == decltype(r.f){__VA_ARGS__}; }}

const std::vector<DefaultCase>& ResetTable() {
    static const std::vector<DefaultCase> table = {
        // common
        DEF(bitsPerSample, 8), DEF(samplesPerPixel, 3), DEF(fileType, 0), DEF(fileName, ""), DEF(imageIndex, 0),
        DEF(imageCount, 0), DEF(getThumbnail, false), DEF(originalWidth, 0), DEF(originalHeight, 0),
        DEF(nativePixelFormat, false), DEF(colorMapCount, 0), DEF(colorMap.size(), 0u),
        DEF(resolutionAsRead, TIOResolutionAsRead{}),
        // TIFF group
        DEF(tiffCompression, tiffcUncompressed), DEF(tiffImageIndex, 0), DEF(tiffSubIndex, -1),
        DEF(tiffNewSubfileType, 0), DEF(tiffPhotometric, tiffpRGB), DEF(tiffPlanarConfig, 1), DEF(tiffXPosition, 0),
        DEF(tiffYPosition, 0), DEF(tiffTileIndex, -1), DEF(tiffDocumentName, ""), DEF(tiffImageDescription, ""),
        DEF(tiffPageName, ""), DEF(tiffPageNumber, -1), DEF(tiffPageCount, -1), DEF(tiffOrientation, 1),
        DEF(tiffAutoOrient, false), DEF(tiffJpegQuality, 80), DEF(tiffJpegColorSpace, jcYCbCr),
        DEF(tiffJpegKeepTables, false), DEF(tiffJpegTables.components, 0),
        DEF(tiffDeflateLevel, 1), DEF(tiffStripCount, 0), DEF(tiffImageCount, 0), DEF(tiffFillOrder, 1),
        DEF(tiffLittleEndian, true), DEF(tiffPhotoshopData.size(), 0u), DEF(tiffImageSourceData.size(), 0u),
        DEF(tiffBigTiff, false),
        DEF(tiffPredictor, 1),
        DEF(tiffSampleFormat, 1),
        DEF(tiffRowsPerStrip, 0), DEF(tiffTileWidth, 0), DEF(tiffTileLength, 0),
        DEF(tiffStatedTags.size(), 0u),
        DEF(tiffExtraSamples.size(), 0u),
        // JPEG group
        DEF(jpegColorSpace, jcYCbCr), DEF(jpegQuality, 80), DEF(jpegDctMethod, jdAccurate),
        DEF(jpegChromaSubsampling, jsH2V2), DEF(jpegOptimalHuffman, false), DEF(jpegSmoothing, 0),
        DEF(jpegProgressive, false), DEF(jpegScale, jscFull), DEF(jpegMarkers.Count(), 0), DEF(jpegTrailer.size(), 0u),
        DEF(jpegScaleUsed, 1),
        DEF(jpegWarningCount, 0), DEF(jpegLastMessage, 0), DEF(jpegAutoRotate, false),
        DEF(jpegLoadExifThumbnail, false),
        // other formats
        DEF(gifVersion, "GIF89a"), DEF(gifImageIndex, 0), DEF(gifImageCount, 0), DEF(gifComments.size(), 0u),
        DEF(pngTextKeys.size(), 0u), DEF(pngTextValues.size(), 0u), DEF(pxmComments.size(), 0u),
        DEF(dicomTags.size(), 0u), DEF(psPaperWidth, 595), DEF(psPaperHeight, 842), DEF(psTitle, "No Title"),
        DEF(pdfPaperWidth, 595), DEF(pdfPaperHeight, 842), DEF(pdfTitle, "No Title"),
        // metadata holders
        DEF(iptcRecords.Count(), 0), DEF(annotationBlock.IsEmpty(), true), DEF(imagingAnnotations, nullptr),
        DEF(xmpPacket, ""), DEF(dictionary.Count(), 0), DEF(inputProfile, nullptr), DEF(outputProfile, nullptr),
        DEF(defaultInputProfile, nullptr), DEF(rawTags, TIORawTags{}), DEF(exifFieldsAsRead, TIORawTags{}),
        // EXIF group: the absent values
        DEF(hasExif, false), DEF(exifPresentTags.size(), 0u), DEF(exifThumbnail, nullptr), DEF(exifOrientation, 0),
        DEF(xResolution, 0.0), DEF(yResolution, 0.0), DEF(exifResolutionUnit, 0), DEF(exifMake, ""),
        DEF_ARR(exifWhitePoint, -1, -1), DEF_ARR(exifPrimaryChromaticities, -1, -1, -1, -1, -1, -1),
        DEF_ARR(exifYCbCrCoefficients, -1, -1, -1), DEF(exifYCbCrPositioning, -1),
        DEF_ARR(exifReferenceBlackWhite, -1, -1, -1, -1, -1, -1), DEF(exifRating, -1), DEF(exifXpTitle, u""),
        DEF(exifExposureTime, -1.0), DEF(exifFNumber, -1.0), DEF(exifExposureProgram, -1),
        DEF_ARR(exifIsoSpeedRatings, 0, 0), DEF(exifVersion, ""), DEF(exifCompressedBitsPerPixel, 0.0),
        DEF(exifShutterSpeedValue, -1.0), DEF(exifApertureValue, -1.0), DEF(exifBrightnessValue, -1000.0),
        DEF(exifExposureBiasValue, -1000.0), DEF(exifMaxApertureValue, -1000.0), DEF(exifSubjectDistance, -1.0),
        DEF(exifMeteringMode, -1), DEF(exifLightSource, -1), DEF(exifFlash, -1), DEF(exifFocalLength, -1.0),
        DEF(exifMakerNote.size(), 0u), DEF(exifUserComment, u""), DEF(exifUserCommentCode, ""),
        DEF(exifColorSpace, -1), DEF(exifPixelXDimension, 0), DEF(exifPixelYDimension, 0),
        DEF(exifFocalPlaneXResolution, -1.0), DEF(exifFocalPlaneYResolution, -1.0),
        DEF(exifFocalPlaneResolutionUnit, -1), DEF(exifExposureIndex, -1.0), DEF(exifSensingMethod, -1),
        DEF(exifFileSource, -1), DEF(exifSceneType, -1), DEF(exifExposureMode, -1), DEF(exifWhiteBalance, -1),
        DEF(exifDigitalZoomRatio, -1.0), DEF(exifFocalLengthIn35mmFilm, -1), DEF(exifSceneCaptureType, -1),
        DEF(exifGainControl, -1), DEF(exifContrast, -1), DEF(exifSaturation, -1), DEF(exifSharpness, -1),
        DEF(exifSubjectDistanceRange, -1), DEF(exifInteropIndex, ""), DEF(exifInteropVersion, ""),
        DEF(gpsVersionId, ""), DEF(gpsLatitudeRef, ""), DEF_ARR(gpsLatitude, 0, 0, 0),
        DEF_ARR(gpsDestLongitude, 0, 0, 0), DEF(gpsAltitude, 0.0), DEF(gpsDateStamp, ""),
    };
    return table;
}

TEST(RecordReset, FreshRecordHoldsEveryResetValue) {
    TIOParamsVals r;
    for (const auto& c : ResetTable()) EXPECT_TRUE(c.isDefault(r)) << c.field;
}

TEST(RecordReset, ResetRestoresEveryFieldOfAFilledRecord) {
    TIOParamsVals r;
    FillEveryField(r);
    r.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.jpegMarkers.AddMarker(0xFE, "note", 4);
    r.iptcRecords.AddStringRecord(2, 120, "caption");
    r.annotationBlock.SetBytes("ann", 3);
    r.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(5, 1);
    r.SetXmpPacket("<x:xmpmeta xmlns:x='adobe:ns:meta/'><a>1</a></x:xmpmeta>");
    r.dictionary.Insert("other", TIEDictValue(int64_t{4}));
    const uint8_t map[6] = {1, 2, 3, 4, 5, 6};
    r.SetColorMap(map, 2);
    r.GetInputProfile()->LoadFromBuffer(map, 6);
    r.GetOutputProfile();
    r.GetDefaultInputProfile();
    r.exifThumbnail = SmallBitmap(7);
    r.jpegWarningCount = 3;
    r.jpegLastMessage = 9;
    r.loadDamaged = true;
    r.loadStopOnDamage = true;
    r.tiffJpegTables.components = 3;

    // The fill must have moved each tabled field, or the check below proves nothing.
    for (const auto& c : ResetTable()) EXPECT_FALSE(c.isDefault(r)) << "not filled: " << c.field;

    r.ResetToDefaults();
    for (const auto& c : ResetTable()) EXPECT_TRUE(c.isDefault(r)) << c.field;
    EXPECT_FALSE(r.loadDamaged);
    EXPECT_FALSE(r.loadStopOnDamage);
    // Without an owner the size stays; everything else comes back as a
    // fresh record has it.
    EXPECT_NE(r.width, 0);
    EXPECT_NE(r.height, 0);
    r.width = 0;
    r.height = 0;
    TIOParamsVals fresh;
    ExpectSameFields(r, fresh);
}

TEST(RecordReset, FreeRecordKeepsSizeAndResolution) {
    TIOParamsVals r;
    EXPECT_EQ(r.dpiX, 0);
    EXPECT_EQ(r.dpiY, 0);
    EXPECT_EQ(r.width, 0);
    r.width = 640;
    r.height = 480;
    r.SetDpiX(72);
    r.SetDpiY(96);
    r.ResetToDefaults();
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.dpiX, 72);
    EXPECT_EQ(r.dpiY, 96);
    // The EXIF clear zeroes the reals while the integers stay.
    EXPECT_EQ(r.xResolution, 0.0);
    EXPECT_EQ(r.yResolution, 0.0);
}

// ------------------------------------------------------------------ setters

TEST(RecordSetters, MirroredSettersWriteEveryCopy) {
    TIOParamsVals r;
    r.SetImageIndex(2);
    for (int v : {r.imageIndex, r.tiffImageIndex, r.gifImageIndex, r.icoImageIndex, r.dcxImageIndex,
                  r.dicomImageIndex})
        EXPECT_EQ(v, 2);
    r.SetImageCount(7);
    for (int v : {r.imageCount, r.tiffImageCount, r.gifImageCount, r.dcxImageCount, r.dicomImageCount})
        EXPECT_EQ(v, 7);
    r.SetGetThumbnail(true);
    EXPECT_TRUE(r.getThumbnail);
    EXPECT_TRUE(r.jpegLoadExifThumbnail);
    r.SetOrientation(6);
    EXPECT_EQ(r.tiffOrientation, 6);
    EXPECT_EQ(r.exifOrientation, 6);
    r.SetDpiX(300);
    r.SetDpiY(200);
    EXPECT_EQ(r.xResolution, 300.0);
    EXPECT_EQ(r.yResolution, 200.0);
}

TEST(RecordSetters, ResolutionSettersTruncateTowardZero) {
    struct Case {
        double x;
        int dpi;
    };
    const Case cases[] = {
        {299.9, 299}, {300.0, 300}, {0.5, 0}, {-3.7, -3}, {1e300, std::numeric_limits<int32_t>::max()},
        {-1e300, std::numeric_limits<int32_t>::min()}, {std::nan(""), 0},
    };
    for (const Case& c : cases) {
        TIOParamsVals r;
        r.SetXResolution(c.x);
        r.SetYResolution(c.x);
        EXPECT_EQ(r.dpiX, c.dpi) << c.x;
        EXPECT_EQ(r.dpiY, c.dpi) << c.x;
        if (std::isnan(c.x))
            EXPECT_TRUE(std::isnan(r.xResolution));
        else
            EXPECT_EQ(r.xResolution, c.x);
    }
}

TEST(RecordSetters, FilteredSettersTrackPresentTags) {
    struct Case {
        const char* name;
        int32_t tag;
        double absent;
        std::function<void(TIOParamsVals&, double)> set;
    };
    const std::vector<Case> cases = {
#define RT_CASE(f, setter, tag, absent) \
    Case{#f, tag, absent, [](TIOParamsVals& r, double v) { r.setter(static_cast<decltype(r.f)>(v)); }},
        RECORD_FILTERED_FIELDS(RT_CASE)
#undef RT_CASE
    };
    for (const Case& c : cases) {
        TIOParamsVals r;
        c.set(r, c.absent + 5);
        EXPECT_TRUE(r.IsExifTagPresent(c.tag)) << c.name;
        c.set(r, c.absent + 6);  // set again: still one entry
        EXPECT_EQ(std::count(r.exifPresentTags.begin(), r.exifPresentTags.end(), c.tag), 1) << c.name;
        c.set(r, c.absent);
        EXPECT_FALSE(r.IsExifTagPresent(c.tag)) << c.name;
    }
    // A value that is absent for one field is a real value for another: 0 is
    // absent for the pixel dimensions only.
    TIOParamsVals r;
    r.SetExifFlash(0);
    r.SetExifPixelXDimension(0);
    EXPECT_TRUE(r.IsExifTagPresent(IENum(TTIFFTag::flash)));
    EXPECT_FALSE(r.IsExifTagPresent(IENum(TTIFFTag::pixelXDimension)));
}

// ------------------------------------------------------------------ clear

TEST(RecordClear, ClearMetadataKeepsFormatSettings) {
    TIOParamsVals r;
    r.jpegQuality = 55;
    r.tiffCompression = tiffcG4Fax;
    r.jpegChromaSubsampling = jsH1V1;
    r.SetDpiX(150);
    r.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.jpegMarkers.AddMarker(0xED, "Photoshop 3.0", 14);
    r.jpegTrailer = {'A', 'X', 'S', '!'};
    r.iptcRecords.AddStringRecord(2, 5, "title");
    r.annotationBlock.SetBytes("x", 1);
    r.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(2, 0);
    r.gifComments.push_back("c");
    r.pngTextKeys.push_back("k");
    r.pngTextValues.push_back("v");
    r.dicomTags.push_back(TIEDicomTag{8, 8, "CS", {1}});
    r.pxmComments.push_back("p");
    r.tiffDocumentName = "doc";
    r.tiffImageDescription = "desc";
    r.tiffPageName = "page";
    r.tiffPhotoshopData = {1, 2};
    r.tiffImageSourceData = {3};
    r.hasExif = true;
    r.exifMake = "Cam";
    r.SetExifFNumber(2.8);
    r.GetInputProfile()->LoadFromBuffer(reinterpret_cast<const uint8_t*>("icc"), 3);
    r.GetDefaultInputProfile();
    r.SetXmpPacket("<a>1</a>");
    const TIORawTag geoKey{34735, ttSHORT, 1, {1, 0}};
    r.rawTags = {{geoKey}, {geoKey}, {geoKey}, {geoKey}};

    r.ClearMetadata();

    EXPECT_EQ(r.jpegQuality, 55);
    EXPECT_EQ(r.tiffCompression, tiffcG4Fax);
    EXPECT_EQ(r.jpegChromaSubsampling, jsH1V1);
    EXPECT_EQ(r.dpiX, 150);
    EXPECT_NE(r.defaultInputProfile, nullptr);  // not the image's
    EXPECT_EQ(r.jpegMarkers.Count(), 0);
    EXPECT_TRUE(r.jpegTrailer.empty()) << "the next file would get it";
    EXPECT_EQ(r.iptcRecords.Count(), 0);
    EXPECT_TRUE(r.annotationBlock.IsEmpty());
    EXPECT_EQ(r.imagingAnnotations, nullptr);
    EXPECT_TRUE(r.gifComments.empty() && r.pngTextKeys.empty() && r.pngTextValues.empty());
    EXPECT_TRUE(r.dicomTags.empty() && r.pxmComments.empty());
    EXPECT_EQ(r.tiffDocumentName + r.tiffImageDescription + r.tiffPageName, "");
    // Raw blocks of the last image would otherwise be written into the next file.
    EXPECT_TRUE(r.tiffPhotoshopData.empty());
    EXPECT_TRUE(r.tiffImageSourceData.empty());
    EXPECT_FALSE(r.hasExif);
    EXPECT_EQ(r.exifMake, "");
    EXPECT_TRUE(r.exifPresentTags.empty());
    EXPECT_EQ(r.inputProfile, nullptr);
    EXPECT_EQ(r.xmpPacket, "");
    EXPECT_FALSE(r.dictionary.Contains("XMP"));
    EXPECT_EQ(r.rawTags, TIORawTags{}) << "the next file would get the last one's private tags";
}

TEST(RecordClear, ClearExifDropsOnlyTheFirstExifMarker) {
    TIOParamsVals r;
    std::string xmp = std::string(kXmpNamespace) + '\0' + "<x/>";
    r.jpegMarkers.AddMarker(0xE1, xmp.data(), static_cast<int>(xmp.size()));
    r.jpegMarkers.AddMarker(0xE2, kExifPayload, sizeof kExifPayload);  // not APP1
    r.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.SetOrientation(8);
    r.SetXResolution(72.5);
    r.exifThumbnail = SmallBitmap(1);
    const TIORawTag entry{42034, ttRATIONAL, 1, {1, 0, 0, 0, 2, 0, 0, 0}};
    r.rawTags = {{entry}, {entry}, {entry}, {entry}};
    r.exifFieldsAsRead = {{entry}, {entry}, {entry}, {entry}};

    r.ClearExif();

    ASSERT_EQ(r.jpegMarkers.Count(), 3);
    EXPECT_EQ(r.jpegMarkers.MarkerType(0), 0xE1);  // XMP stays
    EXPECT_EQ(r.jpegMarkers.MarkerLength(0), static_cast<int>(xmp.size()));
    EXPECT_EQ(r.jpegMarkers.MarkerType(1), 0xE2);
    EXPECT_EQ(r.jpegMarkers.MarkerType(2), 0xE1);
    EXPECT_EQ(r.exifOrientation, 0);
    EXPECT_EQ(r.tiffOrientation, 8);
    EXPECT_EQ(r.xResolution, 0.0);
    EXPECT_EQ(r.dpiX, 72);
    EXPECT_EQ(r.exifThumbnail, nullptr);
    // The sub-directories' entries go with the EXIF group; the image
    // directory's (GeoTIFF keys, a scanner's tags) are not EXIF.
    EXPECT_TRUE(r.rawTags.exif.empty() && r.rawTags.interop.empty() && r.rawTags.gps.empty());
    EXPECT_EQ(r.rawTags.ifd0, TIORawTagList{entry});
    EXPECT_EQ(r.exifFieldsAsRead, TIORawTags{}) << "the group's stored entries go with the group";
}

// ------------------------------------------------------------------ copy

TEST(RecordAssign, CopiesEveryFieldButTheWarnings) {
    TIOParamsVals src;
    FillEveryField(src);
    src.jpegWarningCount = 4;
    src.jpegLastMessage = 118;
    src.loadDamaged = true;
    src.loadStopOnDamage = true;
    src.mediaFileFrameWidth = 33;
    src.SetDpiX(299);
    src.SetDpiY(150);
    src.SetXResolution(299.9);
    src.SetYResolution(150.25);

    TIOParamsVals dst;
    dst.Assign(src);

    ExpectSameFields(dst, src);
    EXPECT_EQ(dst.exifPresentTags, src.exifPresentTags);
    EXPECT_EQ(dst.imageIndex, 3);
    EXPECT_EQ(dst.tiffImageIndex, 3);
    EXPECT_EQ(dst.gifImageIndex, 3);
    EXPECT_EQ(dst.imageCount, 5);
    EXPECT_EQ(dst.tiffImageCount, 5);
    EXPECT_TRUE(dst.getThumbnail);
    EXPECT_TRUE(dst.jpegLoadExifThumbnail);
    EXPECT_EQ(dst.tiffOrientation, 6);
    EXPECT_EQ(dst.exifOrientation, 6);
    EXPECT_EQ(dst.dpiX, 299);
    EXPECT_EQ(dst.dpiY, 150);
    EXPECT_EQ(dst.xResolution, 299.9);
    EXPECT_EQ(dst.yResolution, 150.25);
    EXPECT_EQ(dst.owner, nullptr);
    // Per-decode state stays the copy's own.
    EXPECT_EQ(dst.jpegWarningCount, 0);
    EXPECT_EQ(dst.jpegLastMessage, 0);
    EXPECT_FALSE(dst.loadDamaged);
    EXPECT_FALSE(dst.loadStopOnDamage);  // each caller asks for its own loads
    EXPECT_EQ(dst.mediaFileFrameWidth, 0);
}

TEST(RecordAssign, NeverFilledSourceGivesZeroResolution) {
    // The state of a reset record with an owner: 300 dpi, no EXIF resolution.
    TIOParamsVals src;
    src.SetDpiX(300);
    src.SetDpiY(300);
    src.ClearExif();
    ASSERT_EQ(src.dpiX, 300);
    ASSERT_EQ(src.xResolution, 0.0);

    TIOParamsVals dst;
    dst.SetDpiX(96);
    dst.Assign(src);
    EXPECT_EQ(dst.dpiX, 0);
    EXPECT_EQ(dst.dpiY, 0);
}

TEST(RecordAssign, OrientationsKeepTheirOwnValues) {
    TIOParamsVals src;
    src.SetOrientation(3);
    src.tiffOrientation = 6;  // a TIFF page rotated on its own
    TIOParamsVals dst;
    dst.Assign(src);
    EXPECT_EQ(dst.tiffOrientation, 6);
    EXPECT_EQ(dst.exifOrientation, 3);
}

TEST(RecordAssign, ProfilesFollowTheSource) {
    const uint8_t bytes[] = {9, 8, 7, 6};
    TIOParamsVals src;
    src.GetInputProfile()->LoadFromBuffer(bytes, sizeof bytes);
    src.inputProfile->SetApplied(true);

    TIOParamsVals dst;
    dst.GetOutputProfile();
    dst.GetDefaultInputProfile();
    dst.Assign(src);
    ASSERT_NE(dst.inputProfile, nullptr);
    EXPECT_NE(dst.inputProfile.get(), src.inputProfile.get());
    EXPECT_EQ(dst.inputProfile->Raw(), src.inputProfile->Raw());
    EXPECT_TRUE(dst.inputProfile->IsApplied());
    // The source has none of these: the copy's are freed.
    EXPECT_EQ(dst.outputProfile, nullptr);
    EXPECT_EQ(dst.defaultInputProfile, nullptr);

    TIOParamsVals empty;
    dst.Assign(empty);
    EXPECT_EQ(dst.inputProfile, nullptr);
}

TEST(RecordAssign, CopyIsIndependentOfTheSource) {
    auto src = std::make_unique<TIOParamsVals>();
    uint8_t map[48];
    for (int i = 0; i < 48; ++i) map[i] = static_cast<uint8_t>(i);
    src->SetColorMap(map, 16);
    src->jpegMarkers.AddMarker(0xFE, "comment", 7);
    src->iptcRecords.AddStringRecord(2, 120, "abc");
    src->annotationBlock.SetBytes("ann", 3);
    src->imagingAnnotations = std::make_unique<std::vector<uint8_t>>(4, 0x55);
    src->gifComments = {"g"};
    src->pngTextKeys = {"k"};
    src->pxmComments = {"p"};
    src->dicomTags = {TIEDicomTag{0x10, 0x10, "PN", {'A'}}};
    src->exifMakerNote = {1, 2, 3};
    src->exifThumbnail = SmallBitmap(0x40);
    src->dictionary.Insert("k", TIEDictValue("v"));
    src->SetXmpPacket("<r><a>1</a></r>");
    src->GetInputProfile()->LoadFromBuffer(map, 8);

    TIOParamsVals dst;
    dst.exifThumbnail = SmallBitmap(0x11);  // replaced, not reused
    dst.Assign(*src);

    ASSERT_EQ(dst.colorMap.size(), 48u);
    EXPECT_NE(dst.colorMap.data(), src->colorMap.data());
    ASSERT_NE(dst.exifThumbnail, nullptr);
    EXPECT_NE(dst.exifThumbnail.get(), src->exifThumbnail.get());

    // Change every holder of the source, then drop it.
    src->colorMap[0] = 0xFF;
    src->jpegMarkers.MarkerData(0)[0] = 'X';
    src->jpegMarkers.AddMarker(0xE1, "a", 1);
    src->iptcRecords.Clear();
    src->annotationBlock.Clear();
    (*src->imagingAnnotations)[0] = 0;
    src->gifComments.clear();
    src->pngTextKeys.clear();
    src->pxmComments.clear();
    src->dicomTags.clear();
    src->exifMakerNote.clear();
    std::memset(src->exifThumbnail->GetRow(0), 0, 12);
    src->dictionary.Clear();
    src->inputProfile->Clear();
    src.reset();

    EXPECT_EQ(dst.colorMapCount, 16);
    EXPECT_EQ(dst.colorMap[0], 0);
    EXPECT_EQ(dst.colorMap[47], 47);
    ASSERT_EQ(dst.jpegMarkers.Count(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.jpegMarkers.MarkerData(0)), 7), "comment");
    ASSERT_EQ(dst.iptcRecords.Count(), 1);
    EXPECT_EQ(dst.iptcRecords.StringItem(0), "abc");
    EXPECT_EQ(dst.annotationBlock.Bytes().size(), 3u);
    EXPECT_EQ(dst.annotationBlock.Record(), &dst);
    ASSERT_NE(dst.imagingAnnotations, nullptr);
    EXPECT_EQ((*dst.imagingAnnotations)[0], 0x55);
    EXPECT_EQ(dst.gifComments.size(), 1u);
    EXPECT_EQ(dst.pngTextKeys.size(), 1u);
    EXPECT_EQ(dst.pxmComments.size(), 1u);
    EXPECT_EQ(dst.dicomTags.size(), 1u);
    EXPECT_EQ(dst.exifMakerNote.size(), 3u);
    EXPECT_EQ(dst.exifThumbnail->Width(), 4);
    EXPECT_EQ(dst.exifThumbnail->GetRow(0)[0], 0x40);
    EXPECT_EQ(dst.dictionary.GetString("k"), "v");
    EXPECT_TRUE(dst.dictionary.Contains("XMP"));
    EXPECT_EQ(dst.xmpPacket, "<r><a>1</a></r>");
    ASSERT_NE(dst.inputProfile, nullptr);
    EXPECT_EQ(dst.inputProfile->Size(), 8u);
}

TEST(RecordAssign, SourceWithoutThumbnailOrAnnotationsFreesTheCopies) {
    TIOParamsVals dst;
    dst.exifThumbnail = SmallBitmap(1);
    dst.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(1, 1);
    dst.SetColorMap(reinterpret_cast<const uint8_t*>("abc"), 1);
    TIOParamsVals src;
    dst.Assign(src);
    EXPECT_EQ(dst.exifThumbnail, nullptr);
    EXPECT_EQ(dst.imagingAnnotations, nullptr);
    EXPECT_EQ(dst.colorMapCount, 0);
    EXPECT_TRUE(dst.colorMap.empty());
}

TEST(RecordAssign, SelfAssignChangesNothing) {
    TIOParamsVals r;
    FillEveryField(r);
    r.jpegMarkers.AddMarker(0xFE, "c", 1);
    r.exifThumbnail = SmallBitmap(2);
    TIOParamsVals before;
    before.Assign(r);
    r.Assign(r);
    ExpectSameFields(r, before);
    EXPECT_EQ(r.jpegMarkers.Count(), 1);
    ASSERT_NE(r.exifThumbnail, nullptr);
    EXPECT_EQ(r.exifThumbnail->GetRow(0)[0], 2);
}

// ------------------------------------------------------------------ XMP

const char kPacket[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'>"
    "<dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Bag></dc:subject>"
    "<dc:creator>Ann</dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>"
    "<?xpacket end='w'?>";

const TIEDictionary* Description(const TIOParamsVals& r) {
    const TIEDictionary* xmp = r.dictionary.GetDictionary("XMP");
    if (!xmp) return nullptr;
    const TIEDictionary* meta = xmp->GetDictionary("x:xmpmeta");
    const TIEDictionary* rdf = meta ? meta->GetDictionary("rdf:RDF") : nullptr;
    return rdf ? rdf->GetDictionary("rdf:Description") : nullptr;
}

TEST(RecordXmp, PacketIsParsedUnderXmpKey) {
    TIOParamsVals r;
    r.SetXmpPacket(kPacket);
    EXPECT_EQ(r.xmpPacket, kPacket);
    const TIEDictionary* d = Description(r);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetString("xmp:Rating"), "3");
    EXPECT_EQ(d->GetString("dc:creator"), "Ann");
    const TIEDictionary* subject = d->GetDictionary("dc:subject");
    ASSERT_NE(subject, nullptr);
    const TIEDictionary* bag = subject->GetDictionary("rdf:Bag");
    ASSERT_NE(bag, nullptr);
    const TIEDictValue* li = bag->Get("rdf:li");
    ASSERT_NE(li, nullptr);
    ASSERT_EQ(li->AsList().size(), 2u);
    EXPECT_EQ(li->AsList()[1].AsString(), "two");
}

TEST(RecordXmp, PaddedPacketParses) {
    // Writers pad packets with whitespace and some with zero bytes.
    std::string padded = std::string(kPacket) + std::string(200, ' ') + std::string(3, '\0');
    TIOParamsVals r;
    r.SetXmpPacket(padded);
    EXPECT_EQ(r.xmpPacket, padded);
    EXPECT_NE(Description(r), nullptr);
}

TEST(RecordXmp, MalformedPacketKeepsTheOldEntries) {
    const char* bad[] = {
        "<x:xmpmeta><unclosed>",
        "not xml at all",
        "<a></b>",
        "<?xpacket begin=''?>",  // nothing but a processing instruction
    };
    for (const char* packet : bad) {
        TIOParamsVals r;
        r.SetXmpPacket(kPacket);
        ASSERT_NE(Description(r), nullptr);
        r.SetXmpPacket(packet);
        EXPECT_EQ(r.xmpPacket, packet);
        EXPECT_NE(Description(r), nullptr) << packet;
    }
}

TEST(RecordXmp, DeeplyNestedPacketDoesNotFail) {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    deep += "x";
    for (int i = 0; i < 20000; ++i) deep += "</a>";
    TIOParamsVals r;
    r.SetXmpPacket(deep);
    EXPECT_TRUE(r.dictionary.Contains("XMP"));
}

TEST(RecordXmp, EmptyPacketRemovesTheEntries) {
    TIOParamsVals r;
    r.SetXmpPacket(kPacket);
    r.SetXmpPacket("");
    EXPECT_FALSE(r.dictionary.Contains("XMP"));
}

TEST(RecordProfiles, AccessorsCreateOnceAndOutputIsSRGB) {
    TIOParamsVals r;
    EXPECT_EQ(r.inputProfile, nullptr);
    TIEICC* in = r.GetInputProfile();
    EXPECT_EQ(r.GetInputProfile(), in);
    EXPECT_TRUE(in->IsEmpty());
    TIEICC* out = r.GetOutputProfile();
    ASSERT_NE(out, nullptr);
    ASSERT_GT(out->Size(), 128u);
    // An ICC header: device class at 12, data colour space "RGB " at 16, "acsp" at 36.
    EXPECT_EQ(std::memcmp(out->Data() + 16, "RGB ", 4), 0);
    EXPECT_EQ(std::memcmp(out->Data() + 36, "acsp", 4), 0);
    TIEICC* def = r.GetDefaultInputProfile();
    EXPECT_EQ(def, r.defaultInputProfile.get());
}

}  // namespace
