/*
 * Implements the parameter record's behaviour: resetting and clearing it, deep-copying it, the
 * setters that mirror one value into several groups, lazy creation of the colour profiles, XMP
 * parsing and the EXIF present-tag bookkeeping. Every EXIF-group setter ends in NoteExifChange,
 * and the dpi setters go through NoteResolution; both ask Loading() whether a TLoadScope is open,
 * so one call counts either as what the file said or as a later change. Resets and copies
 * therefore run the setters first and then clear or overwrite the change flags and the dpi
 * baseline; swapping that order would leave a fresh or copied record marked as changed.
 */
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
    // NaN gives 0 and values beyond the int32_t range clamp to its ends, because casting such a
    // double directly is undefined; otherwise it truncates, e.g. 72.9 gives 72 and -0.5 gives 0.
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The five compared bytes include the literal's terminating NUL, so the payload must begin with
// "Exif" followed by a zero byte; the length check keeps the compare inside the data.
bool IsExifPayload(const uint8_t* data, int length) {
    return data && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

// Buckets of the parsed XMP dictionary (the record's own has the big table).
constexpr int kXmpBuckets = 257;

}  // namespace

// The annotation block is pointed at this record first; the reset then runs with owner already
// set, so an owned record takes its size and dpi from the owner and the global settings.
TIOParamsVals::TIOParamsVals(TImageIO* owner_) : owner(owner_) {
    meta.annotationBlock.SetRecord(this);
    ResetToDefaults();
}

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
        // If GetGraphic throws, the size becomes 0 by 0; if it returns null, width and height keep
        // their previous values.
        try {
            if (TIEDibBitmap* g = owner->GetGraphic()) {
                width = g->Width();
                height = g->Height();
            }
        } catch (...) {
            width = 0;
            height = 0;
        }
        // These calls run outside a load scope and so raise both change flags; ClearExif and
        // ResetResolutionAsRead below clear them again.
        SetDpiX(IEGlobalSettings().defaultDpiX);
        SetDpiY(IEGlobalSettings().defaultDpiY);
    }

    imageIndex = 0;
    imageCount = 0;
    getThumbnail = false;
    originalWidth = 0;
    originalHeight = 0;
    tiff = {};
    jpeg = {};
    other = {};
    meta = {};
    loadNotes = {};
    // The EXIF group (its orientation and exact resolution at zero, leaving
    // dpiX, dpiY and tiffOrientation as set above) and the resolution as read.
    ClearExif();
    // Must follow the dpi setters: it takes the dpi just set as the loaded baseline, so
    // ResolutionChanged() starts false.
    ResetResolutionAsRead();
    inputProfile.reset();
    outputProfile.reset();
    defaultInputProfile.reset();
    SetXmpPacket(std::string());
}

// ClearExif empties the EXIF, interoperability and GPS raw lists; clearing ifd0 here leaves all
// four empty, while the format settings of each group stay.
void TIOParamsVals::ClearMetadata() {
    meta.iptcRecords.Clear();
    meta.imagingAnnotations.reset();
    meta.annotationBlock.Clear();
    jpeg.jpegMarkers.Clear();
    jpeg.jpegSourceTables = {};
    tiff.tiffJpegTables = {};
    jpeg.jpegTrailer.clear();
    ClearExif();
    meta.rawTags.ifd0.clear();
    // Runs after the EXIF reset so that the dpi currently held become the baseline and nothing
    // counts as changed.
    ResetResolutionAsRead();
    other.gifComments.clear();
    other.dicomTags.clear();
    other.pngTextKeys.clear();
    other.pngTextValues.clear();
    tiff.tiffDocumentName.clear();
    tiff.tiffImageDescription.clear();
    tiff.tiffPageName.clear();
    // The raw Photoshop and ImageSourceData blocks describe the last image
    // too: kept, they would be written into the next file loaded.
    tiff.tiffPhotoshopData.clear();
    tiff.tiffImageSourceData.clear();
    other.tgaDescriptor.clear();
    other.tgaAuthor.clear();
    other.tgaComments.clear();
    other.pxmComments.clear();
    SetXmpPacket(std::string());
    // Only the embedded input profile goes; the output and default input profiles are kept.
    inputProfile.reset();
}

void TIOParamsVals::ClearExif() {
    ResetExifFields();
    TIEMarkerList& markers = jpeg.jpegMarkers;
    // Removes only the first APP1 marker carrying an EXIF payload; other APP1 markers stay, and
    // the break ends the loop before the deleted index could shift the indices that follow.
    for (int i = 0; i < markers.Count(); ++i)
        if (markers.MarkerType(i) == 0xE1 && IsExifPayload(markers.MarkerData(i), markers.MarkerLength(i))) {
            markers.DeleteMarker(i);
            break;
        }
}

