#pragma once
// One row per codec linked into the program: how the front frames its loads
// and saves, and the codec's own detect, describe, read and write. The
// codecs sit above the front and register their rows at start-up
// (IEInitialize, codecs/IEInitialize.h); the front and everything above the
// codecs reach a codec through its row and nothing else. Until a row is
// registered, loads and saves of its format fail cleanly and its content
// test answers no.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/TLoadResult.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TTIFFChainEnd;

// One image of a TIFF: a page of the main chain, or one of the images its
// SubIFDs tag points at.
struct TIETIFFLevel {
    int page = 0;    // in the main chain
    int sub = -1;    // the page's SubIFDs entry it is, -1 for the page itself
    uint32_t newSubfileType = 0;  // bit 0 reduced resolution, bit 2 transparency mask
    int64_t width = 0, height = 0;
    bool subIFDs = false;  // it points at further images itself
    bool Reduced() const { return (newSubfileType & 1) != 0; }
    bool Mask() const { return (newSubfileType & 4) != 0; }
};

// What a file holds, read from its headers and directories without
// decoding a pixel: what a run, --inspect and the worker count need.
struct TIECodecDescription {
    int32_t fileType = 0;
    int pages = 0;                   // images in the file's main chain (a JPEG: 1)
    std::vector<uint64_t> pageOffsets;  // a TIFF's directory offsets, from the file's start
    bool damaged = false;            // the chain leads outside the file or into a cut directory
    bool tooManyPages = false;       // the chain goes on past what is read
    bool reducedImages = false;      // some image is a reduced-resolution copy
    bool subIFDs = false;            // some page points to further images (SubIFDs)
    bool masks = false;              // some image is a transparency mask
    // A TIFF's every image, each page followed by those its SubIFDs hold.
    std::vector<TIETIFFLevel> levels;
    // The described page (the first unless asked otherwise).
    int64_t width = 0, height = 0;
    int bitsPerSample = 0, samplesPerPixel = 0;
    // Bytes of the bitmap a load of that page would make, about; INT64_MAX
    // for sizes no machine holds.
    int64_t decodedBytes = 0;
    // A TIFF page's layout: strips of rowsPerStrip rows, or tiles.
    bool tiled = false;
    int64_t blocks = 0;  // strips or tiles
    int64_t rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    // A JPEG frame's MCU in pixels and each component's sampling factors.
    int mcuWidth = 0, mcuHeight = 0;
    std::vector<std::pair<int, int>> sampling;
};

// What a load asks of a codec's read besides the load options.
struct TIEReadRequest {
    bool parametersOnly = false;
    // The image's offsets count from where the stream stands (no block header was read).
    bool relativeToPosition = true;
    // Receives an alpha mask the codec makes, or null when none is wanted.
    std::unique_ptr<TIEBitmap>* mask = nullptr;
};

// What a save asks of a codec's write.
struct TIEWriteRequest {
    // Add the image as a page of the file the stream holds (a TIFF), the
    // chain's end carried from one append to the next when given.
    bool append = false;
    TTIFFChainEnd* chainEnd = nullptr;
};

struct TIECodecRow {
    int32_t fileType = 0;
    const char* saveExtensions = "";  // the names a save by extension gives this codec: ".jpg .jpeg"
    // Framing by the front.
    const char* blockMagic = "";     // tag of the 12-byte block header of stream loads and saves
    int loadBuffer = 8192;           // size of the buffered reader loads read through
    bool loadBufferRelative = false;  // that reader counts from the source's position (else from its start)
    bool streamProbesBlock = false;  // a stream load takes a block header when present, whatever StreamHeaders says
    bool loadOpensInFinally = false;  // a file load that cannot open its file still sends the finish notification
    bool saveOpensInFinally = false;  // likewise for a file save that cannot create its file
    // The file type the content at the stream's position shows (this codec's
    // or a kin the codec tells apart, 0 for none); the position is restored.
    int32_t (*detect)(TStream& stream) = nullptr;
    // Fills the description of the file in the stream (from its start) for
    // page `page`; false when its headers cannot be read.
    bool (*describe)(TStream& stream, int page, TIECodecDescription& description) = nullptr;
    // Decodes one image (or its parameters only) into bitmap and record.
    TLoadResult (*read)(TStream& in, TIEBitmap& bitmap, TIOParamsVals& params, const TIEReadRequest& request,
                        const TLoadOptions& options, TProgressRec& progress) = nullptr;
    // Encodes the bitmap with its record at the stream's position; a failure
    // aborts the progress record.
    void (*write)(TStream& out, TIEBitmap* bitmap, TIOParamsVals& params, const TIEWriteRequest& request,
                  TProgressRec& progress) = nullptr;
    // The codec can border a file without decoding its picture (its public
    // header says how).
    bool losslessBorder = false;
};

// Registers the codec's row, replacing the row of the same file type.
void IERegisterCodecRow(const TIECodecRow& row);
// Removes the row of that file type (its loads and saves then fail).
void IEUnregisterCodecRow(int32_t fileType);
// The row of a file type, or null.
const TIECodecRow* IECodecRowFor(int32_t fileType);

// The description of the file in the stream by its codec's row; false when
// no row describes that type or the headers cannot be read.
bool IEDescribeStream(TStream& stream, int32_t fileType, int page, TIECodecDescription& description);
// The same for a file, its type detected by content; false for a file that
// is not a regular file of a described type.
bool IEDescribeFile(const std::string& path, TIECodecDescription& description, int page = 0);
