#include "imageio/TIOParamsVals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imageio/TIECodecEntryPoints.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"

namespace {

// Truncation toward zero that stays defined for any double a file may hold.
int32_t TruncToInt32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

bool IsExifPayload(const uint8_t* data, int length) {
    return data && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

// Buckets of the parsed XMP dictionary (the record's own has the big table).
constexpr int kXmpBuckets = 257;

}  // namespace

TIOParamsVals::TIOParamsVals(TImageIO* owner_) : owner(owner_), annotationBlock(this) { ResetToDefaults(); }

TIOParamsVals::~TIOParamsVals() = default;

// ---------------------------------------------------------------------------
// Whole-record operations

void TIOParamsVals::ResetToDefaults() {
    // 1. common fields
    dictionary.Clear();
    FreeColorMap();
    fileName.clear();
    fileType = 0;
    bitsPerSample = 8;
    samplesPerPixel = 3;
    nativePixelFormat = false;

    // 2. size of the owner's image and the default resolution; a record
    // without an owner keeps its size and resolution.
    if (owner) {
        try {
            if (TIEDibBitmap* g = owner->GetGraphic()) {
                width = g->Width();
                height = g->Height();
            }
        } catch (...) {
            width = 0;
            height = 0;
        }
        SetDpiX(IEGlobalSettings().defaultDpiX);
        SetDpiY(IEGlobalSettings().defaultDpiY);
    }

    // 3. index, count, thumbnail; GIF group
    imageIndex = 0;
    imageCount = 0;
    getThumbnail = false;
    gifVersion = "GIF89a";
    gifWinWidth = 0;
    gifWinHeight = 0;
    gifXPos = 0;
    gifYPos = 0;
    gifDelayTime = 0;
    gifAction = 0;
    gifInterlaced = false;
    gifBackground = 0;
    gifHasTransparency = false;
    gifTransparentColor = 0;
    gifComments.clear();
    SetImageIndex(0);

    // 4. TIFF group
    tiffCompression = tiffcUncompressed;
    tiffSubIndex = -1;
    tiffNewSubfileType = 0;
    tiffPhotometric = tiffpRGB;
    tiffPlanarConfig = 1;
    tiffXPosition = 0;
    tiffYPosition = 0;
    tiffTileIndex = -1;
    tiffDocumentName.clear();
    tiffImageDescription.clear();
    tiffPageName.clear();
    tiffPageNumber = -1;
    tiffPageCount = -1;
    tiffAutoOrient = false;
    tiffJpegQuality = 80;
    tiffJpegColorSpace = jcYCbCr;
    tiffDeflateLevel = 1;
    tiffStripCount = 0;
    tiffFillOrder = 1;
    tiffLittleEndian = true;
    tiffPhotoshopData.clear();
    tiffImageSourceData.clear();
    tiffBigTiff = false;
    SetImageIndex(0);
    SetOrientation(1);
    tiffLzwDecompress = IECodecEntryPoints().tiffLzwDecompress;
    tiffLzwCompress = IECodecEntryPoints().tiffLzwCompress;

    // 5. JPEG group
    jpegColorSpace = jcYCbCr;
    jpegQuality = 80;
    jpegDctMethod = jdAccurate;
    jpegChromaSubsampling = jsH2V2;
    jpegOptimalHuffman = false;
    jpegSmoothing = 0;
    jpegProgressive = false;
    jpegScale = jscFull;
    jpegMarkers.Clear();
    jpegTrailer.clear();
    jpegScaleUsed = 1;
    jpegWarningCount = 0;
    jpegLastMessage = 0;
    loadDamaged = false;
    jpegAutoRotate = false;
    SetGetThumbnail(false);
    originalWidth = 0;
    originalHeight = 0;

    // 6. other formats before the metadata holders
    ResetOtherFormats();

    // 7. counts, IPTC, EXIF (this zeroes xResolution / yResolution and
    // exifOrientation, leaving dpiX, dpiY and tiffOrientation as set above)
    SetImageCount(0);
    iptcRecords.Clear();
    pxmComments.clear();
    ClearExif();

    // 8. PostScript and PDF, annotations, profiles, XMP
    psPaperWidth = 595;
    psPaperHeight = 842;
    psTitle = "No Title";
    psCompression = 0;
    pdfPaperWidth = 595;
    pdfPaperHeight = 842;
    pdfTitle = "No Title";
    pdfAuthor.clear();
    pdfSubject.clear();
    pdfKeywords.clear();
    pdfCreator.clear();
    pdfProducer.clear();
    pdfCompression = 0;
    imagingAnnotations.reset();
    annotationBlock.Clear();
    inputProfile.reset();
    outputProfile.reset();
    defaultInputProfile.reset();
    mediaFileFrameCount = 0;
    mediaFileFrameWidth = 0;
    mediaFileFrameHeight = 0;
    SetXmpPacket(std::string());
}

void TIOParamsVals::ResetOtherFormats() {
    pngInterlaced = false;
    pngFilter = 0;
    pngCompression = 5;
    pngBackground = 0;
    pngTextKeys.clear();
    pngTextValues.clear();
    bmpCompression = 0;
    bmpVersion = 3;
    curHotX = 0;
    curHotY = 0;
    pcxCompression = 1;
    tgaCompressed = true;
    tgaDescriptor.clear();
    tgaAuthor.clear();
    tgaComments.clear();
    dicomTags.clear();
    j2000ColorSpace = 0;
    j2000Rate = 1.0;
    rawHalfSize = false;
    rawGetExifThumbnail = false;
}

void TIOParamsVals::ClearMetadata() {
    iptcRecords.Clear();
    imagingAnnotations.reset();
    annotationBlock.Clear();
    jpegMarkers.Clear();
    jpegTrailer.clear();
    ClearExif();
    gifComments.clear();
    dicomTags.clear();
    pngTextKeys.clear();
    pngTextValues.clear();
    tiffDocumentName.clear();
    tiffImageDescription.clear();
    tiffPageName.clear();
    // The raw Photoshop and ImageSourceData blocks describe the last image
    // too: kept, they would be written into the next file loaded.
    tiffPhotoshopData.clear();
    tiffImageSourceData.clear();
    tgaDescriptor.clear();
    tgaAuthor.clear();
    tgaComments.clear();
    pxmComments.clear();
    SetXmpPacket(std::string());
    inputProfile.reset();
}

void TIOParamsVals::ClearExif() {
    ResetExifFields();
    for (int i = 0; i < jpegMarkers.Count(); ++i)
        if (jpegMarkers.MarkerType(i) == 0xE1 && IsExifPayload(jpegMarkers.MarkerData(i), jpegMarkers.MarkerLength(i))) {
            jpegMarkers.DeleteMarker(i);
            break;
        }
}

void TIOParamsVals::ResetExifFields() {
    hasExif = false;
    exifPresentTags.clear();
    exifThumbnail.reset();
    exifOrientation = 0;
    exifImageDescription.clear();
    exifMake.clear();
    exifModel.clear();
    xResolution = 0;
    yResolution = 0;
    exifResolutionUnit = 0;
    exifSoftware.clear();
    exifArtist.clear();
    exifDateTime.clear();
    exifWhitePoint.fill(-1);
    exifPrimaryChromaticities.fill(-1);
    exifYCbCrCoefficients.fill(-1);
    exifYCbCrPositioning = -1;
    exifReferenceBlackWhite.fill(-1);
    exifRightsNotice.clear();
    exifRating = -1;
    exifXpTitle.clear();
    exifXpComment.clear();
    exifXpAuthor.clear();
    exifXpKeywords.clear();
    exifXpSubject.clear();

    exifExposureTime = -1;
    exifFNumber = -1;
    exifExposureProgram = -1;
    exifIsoSpeedRatings = {0, 0};
    exifVersion.clear();
    exifDateTimeOriginal.clear();
    exifDateTimeDigitized.clear();
    exifCompressedBitsPerPixel = 0;
    exifShutterSpeedValue = -1;
    exifApertureValue = -1;
    exifBrightnessValue = -1000;
    exifExposureBiasValue = -1000;
    exifMaxApertureValue = -1000;
    exifSubjectDistance = -1;
    exifMeteringMode = -1;
    exifLightSource = -1;
    exifFlash = -1;
    exifFocalLength = -1;
    exifMakerNote.clear();
    exifUserComment.clear();
    exifUserCommentCode.clear();
    exifSubsecTime.clear();
    exifSubsecTimeOriginal.clear();
    exifSubsecTimeDigitized.clear();
    exifFlashPixVersion.clear();
    exifColorSpace = -1;
    exifPixelXDimension = 0;
    exifPixelYDimension = 0;
    exifRelatedSoundFile.clear();
    exifFocalPlaneXResolution = -1;
    exifFocalPlaneYResolution = -1;
    exifFocalPlaneResolutionUnit = -1;
    exifExposureIndex = -1;
    exifSensingMethod = -1;
    exifFileSource = -1;
    exifSceneType = -1;
    exifExposureMode = -1;
    exifWhiteBalance = -1;
    exifDigitalZoomRatio = -1;
    exifFocalLengthIn35mmFilm = -1;
    exifSceneCaptureType = -1;
    exifGainControl = -1;
    exifContrast = -1;
    exifSaturation = -1;
    exifSharpness = -1;
    exifSubjectDistanceRange = -1;
    exifImageUniqueId.clear();
    exifInteropIndex.clear();
    exifInteropVersion.clear();

    gpsVersionId.clear();
    gpsLatitudeRef.clear();
    gpsLatitude = {0, 0, 0};
    gpsLongitudeRef.clear();
    gpsLongitude = {0, 0, 0};
    gpsAltitudeRef.clear();
    gpsAltitude = 0;
    gpsTimeStamp = {0, 0, 0};
    gpsSatellites.clear();
    gpsStatus.clear();
    gpsMeasureMode.clear();
    gpsDop = 0;
    gpsSpeedRef.clear();
    gpsSpeed = 0;
    gpsTrackRef.clear();
    gpsTrack = 0;
    gpsImgDirectionRef.clear();
    gpsImgDirection = 0;
    gpsMapDatum.clear();
    gpsDestLatitudeRef.clear();
    gpsDestLatitude = {0, 0, 0};
    gpsDestLongitudeRef.clear();
    gpsDestLongitude = {0, 0, 0};
    gpsDestBearingRef.clear();
    gpsDestBearing = 0;
    gpsDestDistanceRef.clear();
    gpsDestDistance = 0;
    gpsDateStamp.clear();
}

void TIOParamsVals::Assign(const TIOParamsVals& s) {
    if (&s == this) return;

    // 1.
    dictionary.Assign(s.dictionary);
    fileName = s.fileName;
    fileType = s.fileType;
    bitsPerSample = s.bitsPerSample;
    samplesPerPixel = s.samplesPerPixel;
    width = s.width;
    height = s.height;
    // 2.
    SetDpiX(s.dpiX);
    SetDpiY(s.dpiY);
    // 3.
    nativePixelFormat = s.nativePixelFormat;
    FreeColorMap();
    if (!s.colorMap.empty()) {
        colorMap = s.colorMap;
        colorMapCount = s.colorMapCount;
    }
    // 4.
    imageIndex = s.imageIndex;
    imageCount = s.imageCount;
    getThumbnail = s.getThumbnail;
    originalWidth = s.originalWidth;
    originalHeight = s.originalHeight;

    // 5. TIFF group
    tiffCompression = s.tiffCompression;
    SetImageIndex(s.tiffImageIndex);
    tiffSubIndex = s.tiffSubIndex;
    tiffNewSubfileType = s.tiffNewSubfileType;
    tiffPhotometric = s.tiffPhotometric;
    tiffPlanarConfig = s.tiffPlanarConfig;
    tiffXPosition = s.tiffXPosition;
    tiffYPosition = s.tiffYPosition;
    tiffTileIndex = s.tiffTileIndex;
    tiffDocumentName = s.tiffDocumentName;
    tiffImageDescription = s.tiffImageDescription;
    tiffPageName = s.tiffPageName;
    tiffPageNumber = s.tiffPageNumber;
    tiffPageCount = s.tiffPageCount;
    SetOrientation(s.tiffOrientation);
    tiffLzwDecompress = s.tiffLzwDecompress;
    tiffLzwCompress = s.tiffLzwCompress;
    tiffAutoOrient = s.tiffAutoOrient;
    tiffJpegQuality = s.tiffJpegQuality;
    tiffJpegColorSpace = s.tiffJpegColorSpace;
    tiffDeflateLevel = s.tiffDeflateLevel;
    tiffStripCount = s.tiffStripCount;
    tiffImageCount = s.tiffImageCount;
    tiffFillOrder = s.tiffFillOrder;
    tiffLittleEndian = s.tiffLittleEndian;
    tiffPhotoshopData = s.tiffPhotoshopData;
    tiffImageSourceData = s.tiffImageSourceData;
    tiffBigTiff = s.tiffBigTiff;

    // 6. GIF, JPEG and the other format groups
    gifVersion = s.gifVersion;
    gifWinWidth = s.gifWinWidth;
    gifWinHeight = s.gifWinHeight;
    gifXPos = s.gifXPos;
    gifYPos = s.gifYPos;
    gifDelayTime = s.gifDelayTime;
    gifAction = s.gifAction;
    gifInterlaced = s.gifInterlaced;
    gifBackground = s.gifBackground;
    gifHasTransparency = s.gifHasTransparency;
    gifTransparentColor = s.gifTransparentColor;
    gifComments = s.gifComments;

    jpegColorSpace = s.jpegColorSpace;
    jpegQuality = s.jpegQuality;
    jpegDctMethod = s.jpegDctMethod;
    jpegChromaSubsampling = s.jpegChromaSubsampling;
    jpegOptimalHuffman = s.jpegOptimalHuffman;
    jpegSmoothing = s.jpegSmoothing;
    jpegProgressive = s.jpegProgressive;
    jpegScale = s.jpegScale;
    jpegMarkers.Assign(s.jpegMarkers);
    jpegTrailer = s.jpegTrailer;
    jpegScaleUsed = s.jpegScaleUsed;
    jpegAutoRotate = s.jpegAutoRotate;
    SetGetThumbnail(s.jpegLoadExifThumbnail);

    pngInterlaced = s.pngInterlaced;
    pngFilter = s.pngFilter;
    pngCompression = s.pngCompression;
    pngBackground = s.pngBackground;
    pngTextKeys = s.pngTextKeys;
    pngTextValues = s.pngTextValues;
    bmpCompression = s.bmpCompression;
    bmpVersion = s.bmpVersion;
    curHotX = s.curHotX;
    curHotY = s.curHotY;
    pcxCompression = s.pcxCompression;
    tgaCompressed = s.tgaCompressed;
    tgaDescriptor = s.tgaDescriptor;
    tgaAuthor = s.tgaAuthor;
    tgaComments = s.tgaComments;
    dicomTags = s.dicomTags;
    j2000ColorSpace = s.j2000ColorSpace;
    j2000Rate = s.j2000Rate;
    rawHalfSize = s.rawHalfSize;
    rawGetExifThumbnail = s.rawGetExifThumbnail;
    mediaFileFrameCount = s.mediaFileFrameCount;
    SetImageIndex(s.imageIndex);
    SetImageCount(s.imageCount);

    // 7. IPTC and annotations
    iptcRecords.Assign(s.iptcRecords);
    if (s.imagingAnnotations)
        imagingAnnotations = std::make_unique<std::vector<uint8_t>>(*s.imagingAnnotations);
    else
        imagingAnnotations.reset();
    annotationBlock.Assign(s.annotationBlock);

    // 8. colour profiles
    if (s.inputProfile)
        GetInputProfile()->Assign(*s.inputProfile);
    else
        inputProfile.reset();
    if (s.outputProfile) {
        if (!outputProfile) outputProfile = std::make_unique<TIEICC>();
        outputProfile->Assign(*s.outputProfile);
    } else {
        outputProfile.reset();
    }
    if (s.defaultInputProfile)
        GetDefaultInputProfile()->Assign(*s.defaultInputProfile);
    else
        defaultInputProfile.reset();

    // 9. fourth string list, EXIF group (resolution and orientation through
    // their setters: dpiX / dpiY end as the source's xResolution truncated)
    pxmComments = s.pxmComments;
    CopyExifGroup(s, *this, true);

    // 10.
    tiffOrientation = s.tiffOrientation;
    psPaperWidth = s.psPaperWidth;
    psPaperHeight = s.psPaperHeight;
    psTitle = s.psTitle;
    psCompression = s.psCompression;
    pdfPaperWidth = s.pdfPaperWidth;
    pdfPaperHeight = s.pdfPaperHeight;
    pdfTitle = s.pdfTitle;
    pdfAuthor = s.pdfAuthor;
    pdfSubject = s.pdfSubject;
    pdfKeywords = s.pdfKeywords;
    pdfCreator = s.pdfCreator;
    pdfProducer = s.pdfProducer;
    pdfCompression = s.pdfCompression;
    // The parsed entries came with the dictionary; only the text here.
    xmpPacket = s.xmpPacket;
}

void TIOParamsVals::CopyExifGroup(const TIOParamsVals& s, TIOParamsVals& t, bool withThumbnail) {
    if (&s == &t) return;
    t.exifPresentTags = s.exifPresentTags;
    if (withThumbnail) {
        t.exifThumbnail.reset();
        if (s.exifThumbnail) t.exifThumbnail = std::make_unique<TIEBitmap>(*s.exifThumbnail);
    }
    t.hasExif = s.hasExif;
    t.exifImageDescription = s.exifImageDescription;
    t.exifMake = s.exifMake;
    t.exifModel = s.exifModel;
    t.SetXResolution(s.xResolution);
    t.SetYResolution(s.yResolution);
    t.exifResolutionUnit = s.exifResolutionUnit;
    t.exifSoftware = s.exifSoftware;
    t.exifArtist = s.exifArtist;
    t.exifDateTime = s.exifDateTime;
    t.exifWhitePoint = s.exifWhitePoint;
    t.exifPrimaryChromaticities = s.exifPrimaryChromaticities;
    t.exifYCbCrCoefficients = s.exifYCbCrCoefficients;
    t.exifYCbCrPositioning = s.exifYCbCrPositioning;
    t.exifReferenceBlackWhite = s.exifReferenceBlackWhite;
    t.exifRightsNotice = s.exifRightsNotice;
    t.exifRating = s.exifRating;
    t.exifXpTitle = s.exifXpTitle;
    t.exifXpComment = s.exifXpComment;
    t.exifXpAuthor = s.exifXpAuthor;
    t.exifXpKeywords = s.exifXpKeywords;
    t.exifXpSubject = s.exifXpSubject;

    t.SetExifExposureTime(s.exifExposureTime);
    t.SetExifFNumber(s.exifFNumber);
    t.SetExifExposureProgram(s.exifExposureProgram);
    t.exifIsoSpeedRatings = s.exifIsoSpeedRatings;
    t.exifVersion = s.exifVersion;
    t.exifDateTimeOriginal = s.exifDateTimeOriginal;
    t.exifDateTimeDigitized = s.exifDateTimeDigitized;
    t.SetExifCompressedBitsPerPixel(s.exifCompressedBitsPerPixel);
    t.SetExifShutterSpeedValue(s.exifShutterSpeedValue);
    t.SetExifApertureValue(s.exifApertureValue);
    t.SetExifBrightnessValue(s.exifBrightnessValue);
    t.SetExifExposureBiasValue(s.exifExposureBiasValue);
    t.SetExifMaxApertureValue(s.exifMaxApertureValue);
    t.SetExifSubjectDistance(s.exifSubjectDistance);
    t.SetExifMeteringMode(s.exifMeteringMode);
    t.SetExifLightSource(s.exifLightSource);
    t.SetExifFlash(s.exifFlash);
    t.SetExifFocalLength(s.exifFocalLength);
    t.exifMakerNote = s.exifMakerNote;
    t.exifUserComment = s.exifUserComment;
    t.exifUserCommentCode = s.exifUserCommentCode;
    t.exifSubsecTime = s.exifSubsecTime;
    t.exifSubsecTimeOriginal = s.exifSubsecTimeOriginal;
    t.exifSubsecTimeDigitized = s.exifSubsecTimeDigitized;
    t.exifFlashPixVersion = s.exifFlashPixVersion;
    t.SetExifColorSpace(s.exifColorSpace);
    t.SetExifPixelXDimension(s.exifPixelXDimension);
    t.SetExifPixelYDimension(s.exifPixelYDimension);
    t.exifRelatedSoundFile = s.exifRelatedSoundFile;
    t.SetExifFocalPlaneXResolution(s.exifFocalPlaneXResolution);
    t.SetExifFocalPlaneYResolution(s.exifFocalPlaneYResolution);
    t.SetExifFocalPlaneResolutionUnit(s.exifFocalPlaneResolutionUnit);
    t.SetExifExposureIndex(s.exifExposureIndex);
    t.SetExifSensingMethod(s.exifSensingMethod);
    t.SetExifFileSource(s.exifFileSource);
    t.SetExifSceneType(s.exifSceneType);
    t.exifExposureMode = s.exifExposureMode;
    t.exifWhiteBalance = s.exifWhiteBalance;
    t.exifDigitalZoomRatio = s.exifDigitalZoomRatio;
    t.exifFocalLengthIn35mmFilm = s.exifFocalLengthIn35mmFilm;
    t.exifSceneCaptureType = s.exifSceneCaptureType;
    t.exifGainControl = s.exifGainControl;
    t.exifContrast = s.exifContrast;
    t.exifSaturation = s.exifSaturation;
    t.exifSharpness = s.exifSharpness;
    t.exifSubjectDistanceRange = s.exifSubjectDistanceRange;
    t.exifImageUniqueId = s.exifImageUniqueId;
    t.exifInteropIndex = s.exifInteropIndex;
    t.exifInteropVersion = s.exifInteropVersion;

    t.gpsVersionId = s.gpsVersionId;
    t.gpsLatitudeRef = s.gpsLatitudeRef;
    t.gpsLatitude = s.gpsLatitude;
    t.gpsLongitudeRef = s.gpsLongitudeRef;
    t.gpsLongitude = s.gpsLongitude;
    t.gpsAltitudeRef = s.gpsAltitudeRef;
    t.gpsAltitude = s.gpsAltitude;
    t.gpsTimeStamp = s.gpsTimeStamp;
    t.gpsSatellites = s.gpsSatellites;
    t.gpsStatus = s.gpsStatus;
    t.gpsMeasureMode = s.gpsMeasureMode;
    t.gpsDop = s.gpsDop;
    t.gpsSpeedRef = s.gpsSpeedRef;
    t.gpsSpeed = s.gpsSpeed;
    t.gpsTrackRef = s.gpsTrackRef;
    t.gpsTrack = s.gpsTrack;
    t.gpsImgDirectionRef = s.gpsImgDirectionRef;
    t.gpsImgDirection = s.gpsImgDirection;
    t.gpsMapDatum = s.gpsMapDatum;
    t.gpsDestLatitudeRef = s.gpsDestLatitudeRef;
    t.gpsDestLatitude = s.gpsDestLatitude;
    t.gpsDestLongitudeRef = s.gpsDestLongitudeRef;
    t.gpsDestLongitude = s.gpsDestLongitude;
    t.gpsDestBearingRef = s.gpsDestBearingRef;
    t.gpsDestBearing = s.gpsDestBearing;
    t.gpsDestDistanceRef = s.gpsDestDistanceRef;
    t.gpsDestDistance = s.gpsDestDistance;
    t.gpsDateStamp = s.gpsDateStamp;

    t.SetOrientation(s.exifOrientation);
}

void TIOParamsVals::FreeColorMap() {
    colorMap.clear();
    colorMap.shrink_to_fit();
    colorMapCount = 0;
}

void TIOParamsVals::SetColorMap(const uint8_t* rgb, int count) {
    FreeColorMap();
    if (!rgb || count <= 0) return;
    colorMap.assign(rgb, rgb + static_cast<size_t>(count) * 3);
    colorMapCount = count;
}

// ---------------------------------------------------------------------------
// Mirrored setters

void TIOParamsVals::SetImageIndex(int32_t v) {
    imageIndex = v;
    tiffImageIndex = v;
    gifImageIndex = v;
    icoImageIndex = v;
    dcxImageIndex = v;
    dicomImageIndex = v;
}

void TIOParamsVals::SetImageCount(int32_t v) {
    imageCount = v;
    tiffImageCount = v;
    gifImageCount = v;
    dcxImageCount = v;
    dicomImageCount = v;
}

void TIOParamsVals::SetGetThumbnail(bool v) {
    getThumbnail = v;
    jpegLoadExifThumbnail = v;
}

void TIOParamsVals::SetOrientation(int32_t v) {
    tiffOrientation = v;
    exifOrientation = v;
}

void TIOParamsVals::SetDpiX(int32_t v) {
    dpiX = v;
    xResolution = v;
    if (owner) {
        if (TIEImageHost* view = owner->AttachedImageView()) {
            view->LockUpdate();
            view->SetDpiX(v);
            view->UnlockUpdate();
        }
    }
}

void TIOParamsVals::SetDpiY(int32_t v) {
    dpiY = v;
    yResolution = v;
    if (owner) {
        if (TIEImageHost* view = owner->AttachedImageView()) {
            view->LockUpdate();
            view->SetDpiY(v);
            view->UnlockUpdate();
        }
    }
}

void TIOParamsVals::SetXResolution(double x) {
    SetDpiX(TruncToInt32(x));
    xResolution = x;
}

void TIOParamsVals::SetYResolution(double y) {
    SetDpiY(TruncToInt32(y));
    yResolution = y;
}

// ---------------------------------------------------------------------------
// Profiles

TIEICC* TIOParamsVals::GetInputProfile() {
    if (!inputProfile) inputProfile = std::make_unique<TIEICC>();
    return inputProfile.get();
}

TIEICC* TIOParamsVals::GetOutputProfile() {
    if (!outputProfile) {
        outputProfile = std::make_unique<TIEICC>();
        const std::vector<uint8_t>& srgb = IECmsSRGBProfileBytes();
        outputProfile->LoadFromBuffer(srgb.data(), srgb.size());
    }
    return outputProfile.get();
}

TIEICC* TIOParamsVals::GetDefaultInputProfile() {
    if (!defaultInputProfile) defaultInputProfile = std::make_unique<TIEICC>();
    return defaultInputProfile.get();
}

void TIOParamsVals::FreeInputProfile() { inputProfile.reset(); }
void TIOParamsVals::FreeOutputProfile() { outputProfile.reset(); }
void TIOParamsVals::FreeDefaultInputProfile() { defaultInputProfile.reset(); }

// ---------------------------------------------------------------------------
// XMP

void TIOParamsVals::SetXmpPacket(const std::string& packet) {
    xmpPacket = packet;
    if (packet.empty()) {
        // No packet, no parsed entries: stale ones would describe another image.
        dictionary.Remove("XMP");
        return;
    }
    TIEDictionary parsed(kXmpBuckets);
    if (IEParseXmlToDictionary(packet, parsed) && !parsed.IsEmpty()) dictionary.Insert("XMP", std::move(parsed));
}

// ---------------------------------------------------------------------------
// EXIF thumbnail and present tags

TIEBitmap* TIOParamsVals::EnsureExifThumbnail() {
    if (!exifThumbnail) exifThumbnail = std::make_unique<TIEBitmap>();
    return exifThumbnail.get();
}

void TIOParamsVals::FreeExifThumbnail() { exifThumbnail.reset(); }

bool TIOParamsVals::IsExifTagPresent(int32_t tag) const {
    return std::find(exifPresentTags.begin(), exifPresentTags.end(), tag) != exifPresentTags.end();
}

void TIOParamsVals::SetExifTagPresent(int32_t tag, bool present) {
    auto it = std::find(exifPresentTags.begin(), exifPresentTags.end(), tag);
    if (present && it == exifPresentTags.end())
        exifPresentTags.push_back(tag);
    else if (!present && it != exifPresentTags.end())
        exifPresentTags.erase(it);
}

void TIOParamsVals::SetFiltered(double& field, double v, double absent, int32_t tag) {
    field = v;
    SetExifTagPresent(tag, v != absent);
}

void TIOParamsVals::SetFiltered(int32_t& field, int32_t v, int32_t absent, int32_t tag) {
    field = v;
    SetExifTagPresent(tag, v != absent);
}

void TIOParamsVals::SetExifExposureTime(double v) { SetFiltered(exifExposureTime, v, -1, etExposureTime); }
void TIOParamsVals::SetExifFNumber(double v) { SetFiltered(exifFNumber, v, -1, etFNumber); }
void TIOParamsVals::SetExifExposureProgram(int32_t v) { SetFiltered(exifExposureProgram, v, -1, etExposureProgram); }
void TIOParamsVals::SetExifCompressedBitsPerPixel(double v) {
    SetFiltered(exifCompressedBitsPerPixel, v, 0, etCompressedBitsPerPixel);
}
void TIOParamsVals::SetExifShutterSpeedValue(double v) { SetFiltered(exifShutterSpeedValue, v, -1, etShutterSpeedValue); }
void TIOParamsVals::SetExifApertureValue(double v) { SetFiltered(exifApertureValue, v, -1, etApertureValue); }
void TIOParamsVals::SetExifBrightnessValue(double v) { SetFiltered(exifBrightnessValue, v, -1000, etBrightnessValue); }
void TIOParamsVals::SetExifExposureBiasValue(double v) {
    SetFiltered(exifExposureBiasValue, v, -1000, etExposureBiasValue);
}
void TIOParamsVals::SetExifMaxApertureValue(double v) { SetFiltered(exifMaxApertureValue, v, -1000, etMaxApertureValue); }
void TIOParamsVals::SetExifSubjectDistance(double v) { SetFiltered(exifSubjectDistance, v, -1, etSubjectDistance); }
void TIOParamsVals::SetExifMeteringMode(int32_t v) { SetFiltered(exifMeteringMode, v, -1, etMeteringMode); }
void TIOParamsVals::SetExifLightSource(int32_t v) { SetFiltered(exifLightSource, v, -1, etLightSource); }
void TIOParamsVals::SetExifFlash(int32_t v) { SetFiltered(exifFlash, v, -1, etFlash); }
void TIOParamsVals::SetExifFocalLength(double v) { SetFiltered(exifFocalLength, v, -1, etFocalLength); }
void TIOParamsVals::SetExifColorSpace(int32_t v) { SetFiltered(exifColorSpace, v, -1, etColorSpace); }
void TIOParamsVals::SetExifPixelXDimension(int32_t v) { SetFiltered(exifPixelXDimension, v, 0, etPixelXDimension); }
void TIOParamsVals::SetExifPixelYDimension(int32_t v) { SetFiltered(exifPixelYDimension, v, 0, etPixelYDimension); }
void TIOParamsVals::SetExifFocalPlaneXResolution(double v) {
    SetFiltered(exifFocalPlaneXResolution, v, -1, etFocalPlaneXResolution);
}
void TIOParamsVals::SetExifFocalPlaneYResolution(double v) {
    SetFiltered(exifFocalPlaneYResolution, v, -1, etFocalPlaneYResolution);
}
void TIOParamsVals::SetExifFocalPlaneResolutionUnit(int32_t v) {
    SetFiltered(exifFocalPlaneResolutionUnit, v, -1, etFocalPlaneResolutionUnit);
}
void TIOParamsVals::SetExifExposureIndex(double v) { SetFiltered(exifExposureIndex, v, -1, etExposureIndex); }
void TIOParamsVals::SetExifSensingMethod(int32_t v) { SetFiltered(exifSensingMethod, v, -1, etSensingMethod); }
void TIOParamsVals::SetExifFileSource(int32_t v) { SetFiltered(exifFileSource, v, -1, etFileSource); }
void TIOParamsVals::SetExifSceneType(int32_t v) { SetFiltered(exifSceneType, v, -1, etSceneType); }
