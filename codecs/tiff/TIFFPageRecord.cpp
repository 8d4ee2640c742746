/*
 * Copies one TIFF page's directory into the parameter record: metadata blocks, shape and coding
 * settings, text tags, EXIF directories, position, the tags the page stated explicitly, and its
 * palette. Two tables drive most of it. kBlockTags pairs a tag with a callback that takes the
 * tag's raw bytes, and kTextTags pairs a tag with a string field of the TIFF parameters.
 * ReadTIFFMetadataBlocks and StoreTIFFPageFields are separate entry points.
 */
#include "codecs/tiff/TIFFPageRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFExifDirectories.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TIOTIFFCodes.h"
#include "imaging/TIEGlobalSettings.h"
#include "imaging/TIEICC.h"

namespace {

// The tag's data as stored, whatever its type (IPTC comes as LONGs, for
// one); empty when absent or when it cannot lie in the stream.
std::vector<uint8_t> RawTagData(TIETIFFIFDReader& ifd, int entry) {
    std::vector<uint8_t> out;
    // Clearing on failure means callers get either the whole data or nothing, never part of it.
    if (!ifd.GetEntryData(entry, out)) out.clear();
    return out;
}

struct TBlockTag {
    // The tag is a function so that a number chosen at run time, the global annotation tag, can
    // sit in the same table as the fixed tags.
    uint16_t (*tag)();
    bool bytesOnly;  // taken only when stored as BYTE or UNDEFINED
    void (*store)(TIOParamsVals&, std::vector<uint8_t>&&);
};

// Each store takes ownership of the bytes. Empty data never reaches a store, because
// ReadTIFFMetadataBlocks skips it.
const TBlockTag kBlockTags[] = {
    {[] { return IENum(TTIFFTag::iptc); }, false,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) { p.meta.iptcRecords.LoadFromBlock(b.data(), static_cast<int>(b.size())); }},
    {[] { return IENum(TTIFFTag::xmp); }, true,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) { p.SetXmpPacket(std::string(b.begin(), b.end())); }},
    {[] { return IENum(TTIFFTag::photoshop); }, false,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) { p.tiff.tiffPhotoshopData = std::move(b); }},
    {[] { return IENum(TTIFFTag::imageSourceData); }, false,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) { p.tiff.tiffImageSourceData = std::move(b); }},
    {[] { return IENum(TTIFFTag::imagingAnnotations); }, false,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) {
         p.meta.imagingAnnotations = std::make_unique<std::vector<uint8_t>>(std::move(b));
     }},
    {[] { return static_cast<uint16_t>(IEGlobalSettings().annotationTag); }, false,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) { p.meta.annotationBlock.SetBytes(b.data(), static_cast<int>(b.size())); }},
    {[] { return IENum(TTIFFTag::iccProfile); }, false,
     [](TIOParamsVals& p, std::vector<uint8_t>&& b) { p.GetInputProfile()->LoadFromBuffer(b.data(), b.size()); }},
};

struct TTextTag {
    TTIFFTag tag;
    std::string TIOTiffParams::*field;
};

constexpr TTextTag kTextTags[] = {
    {TTIFFTag::documentName, &TIOTiffParams::tiffDocumentName},
    {TTIFFTag::imageDescription, &TIOTiffParams::tiffImageDescription},
    {TTIFFTag::pageName, &TIOTiffParams::tiffPageName},
};

// Tags a page may hold at their default value; the record notes which it held.
constexpr TTIFFTag kStatedTags[] = {TTIFFTag::orientation,  TTIFFTag::fillOrder, TTIFFTag::planarConfiguration,
                                    TTIFFTag::sampleFormat, TTIFFTag::xPosition, TTIFFTag::yPosition};

// Clamp32 saturates rather than wraps; a 5,000,000,000-pixel width becomes INT32_MAX. Finite turns
// a NaN or infinite rational into 0.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
double Finite(double v) { return std::isfinite(v) ? v : 0; }

// A page without a resolution has the program's default one.
void DefaultResolution(TIETIFFIFDReader& ifd, TIOParamsVals& params) {
    if (ifd.FindTag(TTIFFTag::xResolution) < 0) params.SetXResolution(IEGlobalSettings().defaultDpiX);
    if (ifd.FindTag(TTIFFTag::yResolution) < 0) params.SetYResolution(IEGlobalSettings().defaultDpiY);
}

void StorePalette(const TTIFFImageValues& v, TIOParamsVals& params) {
    params.FreeColorMap();
    // Entries come as triples, and each one is reversed into the record's order: stored bytes 10,
    // 20, 30 become 30, 20, 10. A trailing partial triple is ignored, and the earlier FreeColorMap
    // means a page without a map leaves none.
    const size_t count = v.colorMap.size() / 3;
    if (count == 0) return;
    std::vector<uint8_t> rgb(3 * count);
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = v.colorMap[3 * i + 2];
        rgb[3 * i + 1] = v.colorMap[3 * i + 1];
        rgb[3 * i + 2] = v.colorMap[3 * i];
    }
    params.SetColorMap(rgb.data(), static_cast<int>(count));
}

// Strips or tiles as the page has them; a single tile read is a page of its
// own, laid out by the writer.
void StoreLayout(const TTIFFImageValues& v, TIOParamsVals& params) {
    // A page read as a single tile (tileIndex set) counts as untiled, so both tile sizes and
    // RowsPerStrip are stored as 0.
    const bool tiled = v.Tiled() && v.tileIndex < 0;
    params.tiff.tiffTileWidth = tiled ? Clamp32(v.tileWidth) : 0;
    params.tiff.tiffTileLength = tiled ? Clamp32(v.tileLength) : 0;
    if (tiled || v.tileIndex >= 0)
        params.tiff.tiffRowsPerStrip = 0;
    else
        params.tiff.tiffRowsPerStrip = v.rowsPerStrip >= v.height ? TIOTiffParams::kTIFFOneStrip : Clamp32(v.rowsPerStrip);
}

