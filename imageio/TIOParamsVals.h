#pragma once
// The parameter record that travels with an image from load to save: common
// fields, one group per file format, the metadata holders. Readers fill it,
// writers take from it how to write, a view copy duplicates it with Assign.
//
// Values repeated across groups (image index and count, thumbnail flag,
// orientation, resolution) must be written through the mirrored setters so
// that every copy stays equal.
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

#include "imageio/TIEAnnotationBlock.h"
#include "imageio/TIEDictionary.h"
#include "imageio/TIEIPTCInfoList.h"
#include "imageio/TIEMarkerList.h"
#include "imageio/TIOExifFields.h"
#include "imageio/TIORawTags.h"
#include "imageio/TIOResolutionAsRead.h"
#include "imageio/TIOTIFFCodes.h"
#include "imageio/TObject.h"

class TImageIO;
class TIEBitmap;
class TIEICC;

// ---- JPEG group enumerations ----
enum TIOJPEGColorSpace : uint8_t { jcRgb = 0, jcGray = 1, jcYCbCr = 2, jcCmyk = 3, jcYcck = 4 };
enum TIOJPEGDctMethod : uint8_t { jdAccurate = 0, jdFast = 1, jdFloat = 2 };
enum TIOJPEGChromaSubsampling : uint8_t { jsH2V1 = 0, jsH2V2 = 1, jsH1V1 = 2 };

// The quantisation tables and sampling factors a JPEG file was written
// with, for a save that keeps them instead of the quality and subsampling
// settings. No load fills it; whoever wants it sets it before the save.
struct TIOJpegSourceTables {
    int components = 0;  // 0: none; else the file's component count
    TIOJPEGColorSpace space = jcYCbCr;
    bool present[4] = {};
    uint16_t tables[4][64] = {};  // natural order
    uint8_t tableOf[4] = {};      // each component's table
    uint8_t h[4] = {}, v[4] = {};
};
enum TIOJPEGScale : uint8_t { jscAuto = 0, jscFull = 1, jscHalf = 2, jscQuarter = 3, jscEighth = 4 };

