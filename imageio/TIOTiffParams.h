#pragma once
// The TIFF group of the parameter record: the page read and how a page is
// written. The page's index and the file's page count are the record's own
// (imageIndex, imageCount).
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/TIOJpegParams.h"
#include "imageio/TIOTIFFCodes.h"

struct TIOTiffParams {
    TTIFFCompression tiffCompression = tiffcUncompressed;
    // The SubIFDs entry read (-1: the page itself). An appended page with
    // one goes off page imageIndex as that entry, outside the chain.
    int32_t tiffSubIndex = -1;
    // A page written with this many images hung off it: its SubIFDs tag
    // holds as many entries, each filled when its image is appended.
    int32_t tiffSubIFDCount = 0;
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
    // Written with the EXIF one by SetOrientation; a page may be turned on its own.
    int32_t tiffOrientation = 1;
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
    // A WebP page's first strip or tile was lossless (VP8L) data: its save is
    // lossless too, else lossy at tiffWebpQuality. The file states neither.
    bool tiffWebpLossless = true;
    int32_t tiffWebpQuality = 90;
    // LercParameters (50674) of a LERC page: the codec version and the
    // compression around each blob (0 none, 1 Deflate, 2 Zstandard).
    int32_t tiffLercVersion = 4;
    int32_t tiffLercAdditional = 0;
    int32_t tiffStripCount = 0;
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
};
