#include "imageio/TIOParamsVals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
    // Common fields.
    dictionary.Clear();
    FreeColorMap();
    fileName.clear();
    fileType = 0;
    bitsPerSample = 8;
    samplesPerPixel = 3;
    nativePixelFormat = false;

    // The size of the owner's image and the default resolution; a record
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

    // Index, count, thumbnail; GIF group.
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

    // TIFF group.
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
    tiffJpegKeepTables = false;
    tiffJpegTables = {};
    tiffDeflateLevel = 1;
    tiffStripCount = 0;
    tiffFillOrder = 1;
    tiffLittleEndian = true;
    tiffPhotoshopData.clear();
    tiffImageSourceData.clear();
    tiffBigTiff = false;
    tiffPredictor = 1;
    tiffSampleFormat = 1;
    tiffRowsPerStrip = 0;
    tiffTileWidth = 0;
    tiffTileLength = 0;
    tiffStatedTags.clear();
    tiffExtraSamples.clear();
    SetImageIndex(0);
    SetOrientation(1);

    // JPEG group.
    jpegColorSpace = jcYCbCr;
    jpegQuality = 80;
    jpegDctMethod = jdAccurate;
    jpegChromaSubsampling = jsH2V2;
    jpegOptimalHuffman = false;
    jpegSmoothing = 0;
    jpegProgressive = false;
    jpegScale = jscFull;
    jpegMarkers.Clear();
    jpegSourceTables = {};
    jpegTrailer.clear();
    jpegScaleUsed = 1;
    jpegWarningCount = 0;
    jpegLastMessage = 0;
    loadDamaged = false;
    loadTooLarge.clear();
    loadStopOnDamage = false;
    jpegAutoRotate = false;
    SetGetThumbnail(false);
    originalWidth = 0;
    originalHeight = 0;

    // Other formats before the metadata holders.
    ResetOtherFormats();

    // Counts, IPTC, EXIF (this zeroes xResolution / yResolution and
    // exifOrientation, leaving dpiX, dpiY and tiffOrientation as set above)
    SetImageCount(0);
    iptcRecords.Clear();
    pxmComments.clear();
    ClearExif();
    rawTags.ifd0.clear();
    ResetResolutionAsRead();

    // PostScript and PDF, annotations, profiles, XMP.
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
    jpegSourceTables = {};
    tiffJpegTables = {};
    jpegTrailer.clear();
    ClearExif();
    rawTags.ifd0.clear();
    ResetResolutionAsRead();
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
    exifChanged_ = false;
    resolutionAsRead.exif = {};
    exifPresentTags.clear();
    rawTags.ClearSubDirectories();
    exifFieldsAsRead = {};
    exifThumbnail.reset();
    exifOrientation = 0;
    xResolution = 0;
    yResolution = 0;
#define TIO_RESET_FIELD(type, name, absent, ...) name = IEExifAbsent<type>(absent);
    TIO_EXIF_FIELDS(TIO_RESET_FIELD, TIO_RESET_FIELD)
#undef TIO_RESET_FIELD
}

void TIOParamsVals::Assign(const TIOParamsVals& s) {
    if (&s == this) return;

    // Common fields.
    dictionary.Assign(s.dictionary);
    fileName = s.fileName;
    fileType = s.fileType;
    bitsPerSample = s.bitsPerSample;
    samplesPerPixel = s.samplesPerPixel;
    width = s.width;
    height = s.height;
    // Resolution, until the EXIF copy below sets it from the source's reals.
    SetDpiX(s.dpiX);
    SetDpiY(s.dpiY);
    // Pixel format choice and colour map.
    nativePixelFormat = s.nativePixelFormat;
    FreeColorMap();
    if (!s.colorMap.empty()) {
        colorMap = s.colorMap;
        colorMapCount = s.colorMapCount;
    }
    // Index, count, thumbnail flag and stored size.
    imageIndex = s.imageIndex;
    imageCount = s.imageCount;
    getThumbnail = s.getThumbnail;
    originalWidth = s.originalWidth;
    originalHeight = s.originalHeight;

    // TIFF group.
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
    tiffAutoOrient = s.tiffAutoOrient;
    tiffJpegQuality = s.tiffJpegQuality;
    tiffJpegColorSpace = s.tiffJpegColorSpace;
    tiffJpegKeepTables = s.tiffJpegKeepTables;
    tiffJpegTables = s.tiffJpegTables;
    tiffDeflateLevel = s.tiffDeflateLevel;
    tiffStripCount = s.tiffStripCount;
    tiffImageCount = s.tiffImageCount;
    tiffFillOrder = s.tiffFillOrder;
    tiffLittleEndian = s.tiffLittleEndian;
    tiffPhotoshopData = s.tiffPhotoshopData;
    tiffImageSourceData = s.tiffImageSourceData;
    tiffBigTiff = s.tiffBigTiff;
    tiffPredictor = s.tiffPredictor;
    tiffSampleFormat = s.tiffSampleFormat;
    tiffRowsPerStrip = s.tiffRowsPerStrip;
    tiffTileWidth = s.tiffTileWidth;
    tiffTileLength = s.tiffTileLength;
    tiffStatedTags = s.tiffStatedTags;
    tiffExtraSamples = s.tiffExtraSamples;

    // GIF, JPEG and the other format groups.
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
    jpegSourceTables = s.jpegSourceTables;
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

    // IPTC and annotations.
    iptcRecords.Assign(s.iptcRecords);
    if (s.imagingAnnotations)
        imagingAnnotations = std::make_unique<std::vector<uint8_t>>(*s.imagingAnnotations);
    else
        imagingAnnotations.reset();
    annotationBlock.Assign(s.annotationBlock);
    rawTags = s.rawTags;
    exifFieldsAsRead = s.exifFieldsAsRead;

    // Colour profiles: the copy has exactly the source's.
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

    // Portable pixmap comments, EXIF group (resolution and orientation through
    // their setters: dpiX / dpiY end as the source's xResolution truncated)
    pxmComments = s.pxmComments;
    CopyExifGroup(s, *this, true);

    // The TIFF orientation after the EXIF copy, which set it to the EXIF one:
    // a page may be turned on its own. Then PostScript, PDF and the XMP text.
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

    // What the source's file said and what was changed since: the setters
    // above are the copy, not a change of the image.
    resolutionAsRead = s.resolutionAsRead;
    resolutionChanged_ = s.resolutionChanged_;
    loadedDpiX_ = s.loadedDpiX_;
    loadedDpiY_ = s.loadedDpiY_;
    exifChanged_ = s.exifChanged_;
}