void TIOParamsVals::ResetExifFields() {
    // Zeroes the EXIF orientation and exact resolution but leaves dpiX, dpiY and tiffOrientation
    // untouched.
    exif = {};
    exifChanged_ = false;
    resolutionAsRead.exif = {};
    meta.rawTags.ClearSubDirectories();
}

void TIOParamsVals::Assign(const TIOParamsVals& s) {
    if (&s == this) return;

    dictionary.Assign(s.dictionary);  // the parsed XMP comes with it
    fileName = s.fileName;
    fileType = s.fileType;
    bitsPerSample = s.bitsPerSample;
    samplesPerPixel = s.samplesPerPixel;
    width = s.width;
    height = s.height;
    nativePixelFormat = s.nativePixelFormat;
    colorMap = s.colorMap;
    colorMapCount = s.colorMapCount;
    imageIndex = s.imageIndex;
    imageCount = s.imageCount;
    getThumbnail = s.getThumbnail;
    originalWidth = s.originalWidth;
    originalHeight = s.originalHeight;

    tiff = s.tiff;
    jpeg = s.jpeg;
    other = s.other;
    meta = s.meta;
    meta.iptcRecords.SetChanged(true);  // a copied list is rebuilt, as the list's own Assign has it

    // Colour profiles: the copy has exactly the source's.
    auto copyProfile = [](const std::unique_ptr<TIEICC>& from, std::unique_ptr<TIEICC>& to) {
        // A null source profile leaves the target null; otherwise the target gets its own new
        // copy.
        to = from ? std::make_unique<TIEICC>(*from) : nullptr;
    };
    copyProfile(s.inputProfile, inputProfile);
    copyProfile(s.outputProfile, outputProfile);
    copyProfile(s.defaultInputProfile, defaultInputProfile);

    // The EXIF group; its orientation came with the TIFF group's. The
    // resolution through the setters, so the attached view shows it: dpiX and
    // dpiY end as the source's exact resolution truncated.
    CopyExifGroup(s, *this, true);
    tiff.tiffOrientation = s.tiff.tiffOrientation;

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
    // The target's own thumbnail is moved aside before the whole-group assignment so it can be put
    // back when withThumbnail is false.
    TIECopyPtr<TIEBitmap> kept = std::move(t.exif.exifThumbnail);
    t.exif = s.exif;
    if (!withThumbnail) t.exif.exifThumbnail = std::move(kept);
    t.meta.rawTags.exif = s.meta.rawTags.exif;
    t.meta.rawTags.interop = s.meta.rawTags.interop;
    t.meta.rawTags.gps = s.meta.rawTags.gps;
    // Rebuilds the present-tag list from the copied field values; the change flag this sets is
    // overwritten on the last line.
    t.MatchFilteredTags();
    // The setters store the exact resolution, set dpiX and dpiY to it truncated and update the
    // attached view; e.g. 72.5 gives dpiX 72 and xResolution 72.5.
    t.SetXResolution(s.exif.xResolution);
    t.SetYResolution(s.exif.yResolution);
    t.SetOrientation(s.exif.exifOrientation);
    t.resolutionAsRead.exif = s.resolutionAsRead.exif;
    t.exifChanged_ = s.exifChanged_;
}

void TIOParamsVals::MatchFilteredTags() {
#define TIO_MATCH_TAG(type, name, absent, directory, tag, setter) \
    SetExifTagPresent(TIO_EXIF_TAG(directory, tag), exif.name != absent);
    TIO_EXIF_FIELDS(TIO_EXIF_SKIP, TIO_MATCH_TAG)
#undef TIO_MATCH_TAG
}

void TIOParamsVals::FreeColorMap() {
    colorMap.clear();
    // Also releases the vector's capacity, not only its contents.
    colorMap.shrink_to_fit();
    colorMapCount = 0;
}

void TIOParamsVals::SetColorMap(const uint8_t* rgb, int count) {
    FreeColorMap();
    // A null pointer or a count of zero or less leaves the map empty; otherwise count * 3 bytes
    // are read, e.g. 256 entries take 768 bytes.
    if (!rgb || count <= 0) return;
    colorMap.assign(rgb, rgb + static_cast<size_t>(count) * 3);
    colorMapCount = count;
}

// ---------------------------------------------------------------------------
// Mirrored setters

void TIOParamsVals::SetImageIndex(int32_t v) { imageIndex = v; }

void TIOParamsVals::SetImageCount(int32_t v) { imageCount = v; }

void TIOParamsVals::SetGetThumbnail(bool v) { getThumbnail = v; }

void TIOParamsVals::SetOrientation(int32_t v) {
    tiff.tiffOrientation = v;
    exif.exifOrientation = v;
    NoteExifChange();
}

