/*
 * Exercises an ownerless TIOParamsVals in several ways: the reset values, the mirrored and
 * filtered setters, the metadata and EXIF clears, Assign's deep copy, XMP parsing into the
 * dictionary and the ICC profiles that are created on first access. A table of expected reset
 * values is checked against fresh records and against records moved by FillEveryField.
 * ExpectSameFields compares whole records, so a field that reset or Assign skips shows up either
 * as a table entry or as a field mismatch. Each test builds its own records and shares only the
 * static table and the constant payloads.
 */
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

// Payload for APP1 (0xE1) markers that ClearExif is expected to recognise as EXIF. The same bytes
// under marker type 0xE2 must not be recognised.
const uint8_t kExifPayload[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
// An XMP APP1 payload starts with this namespace followed by a zero byte, so ClearExif can tell it
// apart from the EXIF marker.
const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";


// Builds a 4 by 3 ie24RGB bitmap whose rows each hold 4 × 3 = 12 bytes, all set to value. Tests
// read the first byte to tell one copy from another.
std::unique_ptr<TIEBitmap> SmallBitmap(uint8_t value) {
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->Allocate(4, 3, ie24RGB);
    for (int y = 0; y < 3; ++y) std::memset(bmp->GetRow(y), value, 12);
    return bmp;
}

// ------------------------------------------------------------------ reset

struct DefaultCase {
    // Printed on failure, so a broken entry names its own field.
    const char* field;
    // Returns true when the record holds that field's reset value.
    std::function<bool(const TIOParamsVals&)> isDefault;
};
// Stringifies the expression, so f may be a member path or an accessor call such as
// tiffImageIndex(). The value is parenthesised so that expressions passed as v compare as a whole.
#define DEF(f, v) DefaultCase{#f, [](const TIOParamsVals& r) { return r.f == (v); }}
// Builds a value of the field's own declared type from the list and compares against it, for array
// fields where comparing with a bare brace list would not compile.
#define DEF_ARR(f, ...) DefaultCase{#f, [](const TIOParamsVals& r) { return r.f == decltype(r.f){__VA_ARGS__}; }}

// Built once, on the first call, as a function-local static and shared by the reset tests. Width,
// height, dpi and owner are left out because reset treats them differently depending on whether
// there is an owner. Every entry must also be moved by the filled-record test, so a new entry
// needs FillEveryField or that test's manual setup to change it.
const std::vector<DefaultCase>& ResetTable() {
    static const std::vector<DefaultCase> table = {
        // common
        DEF(bitsPerSample, 8), DEF(samplesPerPixel, 3), DEF(fileType, 0), DEF(fileName, ""), DEF(imageIndex, 0),
        DEF(imageCount, 0), DEF(getThumbnail, false), DEF(originalWidth, 0), DEF(originalHeight, 0),
        DEF(nativePixelFormat, false), DEF(colorMapCount, 0), DEF(colorMap.size(), 0u),
        DEF(resolutionAsRead, TIOResolutionAsRead{}),
        // TIFF group
        DEF(tiff.tiffCompression, tiffcUncompressed), DEF(tiffImageIndex(), 0), DEF(tiff.tiffSubIndex, -1),
        DEF(tiff.tiffNewSubfileType, 0), DEF(tiff.tiffPhotometric, tiffpRGB), DEF(tiff.tiffPlanarConfig, 1), DEF(tiff.tiffXPosition, 0),
        DEF(tiff.tiffYPosition, 0), DEF(tiff.tiffTileIndex, -1), DEF(tiff.tiffDocumentName, ""), DEF(tiff.tiffImageDescription, ""),
        DEF(tiff.tiffPageName, ""), DEF(tiff.tiffPageNumber, -1), DEF(tiff.tiffPageCount, -1), DEF(tiff.tiffOrientation, 1),
        DEF(tiff.tiffAutoOrient, false), DEF(tiff.tiffJpegQuality, 80), DEF(tiff.tiffJpegColorSpace, jcYCbCr),
        DEF(tiff.tiffJpegKeepTables, false), DEF(tiff.tiffJpegTables.components, 0),
        DEF(tiff.tiffDeflateLevel, 1), DEF(tiff.tiffWebpLossless, true), DEF(tiff.tiffWebpQuality, 90),
        DEF(tiff.tiffLercVersion, 4), DEF(tiff.tiffLercAdditional, 0), DEF(tiff.tiffStripCount, 0), DEF(tiffImageCount(), 0), DEF(tiff.tiffFillOrder, 1),
        DEF(tiff.tiffLittleEndian, true), DEF(tiff.tiffPhotoshopData.size(), 0u), DEF(tiff.tiffImageSourceData.size(), 0u),
        DEF(tiff.tiffBigTiff, false),
        DEF(tiff.tiffPredictor, 1),
        DEF(tiff.tiffSampleFormat, 1),
        DEF(tiff.tiffRowsPerStrip, 0), DEF(tiff.tiffTileWidth, 0), DEF(tiff.tiffTileLength, 0),
        DEF(tiff.tiffStatedTags.size(), 0u),
        DEF(tiff.tiffExtraSamples.size(), 0u),
        // JPEG group
        DEF(jpeg.jpegColorSpace, jcYCbCr), DEF(jpeg.jpegQuality, 80), DEF(jpeg.jpegDctMethod, jdAccurate),
        DEF(jpeg.jpegChromaSubsampling, jsH2V2), DEF(jpeg.jpegOptimalHuffman, false), DEF(jpeg.jpegSmoothing, 0),
        DEF(jpeg.jpegProgressive, false), DEF(jpeg.jpegScale, jscFull), DEF(jpeg.jpegMarkers.Count(), 0), DEF(jpeg.jpegTrailer.size(), 0u),
        DEF(jpeg.jpegScaleUsed, 1),
        DEF(loadNotes.jpegWarningCount, 0), DEF(loadNotes.jpegLastMessage, 0), DEF(jpeg.jpegAutoRotate, false),
        DEF(jpegLoadExifThumbnail(), false),
        // other formats
        DEF(other.gifVersion, "GIF89a"), DEF(gifImageIndex(), 0), DEF(gifImageCount(), 0), DEF(other.gifComments.size(), 0u),
        DEF(other.pngTextKeys.size(), 0u), DEF(other.pngTextValues.size(), 0u), DEF(other.pxmComments.size(), 0u),
        DEF(other.dicomTags.size(), 0u), DEF(other.psPaperWidth, 595), DEF(other.psPaperHeight, 842), DEF(other.psTitle, "No Title"),
        DEF(other.pdfPaperWidth, 595), DEF(other.pdfPaperHeight, 842), DEF(other.pdfTitle, "No Title"),
        // metadata holders
        DEF(meta.iptcRecords.Count(), 0), DEF(meta.annotationBlock.IsEmpty(), true), DEF(meta.imagingAnnotations, nullptr),
        DEF(meta.xmpPacket, ""), DEF(dictionary.Count(), 0), DEF(inputProfile, nullptr), DEF(outputProfile, nullptr),
        DEF(defaultInputProfile, nullptr), DEF(meta.rawTags, TIORawTags{}), DEF(exif.exifFieldsAsRead, TIORawTags{}),
        // EXIF group: the absent values
        DEF(exif.hasExif, false), DEF(exif.exifPresentTags.size(), 0u), DEF(exif.exifThumbnail, nullptr), DEF(exif.exifOrientation, 0),
        DEF(exif.xResolution, 0.0), DEF(exif.yResolution, 0.0), DEF(exif.exifResolutionUnit, 0), DEF(exif.exifMake, ""),
        DEF_ARR(exif.exifWhitePoint, -1, -1), DEF_ARR(exif.exifPrimaryChromaticities, -1, -1, -1, -1, -1, -1),
        DEF_ARR(exif.exifYCbCrCoefficients, -1, -1, -1), DEF(exif.exifYCbCrPositioning, -1),
        DEF_ARR(exif.exifReferenceBlackWhite, -1, -1, -1, -1, -1, -1), DEF(exif.exifRating, -1), DEF(exif.exifXpTitle, u""),
        DEF(exif.exifExposureTime, -1.0), DEF(exif.exifFNumber, -1.0), DEF(exif.exifExposureProgram, -1),
        DEF_ARR(exif.exifIsoSpeedRatings, 0, 0), DEF(exif.exifVersion, ""), DEF(exif.exifCompressedBitsPerPixel, 0.0),
        DEF(exif.exifShutterSpeedValue, -1.0), DEF(exif.exifApertureValue, -1.0), DEF(exif.exifBrightnessValue, -1000.0),
        DEF(exif.exifExposureBiasValue, -1000.0), DEF(exif.exifMaxApertureValue, -1000.0), DEF(exif.exifSubjectDistance, -1.0),
        DEF(exif.exifMeteringMode, -1), DEF(exif.exifLightSource, -1), DEF(exif.exifFlash, -1), DEF(exif.exifFocalLength, -1.0),
        DEF(exif.exifMakerNote.size(), 0u), DEF(exif.exifUserComment, u""), DEF(exif.exifUserCommentCode, ""),
        DEF(exif.exifColorSpace, -1), DEF(exif.exifPixelXDimension, 0), DEF(exif.exifPixelYDimension, 0),
        DEF(exif.exifFocalPlaneXResolution, -1.0), DEF(exif.exifFocalPlaneYResolution, -1.0),
        DEF(exif.exifFocalPlaneResolutionUnit, -1), DEF(exif.exifExposureIndex, -1.0), DEF(exif.exifSensingMethod, -1),
        DEF(exif.exifFileSource, -1), DEF(exif.exifSceneType, -1), DEF(exif.exifExposureMode, -1), DEF(exif.exifWhiteBalance, -1),
        DEF(exif.exifDigitalZoomRatio, -1.0), DEF(exif.exifFocalLengthIn35mmFilm, -1), DEF(exif.exifSceneCaptureType, -1),
        DEF(exif.exifGainControl, -1), DEF(exif.exifContrast, -1), DEF(exif.exifSaturation, -1), DEF(exif.exifSharpness, -1),
        DEF(exif.exifSubjectDistanceRange, -1), DEF(exif.exifInteropIndex, ""), DEF(exif.exifInteropVersion, ""),
        DEF(exif.gpsVersionId, ""), DEF(exif.gpsLatitudeRef, ""), DEF_ARR(exif.gpsLatitude, 0, 0, 0),
        DEF_ARR(exif.gpsDestLongitude, 0, 0, 0), DEF(exif.gpsAltitude, 0.0), DEF(exif.gpsDateStamp, ""),
    };
    return table;
}

// The constructor alone must produce every tabled reset value.
TEST(RecordReset, FreshRecordHoldsEveryResetValue) {
    TIOParamsVals r;
    for (const auto& c : ResetTable()) EXPECT_TRUE(c.isDefault(r)) << c.field;
}

// Fills the record, checks that every tabled field moved, resets it, checks that every field is
// back, then compares the whole record with a fresh one to catch fields missing from the table.
TEST(RecordReset, ResetRestoresEveryFieldOfAFilledRecord) {
    TIOParamsVals r;
    FillEveryField(r);
    // Holders with their own containers are filled by hand as well, so that their count, size or
    // null entries move off the defaults.
    r.jpeg.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.jpeg.jpegMarkers.AddMarker(0xFE, "note", 4);
    r.meta.iptcRecords.AddStringRecord(2, 120, "caption");
    r.meta.annotationBlock.SetBytes("ann", 3);
    r.meta.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(5, 1);
    r.SetXmpPacket("<x:xmpmeta xmlns:x='adobe:ns:meta/'><a>1</a></x:xmpmeta>");
    r.dictionary.Insert("other", TIEDictValue(int64_t{4}));
    const uint8_t map[6] = {1, 2, 3, 4, 5, 6};
    r.SetColorMap(map, 2);
    // GetInputProfile creates the profile on first call. The next two calls only create the output
    // and default profiles, so their nullptr entries are moved.
    r.GetInputProfile()->LoadFromBuffer(map, 6);
    r.GetOutputProfile();
    r.GetDefaultInputProfile();
    r.exif.exifThumbnail = SmallBitmap(7);
    // Two of the load notes appear in the table, so they are set to non-zero values here.
    r.loadNotes.jpegWarningCount = 3;
    r.loadNotes.jpegLastMessage = 9;
    r.tiff.tiffJpegTables.components = 3;

    // The fill must have moved each tabled field, or the check below proves nothing.
    for (const auto& c : ResetTable()) EXPECT_FALSE(c.isDefault(r)) << "not filled: " << c.field;

    // Called without an owner, so the size cannot come from a bitmap.
    r.ResetToDefaults();
    for (const auto& c : ResetTable()) EXPECT_TRUE(c.isDefault(r)) << c.field;
    // Without an owner the size stays; everything else comes back as a
    // fresh record has it.
    EXPECT_NE(r.width, 0);
    EXPECT_NE(r.height, 0);
    // Zeroing the size matches a fresh record, which starts at width 0, so the whole-record
    // comparison can pass.
    r.width = 0;
    r.height = 0;
    TIOParamsVals fresh;
    ExpectSameFields(r, fresh);
}

// Without an owner, reset has no bitmap to size from and no global resolution to apply, so both
// are kept.
TEST(RecordReset, FreeRecordKeepsSizeAndResolution) {
    TIOParamsVals r;
    // An ownerless record starts at 0 dpi, whereas an owned one gets 300 from the global settings.
    EXPECT_EQ(r.dpiX, 0);
    EXPECT_EQ(r.dpiY, 0);
    EXPECT_EQ(r.width, 0);
    r.width = 640;
    r.height = 480;
    // SetDpiX also writes the EXIF real, which is why the reals can be checked at zero after the
    // reset.
    r.SetDpiX(72);
    r.SetDpiY(96);
    r.ResetToDefaults();
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.dpiX, 72);
    EXPECT_EQ(r.dpiY, 96);
    // The EXIF clear zeroes the reals while the integers stay.
    EXPECT_EQ(r.exif.xResolution, 0.0);
    EXPECT_EQ(r.exif.yResolution, 0.0);
}

