#include "imageio/TIEBuiltinFormats.h"

#include <string>
#include <vector>

#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/TStream.h"

namespace quillet::detail {
namespace {

bool DecodeJpeg(TStream& in, TIEBitmap& bitmap, TIOParamsVals& params, const TIEDecodeRequest& request,
                TProgressRec& progress) {
    const auto read = IECodecEntryPoints().readJpeg;
    if (!read) return false;
    TJpegReadOptions options;  // the whole-file load
    options.nativePixelFormat = params.nativePixelFormat;
    options.parametersOnly = request.parametersOnly;
    read(in, bitmap, options, progress, params);
    return true;
}

bool DecodeTIFF(TStream& in, TIEBitmap& bitmap, TIOParamsVals& params, const TIEDecodeRequest& request,
                TProgressRec& progress) {
    const auto read = IECodecEntryPoints().readTIFF;
    if (!read) return false;
    TTIFFReadOptions options;
    options.relativeToPosition = request.relativeToPosition;
    options.mask = request.mask;
    options.parametersOnly = request.parametersOnly;
    options.load.pageOffsets = request.tiffPageOffsets;
    options.load.stopOnDamage = params.loadStopOnDamage;  // bridge
    int imageCount = 0;
    const TLoadResult result = read(bitmap, in, imageCount, options, progress, params);
    // bridge: the record and the abort flag tell the front what the result says
    params.loadDamaged = result.status == TLoadStatus::damaged;
    params.loadTooLarge = result.status == TLoadStatus::tooLarge ? result.reason : std::string();
    const bool usable = result.Loaded() || (result.status == TLoadStatus::damaged && !options.load.stopOnDamage);
    if (!usable) progress.Abort();
    return true;
}

// What the loaded file held after its end marker goes back after the new one.
void WriteJpegTrailer(TImageIO& io, TStream& out) {
    const std::vector<uint8_t>& trailer = io.Params().jpegTrailer;
    if (trailer.empty()) return;
    const int64_t size = static_cast<int64_t>(trailer.size());
    int64_t written = 0;
    try {
        written = out.Write(trailer.data(), size);
    } catch (const EStreamError&) {
        written = 0;
    }
    if (written != size) io.SetAborting(true);
}

// The writers take ie24RGB or ie1g; anything else is written as ie24RGB,
// except CMYK samples bound for a CMYK or YCCK file: a detour through RGB
// would change the ink.
void EncodeJpeg(TImageIO& io, TStream& out) {
    TIEBitmap* bitmap = io.Bitmap();
    if (!bitmap) {
        io.SetAborting(true);
        return;
    }
    TIOParamsVals& params = io.Params();
    const bool cmykFile = params.jpegColorSpace == jcCmyk || params.jpegColorSpace == jcYcck;
    const TIEPixelFormat pf = bitmap->PixelFormat();
    if (pf != ie24RGB && pf != ie1g && !(cmykFile && pf == ieCMYK)) bitmap->SetPixelFormat(ie24RGB);
    const TIECodecEntryPoints& codecs = IECodecEntryPoints();
    if (codecs.refreshJpegMarkers) codecs.refreshJpegMarkers(params);
    if (!codecs.writeJpeg) {
        io.SetAborting(true);
        return;
    }
    TProgressRec progress = io.MakeProgressRec();
    codecs.writeJpeg(out, *bitmap, params, progress);
    if (!io.Aborting()) WriteJpegTrailer(io, out);
}

// The TIFF writer takes every pixel format it supports as it is.
void EncodeTIFF(TImageIO& io, TStream& out) {
    const auto write = IECodecEntryPoints().writeTIFF;
    if (!write) {
        io.SetAborting(true);
        return;
    }
    TProgressRec progress = io.MakeProgressRec();
    TTIFFWriteOptions options;
    options.append = io.AppendingTIFFPage();
    options.chainEnd = io.AppendChainEnd();
    write(out, io.Bitmap(), options, progress, io.Params());
}

const TIEBuiltinFormat kFormats[] = {
    {ioJPEG, "JFIF", 65536, true, true, true, false, DecodeJpeg, EncodeJpeg},
    {ioTIFF, "TIFF", 8192, false, false, false, true, DecodeTIFF, EncodeTIFF},
};

}  // namespace

const TIEBuiltinFormat* IEBuiltinFormat(int32_t fileType) {
    for (const TIEBuiltinFormat& f : kFormats)
        if (f.fileType == fileType) return &f;
    return nullptr;
}

}  // namespace quillet::detail
