#pragma once
// How the front frames and calls each built-in codec (JPEG, TIFF). Every
// difference between their load and save paths is a field of one table row,
// so the front has one path for both and reaches the codecs only through
// their entry points.
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TImageIO;

namespace quillet::detail {

// What a load asks of a decode.
struct TIEDecodeRequest {
    bool parametersOnly = false;
    // The image's offsets count from where the stream stands (no block header was read).
    bool relativeToPosition = true;
    // Receives an alpha mask the codec makes, or null when none is wanted.
    std::unique_ptr<TIEBitmap>* mask = nullptr;
    // A TIFF's page directory offsets, known from one walk of its chain, or null.
    const std::vector<uint64_t>* tiffPageOffsets = nullptr;
};

struct TIEBuiltinFormat {
    int32_t fileType;
    const char* blockMagic;   // tag of the 12-byte block header of stream loads and saves
    int loadBuffer;           // size of the buffered reader loads read through
    bool loadBufferRelative;  // that reader counts from the source's position (else from its start)
    bool streamProbesBlock;   // a stream load takes a block header when present, whatever StreamHeaders says
    bool loadOpensInFinally;  // a file load that cannot open its file still sends the finish notification
    bool saveOpensInFinally;  // likewise for a file save that cannot create its file
    // Decodes one image (or its parameters) into bitmap and record; false
    // when the codec is not bound. Other failures set the abort flag.
    bool (*decode)(TStream& in, TIEBitmap& bitmap, TIOParamsVals& params, const TIEDecodeRequest& request,
                   TProgressRec& progress);
    // Encodes the object's bitmap with its record; failures set its aborting flag.
    void (*encode)(TImageIO& io, TStream& out);
};

// The row of a built-in codec's file type, or null.
const TIEBuiltinFormat* IEBuiltinFormat(int32_t fileType);

}  // namespace quillet::detail