// ------------------------------------------------------------------ setters

TEST(RecordSetters, MirroredSettersWriteEveryCopy) {
    // SetImageIndex fans the value out to every format-specific index copy, and SetImageCount does
    // the same for the counts. The accessors read each copy separately.
    TIOParamsVals r;
    r.SetImageIndex(2);
    for (int v : {r.imageIndex, r.tiffImageIndex(), r.gifImageIndex(), r.icoImageIndex(), r.dcxImageIndex(),
                  r.dicomImageIndex()})
        EXPECT_EQ(v, 2);
    r.SetImageCount(7);
    for (int v : {r.imageCount, r.tiffImageCount(), r.gifImageCount(), r.dcxImageCount(), r.dicomImageCount()})
        EXPECT_EQ(v, 7);
    // SetGetThumbnail also sets the JPEG flag for loading the EXIF thumbnail.
    r.SetGetThumbnail(true);
    EXPECT_TRUE(r.getThumbnail);
    EXPECT_TRUE(r.jpegLoadExifThumbnail());
    r.SetOrientation(6);
    EXPECT_EQ(r.tiff.tiffOrientation, 6);
    EXPECT_EQ(r.exif.exifOrientation, 6);
    // The integer setters mirror their values into the EXIF reals: 300 becomes 300.0.
    r.SetDpiX(300);
    r.SetDpiY(200);
    EXPECT_EQ(r.exif.xResolution, 300.0);
    EXPECT_EQ(r.exif.yResolution, 200.0);
}

