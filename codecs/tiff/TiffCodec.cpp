#include "codecs/tiff/TiffCodec.h"

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFChainInfo.h"
#include "codecs/tiff/TIFFDetect.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFImageValues.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIECodecOptions.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEGlobalSettings.h"
#include "platform/fs/TStream.h"

namespace {

TLoadResult ReadTiffRow(TStream& in, TIEBitmap& bitmap, TIOParamsVals& params, const TIEReadRequest& request,
                        const TLoadOptions& options, TProgressRec& progress) {
    // Reached through the codecs' table, where the tests put their stand-ins.
    const auto read = IECodecEntryPoints().readTIFF;
    if (!read) return TLoadResult::Failed("this program has no TIFF reader");
    TTIFFReadOptions o;
    o.relativeToPosition = request.relativeToPosition;
    o.mask = request.mask;
    o.parametersOnly = request.parametersOnly;
    o.load = options;
    int pages = 0;
    return read(bitmap, in, pages, o, progress, params);
}

void WriteTiffRow(TStream& out, TIEBitmap* bitmap, TIOParamsVals& params, const TIEWriteRequest& request,
                  TProgressRec& progress) {
    const auto write = IECodecEntryPoints().writeTIFF;
    if (!write) {
        progress.Abort();
        return;
    }
    // The writer takes every pixel format it supports as it is.
    TTIFFWriteOptions options;
    options.append = request.append;
    options.chainEnd = request.chainEnd;
    write(out, bitmap, options, progress, params);
}

// A TIFF (not a camera raw in its clothing), or an HD Photo, whose container
// looks alike.
int32_t DetectTiff(TStream& stream) {
    if (IsHDPhotoStream(stream)) return ioHDP;
    if (IsTIFFStream(stream) && !IsTIFFRawStream(stream)) return ioTIFF;
    return ioUnknown;
}

// The chain, walked once with a look into every directory, then the page's
// own directory for its size and layout.
bool DescribeTiff(TStream& stream, int page, TIECodecDescription& out) {
    TTIFFChainInfo chain;
    if (!ReadTIFFChainInfo(stream, chain)) return false;
    out.pages = chain.pages;
    out.pageOffsets = chain.offsets;
    out.damaged = chain.damaged;
    out.tooManyPages = chain.tooManyPages;
    out.reducedImages = chain.reducedImages;
    out.subIFDs = chain.subIFDs;
    out.masks = chain.masks;
    out.levels = chain.levels;
    stream.SetPosition(0);
    TIETIFFHeaderInfo header;
    TIETIFFIFDReader ifd;
    TTIFFImageValues v;
    int count = 0;
    if (!ReadTIFFHeader(stream, nullptr, header)) return false;
    ifd.SetHeader(header);
    ifd.stream = &stream;
    if (!ifd.ReadIFD(page, header.firstIFD, count) || !FetchTIFFImageValues(ifd, -1, v)) return true;
    out.width = v.width;
    out.height = v.height;
    out.bitsPerSample = v.bitsPerSample;
    out.samplesPerPixel = v.samplesPerPixel;
    const uint64_t w = static_cast<uint64_t>(v.width), h = static_cast<uint64_t>(v.height);
    out.decodedBytes = w > (1u << 31) || h > (1u << 31)
                           ? INT64_MAX
                           : static_cast<int64_t>((w * static_cast<uint64_t>(v.samplesPerPixel) *
                                                       static_cast<uint64_t>(v.bitsPerSample) +
                                                   7) /
                                                  8 * h);
    out.tiled = v.Tiled();
    out.blocks = static_cast<int64_t>(v.Tiled() ? v.tileOffsets.size() : v.stripOffsets.size());
    out.rowsPerStrip = v.Tiled() ? 0 : v.rowsPerStrip;
    out.tileWidth = v.Tiled() ? v.tileWidth : 0;
    out.tileLength = v.Tiled() ? v.tileLength : 0;
    return true;
}

}  // namespace

namespace {

bool IsGrayPhotometric(TTIFFPhotometric p) { return p == tiffpWhiteIsZero || p == tiffpBlackIsZero; }

// The bitmap's alpha channel holds one 8-bit extra sample beside gray,
// palette, RGB or CMYK colours, and only a lossless save writes it back;
// a second extra sample has nowhere to go.
bool ExtraSamplesHeld(const TIOParamsVals& p, TIEPixelFormat format, bool hasAlpha) {
    if (p.tiff.tiffExtraSamples.empty()) return true;
    if (p.tiff.tiffExtraSamples.size() > 1 || p.bitsPerSample != 8 || !hasAlpha) return false;
    if (p.tiff.tiffCompression == tiffcJPEG || p.tiff.tiffCompression == tiffcOldJPEG) return false;
    return format == ie8g || format == ie8p || format == ie24RGB || format == ieCMYK;
}

}  // namespace

// Anything else (16-bit CMYK or Lab, 16 bits with alpha, 12 or 32-bit
// samples) would be written back reduced, and signed or floating-point
// samples changed in meaning.
bool TIFFPageHeldExactly(const TIOParamsVals& p, TIEPixelFormat format, bool hasAlpha) {
    // Signed samples load shifted to unsigned and would go back so, their
    // SampleFormat lost.
    if (p.tiff.tiffSampleFormat != 1) return false;
    if (!ExtraSamplesHeld(p, format, hasAlpha)) return false;
    if (p.bitsPerSample <= 8) return true;
    if (p.bitsPerSample != 16) return false;
    if (IsGrayPhotometric(p.tiff.tiffPhotometric)) return p.samplesPerPixel == 1 && format == ie16gray;
    return p.tiff.tiffPhotometric == tiffpRGB && p.samplesPerPixel == 3 && format == ieRGB48;
}

bool SaveTIFFFrame(TStream& out, const TIESampleFrame& frame, TIOParamsVals& params, bool append,
                   TTIFFChainEnd* chainEnd) {
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TTIFFWriteOptions options;
    options.append = append;
    options.chainEnd = chainEnd;
    return WriteTIFFFrame(out, frame, options, progress, params) > 0 && !aborting;
}

void RegisterTiffCodecRow() {
    TIECodecRow row;
    row.fileType = ioTIFF;
    row.saveExtensions = ".tif .tiff .fax .g3f .g3n";
    row.blockMagic = "TIFF";
    row.loadBuffer = 8192;
    row.loadBufferRelative = false;
    row.streamProbesBlock = false;
    row.loadOpensInFinally = false;
    row.saveOpensInFinally = true;
    row.detect = DetectTiff;
    row.describe = DescribeTiff;
    row.read = ReadTiffRow;
    row.write = WriteTiffRow;
    row.losslessBorder = true;  // its JPEG pages, through the block hooks
    IERegisterCodecRow(row);
}
