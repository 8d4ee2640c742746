#pragma once
// The parameter record that travels with an image from load to save: common
// fields, then one value per concern (TIFF, JPEG, the other formats, the
// metadata holders, EXIF), each reset by assigning {} and copied member-wise.
// Readers fill it, writers take from it how to write, a view copy duplicates
// it with Assign.
//
// The image index and count and the thumbnail flag are stored once; the
// groups' names for them are accessors. The orientation (TIFF and EXIF) and
// the resolution (dpi and exact) are written through the setters below.
//
// The record tells what a file said from what the program changed after
// the load: readers fill it inside a TLoadScope, and a setter called
// outside one is a change (ExifChanged, ResolutionChanged). The writers put
// what did not change back as the file had it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imageio/TIEDictionary.h"
#include "imageio/TIOExifParams.h"
#include "imageio/TIOJpegParams.h"
#include "imageio/TIOLoadNotes.h"
#include "imageio/TIOMetadataParams.h"
#include "imageio/TIOOtherFormatParams.h"
#include "imageio/TIOResolutionAsRead.h"
#include "imageio/TIOTiffParams.h"
#include "imageio/TObject.h"

class TImageIO;
class TIEBitmap;
class TIEICC;

class TIOParamsVals : public TObject {
public:
    // owner may be null (a free-standing record); it is never changed.
    explicit TIOParamsVals(TImageIO* owner = nullptr);
    ~TIOParamsVals() override;
    // Copy with Assign: the record keeps its owner and its own objects.
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;

    // ---- whole-record operations ----
    void ResetToDefaults();
    // Clears the last image's metadata, keeps the format settings.
    void ClearMetadata();
    // Resets the EXIF group and drops the EXIF APP1 marker.
    void ClearExif();
    // Deep copy of everything but the owner and the per-decode JPEG warnings.
    void Assign(const TIOParamsVals& source);
    void FreeColorMap();
    // Replaces the colour map with count entries of 3 bytes (R, G, B).
    void SetColorMap(const uint8_t* rgb, int count);

    // ---- loading ----
    // Open while a reader fills the record from a file: the load front opens
    // one around every load, the JPEG reader around its own work (so a
    // direct call is covered too); scopes nest. Inside one the setters record
    // what the file said: they set no changed flag, and the resolution
    // setters note the dpi the load leaves (the front's default of 300
    // included) as the resolution as read. Outside one, a setter is a change
    // made by the program. Code that fills a record of its own from a file
    // (the EXIF block reader's temporary record) opens one on that record.
    class TLoadScope {
    public:
        explicit TLoadScope(TIOParamsVals& record) : record_(record) { ++record_.loadDepth_; }
        ~TLoadScope() { --record_.loadDepth_; }
        TLoadScope(const TLoadScope&) = delete;
        TLoadScope& operator=(const TLoadScope&) = delete;

    private:
        TIOParamsVals& record_;
    };
    bool Loading() const { return loadDepth_ > 0; }

    // ---- changes made after the load ----
    // True once a setter of the EXIF group ran outside a load: the filtered
    // setters, SetExifField, SetExifTagPresent, FreeExifThumbnail,
    // SetOrientation and the resolution setters (SetDpiX, SetDpiY,
    // SetXResolution, SetYResolution). Cleared by ClearExif, so by every load
    // and reset; Assign and CopyExifGroup copy it. While it is false the
    // loaded EXIF block may go back byte for byte.
    bool ExifChanged() const { return exifChanged_; }
    // True when the resolution is no longer the one the load left: a
    // resolution setter ran outside a load, or dpiX / dpiY were written
    // directly since. Cleared with resolutionAsRead by ClearMetadata and
    // ResetToDefaults; Assign copies it. While it is false the writers put
    // every block of resolutionAsRead back as read.
    bool ResolutionChanged() const;

    // A field of the EXIF group without a setter of its own, for callers
    // that change it after a load (a direct write is not seen as a change
    // and would be lost to a block kept byte for byte).
    template <class T, class V>
    void SetExifField(T TIOExifParams::*field, V&& value) {
        exif.*field = std::forward<V>(value);
        NoteExifChange();
    }

    // ---- mirrored setters ----
    void SetImageIndex(int32_t v);
    void SetImageCount(int32_t v);
    void SetGetThumbnail(bool v);
    void SetOrientation(int32_t v);
    // Also sets xResolution / yResolution to v and the attached view's
    // display resolution.
    void SetDpiX(int32_t v);
    void SetDpiY(int32_t v);
    // dpiX / dpiY := x truncated toward zero, xResolution / yResolution := x.
    void SetXResolution(double x);
    void SetYResolution(double y);

    // ---- colour profiles (created on first call) ----
    TIEICC* GetInputProfile();
    TIEICC* GetOutputProfile();
    TIEICC* GetDefaultInputProfile();
    void FreeInputProfile();
    void FreeOutputProfile();
    void FreeDefaultInputProfile();