// The real setters store the exact input and truncate it toward zero into dpi. 299.9 gives 299,
// and -3.7 gives -3 rather than the floor, -4. Values beyond the int32 range are clamped to its
// limits, and NaN gives 0.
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
        // NaN never compares equal to itself, so it is checked with isnan.
        if (std::isnan(c.x))
            EXPECT_TRUE(std::isnan(r.exif.xResolution));
        else
            EXPECT_EQ(r.exif.xResolution, c.x);
    }
}

// RECORD_FILTERED_FIELDS expands once per filtered field into a Case holding the field name, the
// EXIF tag, the value that means absent, and a setter call that converts the double to the field's
// type. Each setter must add the tag to exifPresentTags on any other value, keep one entry when
// set again, and remove the tag when given the absent value.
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
        // absent + 5 always differs from absent, whatever a field's absent value is.
        c.set(r, c.absent + 5);
        EXPECT_TRUE(r.IsExifTagPresent(c.tag)) << c.name;
        c.set(r, c.absent + 6);  // set again: still one entry
        EXPECT_EQ(std::count(r.exif.exifPresentTags.begin(), r.exif.exifPresentTags.end(), c.tag), 1) << c.name;
        c.set(r, c.absent);
        EXPECT_FALSE(r.IsExifTagPresent(c.tag)) << c.name;
    }
    // A value that is absent for one field is a real value for another: 0 is
    // absent for the pixel dimensions only.
    TIOParamsVals r;
    // The flash field's absent value is -1 (see the reset table), so 0 marks it present. The pixel
    // dimensions use 0 as absent.
    r.SetExifFlash(0);
    r.SetExifPixelXDimension(0);
    EXPECT_TRUE(r.IsExifTagPresent(IENum(TTIFFTag::flash)));
    EXPECT_FALSE(r.IsExifTagPresent(IENum(TTIFFTag::pixelXDimension)));
}