void TIOParamsVals::CopyExifGroup(const TIOParamsVals& s, TIOParamsVals& t, bool withThumbnail) {
    if (&s == &t) return;
    t.exifPresentTags = s.exifPresentTags;
    t.rawTags.exif = s.rawTags.exif;
    t.rawTags.interop = s.rawTags.interop;
    t.rawTags.gps = s.rawTags.gps;
    t.exifFieldsAsRead = s.exifFieldsAsRead;
    if (withThumbnail) {
        t.exifThumbnail.reset();
        if (s.exifThumbnail) t.exifThumbnail = std::make_unique<TIEBitmap>(*s.exifThumbnail);
    }
    t.hasExif = s.hasExif;
    t.SetXResolution(s.xResolution);
    t.SetYResolution(s.yResolution);
#define TIO_COPY_FIELD(type, name, ...) t.name = s.name;
#define TIO_COPY_FILTERED(type, name, absent, directory, tag, setter) t.setter(s.name);
    TIO_EXIF_FIELDS(TIO_COPY_FIELD, TIO_COPY_FILTERED)
#undef TIO_COPY_FIELD
#undef TIO_COPY_FILTERED
    t.SetOrientation(s.exifOrientation);
    t.resolutionAsRead.exif = s.resolutionAsRead.exif;
    t.exifChanged_ = s.exifChanged_;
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
    NoteExifChange();
}

void TIOParamsVals::SetDpiX(int32_t v) {
    dpiX = v;
    xResolution = v;
    NoteResolution(loadedDpiX_, v);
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
    NoteResolution(loadedDpiY_, v);
    if (owner) {
        if (TIEImageHost* view = owner->AttachedImageView()) {
            view->LockUpdate();
            view->SetDpiY(v);
            view->UnlockUpdate();
        }
    }
}

void TIOParamsVals::NoteResolution(int32_t& loadedDpi, int32_t dpi) {
    if (Loading())
        loadedDpi = dpi;
    else
        resolutionChanged_ = true;
    NoteExifChange();
}

bool TIOParamsVals::ResolutionChanged() const {
    return resolutionChanged_ || dpiX != loadedDpiX_ || dpiY != loadedDpiY_;
}

void TIOParamsVals::ResetResolutionAsRead() {
    resolutionAsRead = {};
    resolutionChanged_ = false;
    loadedDpiX_ = dpiX;
    loadedDpiY_ = dpiY;
}

void TIOParamsVals::NoteExifChange() {
    if (!Loading()) exifChanged_ = true;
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

void TIOParamsVals::FreeExifThumbnail() {
    exifThumbnail.reset();
    NoteExifChange();
}

bool TIOParamsVals::IsExifTagPresent(int32_t tag) const {
    return std::find(exifPresentTags.begin(), exifPresentTags.end(), tag) != exifPresentTags.end();
}

void TIOParamsVals::SetExifTagPresent(int32_t tag, bool present) {
    auto it = std::find(exifPresentTags.begin(), exifPresentTags.end(), tag);
    if (present && it == exifPresentTags.end())
        exifPresentTags.push_back(tag);
    else if (!present && it != exifPresentTags.end())
        exifPresentTags.erase(it);
    NoteExifChange();
}

void TIOParamsVals::SetFiltered(double& field, double v, double absent, int32_t tag) {
    field = v;
    SetExifTagPresent(tag, v != absent);
}

void TIOParamsVals::SetFiltered(int32_t& field, int32_t v, int32_t absent, int32_t tag) {
    field = v;
    SetExifTagPresent(tag, v != absent);
}

#define TIO_DEFINE_SETTER(type, name, absent, directory, tag, setter) \
    void TIOParamsVals::setter(type v) { SetFiltered(name, v, absent, TIO_EXIF_TAG(directory, tag)); }
TIO_EXIF_FIELDS(TIO_EXIF_SKIP, TIO_DEFINE_SETTER)
#undef TIO_DEFINE_SETTER