    // ---- XMP ----
    // Stores the packet and parses it into dictionary["XMP"]. A packet that
    // is not well-formed XML leaves the key as it was; an empty packet
    // removes it. Never fails.
    void SetXmpPacket(const std::string& packet);

    // ---- EXIF thumbnail ----
    // The thumbnail bitmap, created empty when missing (for readers: a
    // change through the pointer is not seen as a change).
    TIEBitmap* EnsureExifThumbnail();
    void FreeExifThumbnail();

    // ---- EXIF present-tag list ----
    bool IsExifTagPresent(int32_t tag) const;
    void SetExifTagPresent(int32_t tag, bool present);

    // ---- filtered EXIF setters: one per S row of TIO_EXIF_FIELDS ----
#define TIO_DECLARE_SETTER(type, name, absent, directory, tag, setter) void setter(type v);
    TIO_EXIF_FIELDS(TIO_EXIF_SKIP, TIO_DECLARE_SETTER)
#undef TIO_DECLARE_SETTER

    // Copies the EXIF group (present tags, text, numeric, GPS fields, maker
    // note, the raw entries of the EXIF, GPS and interoperability lists,
    // the EXIF block's resolution as read, ExifChanged; the thumbnail
    // when withThumbnail) from source into target. The resolution goes
    // through the setters, so outside a load the target's ResolutionChanged
    // becomes true (Assign then copies the source's).
    static void CopyExifGroup(const TIOParamsVals& source, TIOParamsVals& target, bool withThumbnail);

    // =================== common fields ===================
    TImageIO* const owner;
    TIEDictionary dictionary;  // 5003 buckets; parsed XMP under "XMP"
    int32_t bitsPerSample = 8;
    std::string fileName;  // UTF-8 bytes
    int32_t samplesPerPixel = 3;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpiX = 0;  // write through SetDpiX / SetXResolution
    int32_t dpiY = 0;
    // Each resolution block of the loaded file as stored (the header there
    // says who fills and who reads which block). Filled by readers only.
    TIOResolutionAsRead resolutionAsRead;
    int32_t fileType = 0;
    int32_t imageIndex = 0;  // write through SetImageIndex
    int32_t imageCount = 0;  // write through SetImageCount
    bool getThumbnail = false;  // write through SetGetThumbnail
    // Size as stored in the file, before load-time scaling (the "stored"
    // size of the TIFF reader).
    int32_t originalWidth = 0;
    int32_t originalHeight = 0;

    // ---- the groups ----
    TIOTiffParams tiff;
    TIOJpegParams jpeg;
    TIOOtherFormatParams other;
    TIOMetadataParams meta;
    TIOExifParams exif;
    TIOLoadNotes loadNotes;  // not copied by Assign

    // ---- the groups' names for the values stored once ----
    int32_t tiffImageIndex() const { return imageIndex; }
    int32_t gifImageIndex() const { return imageIndex; }
    int32_t icoImageIndex() const { return imageIndex; }
    int32_t dcxImageIndex() const { return imageIndex; }
    int32_t dicomImageIndex() const { return imageIndex; }
    int32_t tiffImageCount() const { return imageCount; }
    int32_t gifImageCount() const { return imageCount; }
    int32_t dcxImageCount() const { return imageCount; }
    int32_t dicomImageCount() const { return imageCount; }
    bool jpegLoadExifThumbnail() const { return getThumbnail; }

    bool nativePixelFormat = false;
    // colorMapCount entries of R, G, B; empty when the image has none.
    std::vector<uint8_t> colorMap;
    int32_t colorMapCount = 0;
    // Colour profiles, null until created (GetInputProfile and the like):
    // the file's embedded profile, the display profile (system sRGB) and the
    // profile assumed for images that carry none.
    std::unique_ptr<TIEICC> inputProfile;
    std::unique_ptr<TIEICC> outputProfile;
    std::unique_ptr<TIEICC> defaultInputProfile;


private:
    // A setter of the EXIF group ran: a change unless a load is filling the record.
    void NoteExifChange();
    // A resolution setter gave an axis its value.
    void NoteResolution(int32_t& loadedDpi, int32_t dpi);
    // Forgets the file's resolution: blocks unknown, nothing changed.
    void ResetResolutionAsRead();
    void SetFiltered(double& field, double v, double absent, int32_t tag);
    void SetFiltered(int32_t& field, int32_t v, int32_t absent, int32_t tag);
    void ResetExifFields();
    // Lists each filtered field's tag as present exactly while it is not absent.
    void MatchFilteredTags();

    int32_t loadDepth_ = 0;  // open TLoadScopes; never copied
    bool exifChanged_ = false;
    bool resolutionChanged_ = false;
    // dpiX and dpiY as the load left them.
    int32_t loadedDpiX_ = 0;
    int32_t loadedDpiY_ = 0;
};