// ------------------------------------------------------------------ clear

TEST(RecordClear, ClearMetadataKeepsFormatSettings) {
    // ClearMetadata must keep format settings, resolution and the default input profile, and empty
    // every per-image holder.
    TIOParamsVals r;
    r.jpeg.jpegQuality = 55;
    r.tiff.tiffCompression = tiffcG4Fax;
    r.jpeg.jpegChromaSubsampling = jsH1V1;
    r.SetDpiX(150);
    r.jpeg.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.jpeg.jpegMarkers.AddMarker(0xED, "Photoshop 3.0", 14);
    r.jpeg.jpegTrailer = {'A', 'X', 'S', '!'};
    r.meta.iptcRecords.AddStringRecord(2, 5, "title");
    r.meta.annotationBlock.SetBytes("x", 1);
    r.meta.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(2, 0);
    r.other.gifComments.push_back("c");
    r.other.pngTextKeys.push_back("k");
    r.other.pngTextValues.push_back("v");
    r.other.dicomTags.push_back(TIEDicomTag{8, 8, "CS", {1}});
    r.other.pxmComments.push_back("p");
    r.tiff.tiffDocumentName = "doc";
    r.tiff.tiffImageDescription = "desc";
    r.tiff.tiffPageName = "page";
    r.tiff.tiffPhotoshopData = {1, 2};
    r.tiff.tiffImageSourceData = {3};
    r.exif.hasExif = true;
    r.exif.exifMake = "Cam";
    r.SetExifFNumber(2.8);
    r.GetInputProfile()->LoadFromBuffer(reinterpret_cast<const uint8_t*>("icc"), 3);
    r.GetDefaultInputProfile();
    r.SetXmpPacket("<a>1</a>");
    // The same entry goes into each of the four directory lists of rawTags.
    const TIORawTag geoKey{34735, ttSHORT, 1, {1, 0}};
    r.meta.rawTags = {{geoKey}, {geoKey}, {geoKey}, {geoKey}};

    r.ClearMetadata();

    EXPECT_EQ(r.jpeg.jpegQuality, 55);
    EXPECT_EQ(r.tiff.tiffCompression, tiffcG4Fax);
    EXPECT_EQ(r.jpeg.jpegChromaSubsampling, jsH1V1);
    EXPECT_EQ(r.dpiX, 150);
    EXPECT_NE(r.defaultInputProfile, nullptr);  // not the image's
    EXPECT_EQ(r.jpeg.jpegMarkers.Count(), 0);
    EXPECT_TRUE(r.jpeg.jpegTrailer.empty()) << "the next file would get it";
    EXPECT_EQ(r.meta.iptcRecords.Count(), 0);
    EXPECT_TRUE(r.meta.annotationBlock.IsEmpty());
    EXPECT_EQ(r.meta.imagingAnnotations, nullptr);
    EXPECT_TRUE(r.other.gifComments.empty() && r.other.pngTextKeys.empty() && r.other.pngTextValues.empty());
    EXPECT_TRUE(r.other.dicomTags.empty() && r.other.pxmComments.empty());
    EXPECT_EQ(r.tiff.tiffDocumentName + r.tiff.tiffImageDescription + r.tiff.tiffPageName, "");
    // Raw blocks of the last image would otherwise be written into the next file.
    EXPECT_TRUE(r.tiff.tiffPhotoshopData.empty());
    EXPECT_TRUE(r.tiff.tiffImageSourceData.empty());
    EXPECT_FALSE(r.exif.hasExif);
    EXPECT_EQ(r.exif.exifMake, "");
    EXPECT_TRUE(r.exif.exifPresentTags.empty());
    EXPECT_EQ(r.inputProfile, nullptr);
    EXPECT_EQ(r.meta.xmpPacket, "");
    // Clearing the XMP packet also removes its parsed dictionary entry.
    EXPECT_FALSE(r.dictionary.Contains("XMP"));
    EXPECT_EQ(r.meta.rawTags, TIORawTags{}) << "the next file would get the last one's private tags";
}