void TIOParamsVals::SetDpiX(int32_t v) {
    dpiX = v;
    // The exact EXIF resolution becomes the whole number; SetXResolution overwrites it afterwards
    // with the fraction.
    exif.xResolution = v;
    NoteResolution(loadedDpiX_, v);
    if (owner) {
        if (TIEImageHost* view = owner->AttachedImageView()) {
            // The view's update is locked around the change so that it redraws only once.
            view->LockUpdate();
            view->SetDpiX(v);
            view->UnlockUpdate();
        }
    }
}

void TIOParamsVals::SetDpiY(int32_t v) {
    dpiY = v;
    exif.yResolution = v;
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
    // Inside a load the value becomes the baseline ResolutionChanged compares against; outside one
    // it is a change.
    if (Loading())
        loadedDpi = dpi;
    else
        resolutionChanged_ = true;
    NoteExifChange();
}

bool TIOParamsVals::ResolutionChanged() const {
    // Also catches direct writes: a load leaving 300 followed by dpiX = 72 gives 72 != 300, so
    // true.
    return resolutionChanged_ || dpiX != loadedDpiX_ || dpiY != loadedDpiY_;
}

void TIOParamsVals::ResetResolutionAsRead() {
    resolutionAsRead = {};
    resolutionChanged_ = false;
    // The baseline is whatever dpi the record holds now, so callers set the dpi before calling
    // this.
    loadedDpiX_ = dpiX;
    loadedDpiY_ = dpiY;
}

void TIOParamsVals::NoteExifChange() {
    if (!Loading()) exifChanged_ = true;
}

void TIOParamsVals::SetXResolution(double x) {
    SetDpiX(TruncToInt32(x));
    // Must follow SetDpiX, which had just set xResolution to the truncated value.
    exif.xResolution = x;
}

void TIOParamsVals::SetYResolution(double y) {
    SetDpiY(TruncToInt32(y));
    exif.yResolution = y;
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
        // A new output profile starts loaded with the sRGB profile bytes; the input profiles start
        // empty.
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
    // The packet is stored even when it fails to parse.
    meta.xmpPacket = packet;
    if (packet.empty()) {
        // No packet, no parsed entries: stale ones would describe another image.
        dictionary.Remove("XMP");
        return;
    }
    // Parsing into a separate dictionary means a failed or empty parse leaves any earlier "XMP"
    // entry in place.
    TIEDictionary parsed(kXmpBuckets);
    if (IEParseXmlToDictionary(packet, parsed) && !parsed.IsEmpty()) dictionary.Insert("XMP", std::move(parsed));
}

// ---------------------------------------------------------------------------
// EXIF thumbnail and present tags

TIEBitmap* TIOParamsVals::EnsureExifThumbnail() {
    // Creating the bitmap is not noted as a change.
    if (!exif.exifThumbnail) exif.exifThumbnail = std::make_unique<TIEBitmap>();
    return exif.exifThumbnail.get();
}

void TIOParamsVals::FreeExifThumbnail() {
    exif.exifThumbnail.reset();
    NoteExifChange();
}

bool TIOParamsVals::IsExifTagPresent(int32_t tag) const {
    // Linear search over the list.
    return std::find(exif.exifPresentTags.begin(), exif.exifPresentTags.end(), tag) != exif.exifPresentTags.end();
}

void TIOParamsVals::SetExifTagPresent(int32_t tag, bool present) {
    auto it = std::find(exif.exifPresentTags.begin(), exif.exifPresentTags.end(), tag);
    // The list never gets a duplicate; the change is noted even when the list was already as
    // asked.
    if (present && it == exif.exifPresentTags.end())
        exif.exifPresentTags.push_back(tag);
    else if (!present && it != exif.exifPresentTags.end())
        exif.exifPresentTags.erase(it);
    NoteExifChange();
}

void TIOParamsVals::SetFiltered(double& field, double v, double absent, int32_t tag) {
    field = v;
    // The tag is listed exactly when the new value differs from the field's absent value, compared
    // exactly, with no tolerance.
    SetExifTagPresent(tag, v != absent);
}

void TIOParamsVals::SetFiltered(int32_t& field, int32_t v, int32_t absent, int32_t tag) {
    field = v;
    SetExifTagPresent(tag, v != absent);
}

#define TIO_DEFINE_SETTER(type, name, absent, directory, tag, setter) \
    void TIOParamsVals::setter(type v) { SetFiltered(exif.name, v, absent, TIO_EXIF_TAG(directory, tag)); }
// Defines one setter per S row of TIO_EXIF_FIELDS, each passing its field, absent value and
// combined directory and tag number to SetFiltered.
TIO_EXIF_FIELDS(TIO_EXIF_SKIP, TIO_DEFINE_SETTER)
#undef TIO_DEFINE_SETTER