// A JPEG page is written back in the colour space it was stored in: its
// ink stays ink, its RGB stays RGB.
void StoreJpegColorSpace(const TTIFFImageValues& v, TIOParamsVals& params) {
    // The tables are reset for every page, JPEG or not, before the compression check.
    params.tiff.tiffJpegTables = {};  // the decode fills them
    if (params.tiff.tiffCompression != tiffcJPEG && params.tiff.tiffCompression != tiffcOldJPEG) return;
    switch (v.photometric) {
        case TTIFFPhotometricCode::whiteIsZero:
        case TTIFFPhotometricCode::blackIsZero: params.tiff.tiffJpegColorSpace = jcGray; break;
        case TTIFFPhotometricCode::rgb: params.tiff.tiffJpegColorSpace = jcRgb; break;
        case TTIFFPhotometricCode::separated: params.tiff.tiffJpegColorSpace = jcCmyk; break;
        case TTIFFPhotometricCode::yCbCr: params.tiff.tiffJpegColorSpace = jcYCbCr; break;
        // Other photometric values leave the colour space the record already held.
        default: break;
    }
}

}  // namespace

void ReadTIFFMetadataBlocks(TIETIFFIFDReader& ifd, TIOParamsVals& params) {
    for (const TBlockTag& b : kBlockTags) {
        const uint16_t tag = b.tag();
        const int at = ifd.FindTag(tag);
        if (at < 0) continue;
        const uint16_t type = ifd.EntryAt(at).type;
        // XMP stored with any other type is skipped entirely, while the other blocks take the raw
        // bytes of any type.
        if (b.bytesOnly && type != ttBYTE && type != ttUNDEFINED) continue;
        std::vector<uint8_t> data = RawTagData(ifd, at);
        if (!data.empty()) b.store(params, std::move(data));
    }
}

// The order matters here: compression is set before StoreJpegColorSpace, which tests it;
// ImageDescription is read before the EXIF copy of it; and the EXIF directories come before the
// resolution default.
void StoreTIFFPageFields(TIETIFFIFDReader& ifd, const TTIFFImageValues& v, int imageCount, TIOParamsVals& params) {
    params.bitsPerSample = v.bitsPerSample;
    params.samplesPerPixel = v.samplesPerPixel;
    params.width = params.originalWidth = Clamp32(v.width);
    params.height = params.originalHeight = Clamp32(v.height);
    params.tiff.tiffBigTiff = ifd.bigTiff;
    params.tiff.tiffLittleEndian = ifd.littleEndian;
    params.SetImageCount(imageCount);
    params.SetOrientation(v.orientation);
    params.tiff.tiffCompression = IETIFFCompressionFromCode(v.compression, v.t4Options);
    // An unknown photometric code keeps the record's previous value.
    if (const auto photometric = IETIFFPhotometricFromCode(v.photometric)) params.tiff.tiffPhotometric = *photometric;
    StoreJpegColorSpace(v, params);
    params.tiff.tiffPlanarConfig = Clamp32(ifd.GetInteger(TTIFFTag::planarConfiguration, 1));
    for (const TTextTag& t : kTextTags) params.tiff.*t.field = ifd.GetString(t.tag, true);
    if (ifd.FindTag(TTIFFTag::pageNumber) >= 0) {
        // PageNumber's two values are the page index and the page count; a missing value reads as
        // the default -1.
        params.tiff.tiffPageNumber = Clamp32(ifd.GetInteger(TTIFFTag::pageNumber, -1, 0));
        params.tiff.tiffPageCount = Clamp32(ifd.GetInteger(TTIFFTag::pageNumber, -1, 1));
    } else {
        params.tiff.tiffPageNumber = params.tiff.tiffPageCount = -1;
    }
    params.tiff.tiffFillOrder = v.fillOrder;
    params.tiff.tiffNewSubfileType = Clamp32(ifd.GetInteger(TTIFFTag::newSubfileType, 0));
    params.tiff.tiffPredictor = v.predictor;
    params.tiff.tiffLercVersion = v.lercVersion;
    params.tiff.tiffLercAdditional = v.lercAdditional;
    params.tiff.tiffSampleFormat = v.sampleFormat;
    StoreLayout(v, params);
    params.tiff.tiffExtraSamples = v.PageExtraSamples();

    // The page's directory is the EXIF block's first directory: the same
    // fields, the resolution as stored, the sub-directories.
    ReadExifDirectories(ifd, params);
    ReadImageDirectoryRawTags(ifd, params);
    // This is set after the EXIF read, so the page's ImageDescription is the one the EXIF field
    // keeps.
    params.exif.exifImageDescription = params.tiff.tiffImageDescription;
    // This comes after the EXIF directories, so only a resolution tag the page lacks gets the
    // default.
    DefaultResolution(ifd, params);
    // In the page's own unit, written back in it.
    params.tiff.tiffXPosition = Finite(ifd.GetRational(TTIFFTag::xPosition, 0, 0));
    params.tiff.tiffYPosition = Finite(ifd.GetRational(TTIFFTag::yPosition, 0, 0));
    // The list is cleared first, so a reused record lists only this page's tags, in kStatedTags
    // order.
    params.tiff.tiffStatedTags.clear();
    for (TTIFFTag t : kStatedTags)
        if (ifd.FindTag(t) >= 0) params.tiff.tiffStatedTags.push_back(IENum(t));
    StorePalette(v, params);
}