TEST(RecordClear, ClearExifDropsOnlyTheFirstExifMarker) {
    // Four markers are added: an XMP APP1, an APP2 with the EXIF payload, and two EXIF APP1s. Only
    // the first EXIF APP1 may be removed, leaving three markers.
    TIOParamsVals r;
    std::string xmp = std::string(kXmpNamespace) + '\0' + "<x/>";
    r.jpeg.jpegMarkers.AddMarker(0xE1, xmp.data(), static_cast<int>(xmp.size()));
    r.jpeg.jpegMarkers.AddMarker(0xE2, kExifPayload, sizeof kExifPayload);  // not APP1
    r.jpeg.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    r.jpeg.jpegMarkers.AddMarker(0xE1, kExifPayload, sizeof kExifPayload);
    // SetOrientation writes both orientations and SetXResolution writes dpi and the real.
    // ClearExif must reset only the EXIF side: the orientation goes to 0 and the real to 0.0,
    // while TIFF keeps 8 and dpiX keeps the truncated 72.
    r.SetOrientation(8);
    r.SetXResolution(72.5);
    r.exif.exifThumbnail = SmallBitmap(1);
    const TIORawTag entry{42034, ttRATIONAL, 1, {1, 0, 0, 0, 2, 0, 0, 0}};
    r.meta.rawTags = {{entry}, {entry}, {entry}, {entry}};
    r.exif.exifFieldsAsRead = {{entry}, {entry}, {entry}, {entry}};

    r.ClearExif();

    ASSERT_EQ(r.jpeg.jpegMarkers.Count(), 3);
    EXPECT_EQ(r.jpeg.jpegMarkers.MarkerType(0), 0xE1);  // XMP stays
    EXPECT_EQ(r.jpeg.jpegMarkers.MarkerLength(0), static_cast<int>(xmp.size()));
    EXPECT_EQ(r.jpeg.jpegMarkers.MarkerType(1), 0xE2);
    // The second EXIF APP1 survives, so the clear stops after one match.
    EXPECT_EQ(r.jpeg.jpegMarkers.MarkerType(2), 0xE1);
    EXPECT_EQ(r.exif.exifOrientation, 0);
    EXPECT_EQ(r.tiff.tiffOrientation, 8);
    EXPECT_EQ(r.exif.xResolution, 0.0);
    EXPECT_EQ(r.dpiX, 72);
    EXPECT_EQ(r.exif.exifThumbnail, nullptr);
    // The sub-directories' entries go with the EXIF group; the image
    // directory's (GeoTIFF keys, a scanner's tags) are not EXIF.
    EXPECT_TRUE(r.meta.rawTags.exif.empty() && r.meta.rawTags.interop.empty() && r.meta.rawTags.gps.empty());
    EXPECT_EQ(r.meta.rawTags.ifd0, TIORawTagList{entry});
    EXPECT_EQ(r.exif.exifFieldsAsRead, TIORawTags{}) << "the group's stored entries go with the group";
}