// One DICOM element carried from load to save.
struct TIEDicomTag {
    uint16_t group = 0;
    uint16_t element = 0;
    std::string vr;  // value representation, two letters
    std::vector<uint8_t> data;
    bool operator==(const TIEDicomTag&) const = default;
};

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
    void SetExifField(T TIOParamsVals::*field, V&& value) {
        this->*field = std::forward<V>(value);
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

    // =================== TIFF group ===================
    TTIFFCompression tiffCompression = tiffcUncompressed;
    int32_t tiffImageIndex = 0;  // mirrors imageIndex
    int32_t tiffSubIndex = -1;
    int32_t tiffNewSubfileType = 0;
    TTIFFPhotometric tiffPhotometric = tiffpRGB;
    int32_t tiffPlanarConfig = 1;
    // XPosition (286) and YPosition (287) in the page's resolution unit.
    double tiffXPosition = 0;
    double tiffYPosition = 0;
    int32_t tiffTileIndex = -1;
    std::string tiffDocumentName;
    std::string tiffImageDescription;
    std::string tiffPageName;
    int32_t tiffPageNumber = -1;
    int32_t tiffPageCount = -1;
    int32_t tiffOrientation = 1;  // mirrors exifOrientation
    bool tiffAutoOrient = false;
    int32_t tiffJpegQuality = 80;
    TIOJPEGColorSpace tiffJpegColorSpace = jcYCbCr;
    // JPEG output uses the page's own quantisation tables and sampling
    // (tiffJpegTables) instead of tiffJpegQuality and 2x2 sampling, when it
    // has them. A setting, kept from load to load.
    bool tiffJpegKeepTables = false;
    // The quantisation tables and sampling factors of the JPEG page read (its
    // first strip or tile), in the page's colour space; empty for other pages.
    TIOJpegSourceTables tiffJpegTables;
    int32_t tiffDeflateLevel = 1;
    int32_t tiffStripCount = 0;
    int32_t tiffImageCount = 0;  // mirrors imageCount
    int32_t tiffFillOrder = 1;
    bool tiffLittleEndian = true;
    std::vector<uint8_t> tiffPhotoshopData;    // tag 34377
    std::vector<uint8_t> tiffImageSourceData;  // tag 37724
    bool tiffBigTiff = false;
    // Predictor (317) of the page read, 1 none or 2 horizontal differencing:
    // kept so a save does not lose it where it costs nothing.
    int32_t tiffPredictor = 1;
    // SampleFormat (339) of the page read: 1 unsigned, 2 signed, 3 floating
    // point. Only unsigned samples are written, so a run leaves others alone.
    int32_t tiffSampleFormat = 1;
    // The page's layout, kept by a save. RowsPerStrip of a page in strips:
    // 0 lets the writer choose, kTIFFOneStrip keeps one strip however tall
    // the image grows. TileWidth and TileLength of a tiled page, 0 for strips.
    static constexpr int32_t kTIFFOneStrip = INT32_MAX;
    int32_t tiffRowsPerStrip = 0;
    int32_t tiffTileWidth = 0;
    int32_t tiffTileLength = 0;
    // Which of Orientation, FillOrder, PlanarConfiguration, SampleFormat,
    // XPosition and YPosition the page read held: a save writes them back
    // even at their default value.
    std::vector<uint16_t> tiffStatedTags;
    // ExtraSamples (338) of every sample past the colour ones, as the page
    // read has them (0 unspecified, 1 associated alpha, 2 unassociated
    // alpha): the save writes them back so, not as a guess.
    std::vector<uint16_t> tiffExtraSamples;

    // =================== GIF group ===================
    std::string gifVersion = "GIF89a";
    int32_t gifImageIndex = 0;  // mirrors imageIndex
    int32_t gifImageCount = 0;  // mirrors imageCount
    int32_t gifWinWidth = 0;
    int32_t gifWinHeight = 0;
    int32_t gifXPos = 0;
    int32_t gifYPos = 0;
    int32_t gifDelayTime = 0;
    int32_t gifAction = 0;
    bool gifInterlaced = false;
    uint32_t gifBackground = 0;
    bool gifHasTransparency = false;
    uint32_t gifTransparentColor = 0;
    std::vector<std::string> gifComments;

    // =================== JPEG group ===================
    TIOJPEGColorSpace jpegColorSpace = jcYCbCr;
    int32_t jpegQuality = 80;
    TIOJPEGDctMethod jpegDctMethod = jdAccurate;
    TIOJPEGChromaSubsampling jpegChromaSubsampling = jsH2V2;
    bool jpegOptimalHuffman = false;
    int32_t jpegSmoothing = 0;
    bool jpegProgressive = false;
    TIOJPEGScale jpegScale = jscFull;
    TIEMarkerList jpegMarkers;
    TIOJpegSourceTables jpegSourceTables;
    // What the file held after its end-of-image marker (captions of photo
    // agencies, a motion photo's video), less the pictures a multi-picture
    // index points to; written back after the end marker. Per-file metadata.
    std::vector<uint8_t> jpegTrailer;
    int32_t jpegScaleUsed = 1;
    int32_t jpegWarningCount = 0;  // not copied by Assign
    int32_t jpegLastMessage = 0;   // not copied by Assign
    // Set by the last decode when the data ended before the image was
    // complete and the reader patched over the gap (an end marker was made
    // up): the pixels are not the whole file. A run must not write such an
    // image back. Reset by every JPEG decode; not copied by Assign.
    bool loadDamaged = false;
    // Set by the last load when the reader refused the image before
    // allocating it: why (its decoded size is above the process's cap, or its
    // header claims far more than the file's data holds). Empty otherwise;
    // reset by every load; not copied by Assign.
    std::string loadTooLarge;
    // Asked by the caller before a load: stop decoding at the first sign of
    // damage (the warnings of loadDamaged, a strip or tile not whole) rather
    // than deliver what the rest of the data gives. The load then fails with
    // loadDamaged set, having cost no more than the data up to the damage.
    // Off, a load delivers every row it can (a viewer's partial picture).
    // Reset to off by ResetToDefaults; not copied by Assign.
    bool loadStopOnDamage = false;
    bool jpegAutoRotate = false;
    bool jpegLoadExifThumbnail = false;  // mirrors getThumbnail

    // =================== other formats ===================
    // PNG
    bool pngInterlaced = false;
    int32_t pngFilter = 0;
    int32_t pngCompression = 5;
    uint32_t pngBackground = 0;
    std::vector<std::string> pngTextKeys;
    std::vector<std::string> pngTextValues;
    // BMP
    int32_t bmpCompression = 0;
    int32_t bmpVersion = 3;
    // icon and cursor
    int32_t icoImageIndex = 0;  // mirrors imageIndex
    int32_t curHotX = 0;
    int32_t curHotY = 0;
    // PCX and multipage PCX
    int32_t pcxCompression = 1;
    int32_t dcxImageIndex = 0;  // mirrors imageIndex
    int32_t dcxImageCount = 0;  // mirrors imageCount
    // Targa
    bool tgaCompressed = true;
    std::string tgaDescriptor;
    std::string tgaAuthor;
    std::string tgaComments;
    // portable pixmap
    std::vector<std::string> pxmComments;
    // DICOM
    int32_t dicomImageIndex = 0;  // mirrors imageIndex
    int32_t dicomImageCount = 0;  // mirrors imageCount
    std::vector<TIEDicomTag> dicomTags;
    // JPEG 2000
    int32_t j2000ColorSpace = 0;
    double j2000Rate = 1.0;
    // camera raw
    bool rawHalfSize = false;
    bool rawGetExifThumbnail = false;
    // media files (frame selection; the working fields are never copied)
    int32_t mediaFileFrameCount = 0;
    int32_t mediaFileFrameWidth = 0;
    int32_t mediaFileFrameHeight = 0;

    // =================== metadata holders ===================
    TIEIPTCInfoList iptcRecords;
    TIEAnnotationBlock annotationBlock;
    // Imaging (Wang) annotations, tag 32932; null when the image has none.
    std::unique_ptr<std::vector<uint8_t>> imagingAnnotations;
    std::string xmpPacket;  // write through SetXmpPacket
    // Entries nobody interprets, per directory. ClearExif empties the EXIF,
    // GPS and interoperability lists (they belong to the EXIF group);
    // ClearMetadata and the reset empty all four.
    TIORawTags rawTags;
    // The EXIF group's own entries of each directory exactly as stored (odd
    // fractions, text lengths), written in place of the record's values while
    // ExifChanged() is false; the resolution has its own as-read copy.
    // Part of the EXIF group: cleared, copied and carried with it.
    TIORawTags exifFieldsAsRead;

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

    // =================== EXIF group ===================
    bool hasExif = false;
    std::vector<int32_t> exifPresentTags;
    std::unique_ptr<TIEBitmap> exifThumbnail;
    int32_t exifOrientation = 0;  // mirrors tiffOrientation
    double xResolution = 0;  // write through SetXResolution / SetDpiX
    double yResolution = 0;
    // The directory 0, EXIF, interoperability and GPS fields of TIO_EXIF_FIELDS.
#define TIO_DECLARE_FIELD(type, name, absent, ...) type name = IEExifAbsent<type>(absent);
    TIO_EXIF_FIELDS(TIO_DECLARE_FIELD, TIO_DECLARE_FIELD)
#undef TIO_DECLARE_FIELD

    // =================== PostScript and PDF ===================
    int32_t psPaperWidth = 595;   // points
    int32_t psPaperHeight = 842;
    std::string psTitle = "No Title";
    int32_t psCompression = 0;
    int32_t pdfPaperWidth = 595;
    int32_t pdfPaperHeight = 842;
    std::string pdfTitle = "No Title";
    std::string pdfAuthor;
    std::string pdfSubject;
    std::string pdfKeywords;
    std::string pdfCreator;
    std::string pdfProducer;
    int32_t pdfCompression = 0;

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
    void ResetOtherFormats();

    int32_t loadDepth_ = 0;  // open TLoadScopes; never copied
    bool exifChanged_ = false;
    bool resolutionChanged_ = false;
    // dpiX and dpiY as the load left them.
    int32_t loadedDpiX_ = 0;
    int32_t loadedDpiY_ = 0;
};