// ------------------------------------------------------------------ copy

TEST(RecordAssign, CopiesEveryFieldButTheWarnings) {
    // Assign must copy every field except the load notes, which are set to non-zero values here to
    // prove they are not copied.
    TIOParamsVals src;
    FillEveryField(src);
    src.loadNotes.jpegWarningCount = 4;
    src.loadNotes.jpegLastMessage = 118;
    src.loadNotes.mediaFileFrameWidth = 33;
    src.SetDpiX(299);
    src.SetDpiY(150);
    // The real setters run after the dpi setters and overwrite them: 299.9 gives dpiX 299 and
    // keeps the 299.9 real, and 150.25 gives dpiY 150.
    src.SetXResolution(299.9);
    src.SetYResolution(150.25);

    TIOParamsVals dst;
    dst.Assign(src);

    ExpectSameFields(dst, src);
    EXPECT_EQ(dst.exif.exifPresentTags, src.exif.exifPresentTags);
    // Index 3, count 5 and orientation 6 come from FillEveryField. The checks confirm that every
    // mirrored copy followed them.
    EXPECT_EQ(dst.imageIndex, 3);
    EXPECT_EQ(dst.tiffImageIndex(), 3);
    EXPECT_EQ(dst.gifImageIndex(), 3);
    EXPECT_EQ(dst.imageCount, 5);
    EXPECT_EQ(dst.tiffImageCount(), 5);
    EXPECT_TRUE(dst.getThumbnail);
    EXPECT_TRUE(dst.jpegLoadExifThumbnail());
    EXPECT_EQ(dst.tiff.tiffOrientation, 6);
    EXPECT_EQ(dst.exif.exifOrientation, 6);
    EXPECT_EQ(dst.dpiX, 299);
    EXPECT_EQ(dst.dpiY, 150);
    EXPECT_EQ(dst.exif.xResolution, 299.9);
    EXPECT_EQ(dst.exif.yResolution, 150.25);
    // The owner belongs to the destination record and is never copied.
    EXPECT_EQ(dst.owner, nullptr);
    // Per-decode state stays the copy's own.
    EXPECT_EQ(dst.loadNotes.jpegWarningCount, 0);
    EXPECT_EQ(dst.loadNotes.jpegLastMessage, 0);
    EXPECT_EQ(dst.loadNotes.mediaFileFrameWidth, 0);
}

TEST(RecordAssign, NeverFilledSourceGivesZeroResolution) {
    // The state of a reset record with an owner: 300 dpi, no EXIF resolution.
    TIOParamsVals src;
    src.SetDpiX(300);
    src.SetDpiY(300);
    // ClearExif zeroes the reals while dpiX stays at 300.
    src.ClearExif();
    ASSERT_EQ(src.dpiX, 300);
    ASSERT_EQ(src.exif.xResolution, 0.0);

    TIOParamsVals dst;
    dst.SetDpiX(96);
    dst.Assign(src);
    // Assign takes the resolution from the source's EXIF reals, so 0.0 truncates to 0. This
    // replaces both the source's 300 and the destination's 96.
    EXPECT_EQ(dst.dpiX, 0);
    EXPECT_EQ(dst.dpiY, 0);
}

// Assign copies the two orientation fields separately rather than through SetOrientation, which
// would set both to one value.
TEST(RecordAssign, OrientationsKeepTheirOwnValues) {
    TIOParamsVals src;
    src.SetOrientation(3);
    src.tiff.tiffOrientation = 6;  // a TIFF page rotated on its own
    TIOParamsVals dst;
    dst.Assign(src);
    EXPECT_EQ(dst.tiff.tiffOrientation, 6);
    EXPECT_EQ(dst.exif.exifOrientation, 3);
}

// Profiles are deep-copied: the pointer differs while the raw bytes and the applied flag match. A
// profile the source lacks frees the destination's, even when the destination created it through
// an accessor.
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
    // Held on the heap so the source can be destroyed before the destination is read. Shared
    // buffers or pointers into the source would then show the changes or dangle.
    auto src = std::make_unique<TIOParamsVals>();
    uint8_t map[48];
    for (int i = 0; i < 48; ++i) map[i] = static_cast<uint8_t>(i);
    // 48 bytes hold 16 entries, 3 bytes per entry, which the colorMapCount check of 16 confirms.
    src->SetColorMap(map, 16);
    src->jpeg.jpegMarkers.AddMarker(0xFE, "comment", 7);
    src->meta.iptcRecords.AddStringRecord(2, 120, "abc");
    src->meta.annotationBlock.SetBytes("ann", 3);
    src->meta.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(4, 0x55);
    src->other.gifComments = {"g"};
    src->other.pngTextKeys = {"k"};
    src->other.pxmComments = {"p"};
    src->other.dicomTags = {TIEDicomTag{0x10, 0x10, "PN", {'A'}}};
    src->exif.exifMakerNote = {1, 2, 3};
    src->exif.exifThumbnail = SmallBitmap(0x40);
    src->dictionary.Insert("k", TIEDictValue("v"));
    src->SetXmpPacket("<r><a>1</a></r>");
    src->GetInputProfile()->LoadFromBuffer(map, 8);

    TIOParamsVals dst;
    dst.exif.exifThumbnail = SmallBitmap(0x11);  // replaced, not reused
    dst.Assign(*src);

    ASSERT_EQ(dst.colorMap.size(), 48u);
    EXPECT_NE(dst.colorMap.data(), src->colorMap.data());
    ASSERT_NE(dst.exif.exifThumbnail, nullptr);
    EXPECT_NE(dst.exif.exifThumbnail.get(), src->exif.exifThumbnail.get());

    // Change every holder of the source, then drop it.
    src->colorMap[0] = 0xFF;
    src->jpeg.jpegMarkers.MarkerData(0)[0] = 'X';
    src->jpeg.jpegMarkers.AddMarker(0xE1, "a", 1);
    src->meta.iptcRecords.Clear();
    src->meta.annotationBlock.Clear();
    (*src->meta.imagingAnnotations)[0] = 0;
    src->other.gifComments.clear();
    src->other.pngTextKeys.clear();
    src->other.pxmComments.clear();
    src->other.dicomTags.clear();
    src->exif.exifMakerNote.clear();
    std::memset(src->exif.exifThumbnail->GetRow(0), 0, 12);
    src->dictionary.Clear();
    src->inputProfile->Clear();
    src.reset();

    EXPECT_EQ(dst.colorMapCount, 16);
    EXPECT_EQ(dst.colorMap[0], 0);
    EXPECT_EQ(dst.colorMap[47], 47);
    ASSERT_EQ(dst.jpeg.jpegMarkers.Count(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.jpeg.jpegMarkers.MarkerData(0)), 7), "comment");
    ASSERT_EQ(dst.meta.iptcRecords.Count(), 1);
    EXPECT_EQ(dst.meta.iptcRecords.StringItem(0), "abc");
    EXPECT_EQ(dst.meta.annotationBlock.Bytes().size(), 3u);
    // The annotation block's back-reference must point to the record that holds it, not to the
    // source it was copied from.
    EXPECT_EQ(dst.meta.annotationBlock.Record(), &dst);
    ASSERT_NE(dst.meta.imagingAnnotations, nullptr);
    EXPECT_EQ((*dst.meta.imagingAnnotations)[0], 0x55);
    EXPECT_EQ(dst.other.gifComments.size(), 1u);
    EXPECT_EQ(dst.other.pngTextKeys.size(), 1u);
    EXPECT_EQ(dst.other.pxmComments.size(), 1u);
    EXPECT_EQ(dst.other.dicomTags.size(), 1u);
    EXPECT_EQ(dst.exif.exifMakerNote.size(), 3u);
    EXPECT_EQ(dst.exif.exifThumbnail->Width(), 4);
    EXPECT_EQ(dst.exif.exifThumbnail->GetRow(0)[0], 0x40);
    EXPECT_EQ(dst.dictionary.GetString("k"), "v");
    // The parsed XMP entry is carried over along with the raw packet.
    EXPECT_TRUE(dst.dictionary.Contains("XMP"));
    EXPECT_EQ(dst.meta.xmpPacket, "<r><a>1</a></r>");
    ASSERT_NE(dst.inputProfile, nullptr);
    // 8 is the length loaded into the source profile, not the 48-byte map.
    EXPECT_EQ(dst.inputProfile->Size(), 8u);
}

// Holders the source lacks are freed or emptied in the destination rather than left as they were.
TEST(RecordAssign, SourceWithoutThumbnailOrAnnotationsFreesTheCopies) {
    TIOParamsVals dst;
    dst.exif.exifThumbnail = SmallBitmap(1);
    dst.meta.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(1, 1);
    // One 3-byte colour map entry is enough to make colorMapCount non-zero.
    dst.SetColorMap(reinterpret_cast<const uint8_t*>("abc"), 1);
    TIOParamsVals src;
    dst.Assign(src);
    EXPECT_EQ(dst.exif.exifThumbnail, nullptr);
    EXPECT_EQ(dst.meta.imagingAnnotations, nullptr);
    EXPECT_EQ(dst.colorMapCount, 0);
    EXPECT_TRUE(dst.colorMap.empty());
}

// Source and destination are the same object, so any holder reset before reading would also be
// lost from the source. The marker count and the thumbnail's first byte catch that.
TEST(RecordAssign, SelfAssignChangesNothing) {
    TIOParamsVals r;
    FillEveryField(r);
    r.jpeg.jpegMarkers.AddMarker(0xFE, "c", 1);
    r.exif.exifThumbnail = SmallBitmap(2);
    TIOParamsVals before;
    before.Assign(r);
    r.Assign(r);
    ExpectSameFields(r, before);
    EXPECT_EQ(r.jpeg.jpegMarkers.Count(), 1);
    ASSERT_NE(r.exif.exifThumbnail, nullptr);
    EXPECT_EQ(r.exif.exifThumbnail->GetRow(0)[0], 2);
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

// Walks the parsed packet under the XMP key, through x:xmpmeta, rdf:RDF and rdf:Description, and
// returns null at the first level that is missing. The processing instructions do not appear as
// keys on this path.
const TIEDictionary* Description(const TIOParamsVals& r) {
    const TIEDictionary* xmp = r.dictionary.GetDictionary("XMP");
    if (!xmp) return nullptr;
    const TIEDictionary* meta = xmp->GetDictionary("x:xmpmeta");
    const TIEDictionary* rdf = meta ? meta->GetDictionary("rdf:RDF") : nullptr;
    return rdf ? rdf->GetDictionary("rdf:Description") : nullptr;
}

// The raw packet is stored verbatim and parsed into nested dictionaries keyed by prefixed element
// names. Attributes become string entries, and the repeated rdf:li elements become one list with
// two entries.
TEST(RecordXmp, PacketIsParsedUnderXmpKey) {
    TIOParamsVals r;
    r.SetXmpPacket(kPacket);
    EXPECT_EQ(r.meta.xmpPacket, kPacket);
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
    EXPECT_EQ(r.meta.xmpPacket, padded);
    EXPECT_NE(Description(r), nullptr);
}

// A packet that fails to parse still replaces the stored text, but the dictionary keeps the
// entries from the last good parse.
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
        EXPECT_EQ(r.meta.xmpPacket, packet);
        EXPECT_NE(Description(r), nullptr) << packet;
    }
}

// 20000 nested elements must neither crash the parser nor lose the XMP entry. Only its presence is
// checked.
TEST(RecordXmp, DeeplyNestedPacketDoesNotFail) {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    deep += "x";
    for (int i = 0; i < 20000; ++i) deep += "</a>";
    TIOParamsVals r;
    r.SetXmpPacket(deep);
    EXPECT_TRUE(r.dictionary.Contains("XMP"));
}

// An empty packet is not treated as malformed: it removes the XMP entry instead of keeping the old
// parse.
TEST(RecordXmp, EmptyPacketRemovesTheEntries) {
    TIOParamsVals r;
    r.SetXmpPacket(kPacket);
    r.SetXmpPacket("");
    EXPECT_FALSE(r.dictionary.Contains("XMP"));
}

// The profiles stay null until their first access, which creates them, and later calls return the
// same object. A new input profile is empty. The output profile is created with ICC data that has
// an RGB data colour space.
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
    // The accessor returns the object held by the defaultInputProfile field.
    EXPECT_EQ(def, r.defaultInputProfile.get());
}

}  // namespace
