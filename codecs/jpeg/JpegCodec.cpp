#include "codecs/jpeg/JpegCodec.h"

#include <memory>
#include <vector>

#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegHeaderReader.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/TStream.h"

using namespace quillet::detail;

namespace {

TLoadResult ReadJpegRow(TStream& in, TIEBitmap& bitmap, TIOParamsVals& params, const TIEReadRequest& request,
                        const TLoadOptions& options, TProgressRec& progress) {
    // The JPEG reader is reached through the codecs' table, which the TIFF
    // codec's JPEG pages share.
    const auto read = IECodecEntryPoints().readJpeg;
    if (!read) return TLoadResult::Failed("this program has no JPEG reader");
    TJpegReadOptions o;  // the whole-file load
    o.nativePixelFormat = params.nativePixelFormat;
    o.parametersOnly = request.parametersOnly;
    o.load = options;
    return read(in, bitmap, o, progress, params);
}

// What the loaded file held after its end marker goes back after the new one.
void WriteJpegTrailer(const TIOParamsVals& params, TStream& out, TProgressRec& progress) {
    const std::vector<uint8_t>& trailer = params.jpeg.jpegTrailer;
    if (trailer.empty()) return;
    const int64_t size = static_cast<int64_t>(trailer.size());
    int64_t written = 0;
    try {
        written = out.Write(trailer.data(), size);
    } catch (const EStreamError&) {
        written = 0;
    }
    if (written != size) progress.Abort();
}

// The writer takes ie24RGB or ie1g; anything else is written as ie24RGB,
// except CMYK samples bound for a CMYK or YCCK file: a detour through RGB
// would change the ink.
void WriteJpegRow(TStream& out, TIEBitmap* bitmap, TIOParamsVals& params, const TIEWriteRequest&,
                  TProgressRec& progress) {
    if (!bitmap) {
        progress.Abort();
        return;
    }
    const bool cmykFile = params.jpeg.jpegColorSpace == jcCmyk || params.jpeg.jpegColorSpace == jcYcck;
    const TIEPixelFormat pf = bitmap->PixelFormat();
    if (pf != ie24RGB && pf != ie1g && !(cmykFile && pf == ieCMYK)) bitmap->SetPixelFormat(ie24RGB);
    const TIECodecEntryPoints& codecs = IECodecEntryPoints();
    if (codecs.refreshJpegMarkers) codecs.refreshJpegMarkers(params);
    if (!codecs.writeJpeg) {
        progress.Abort();
        return;
    }
    codecs.writeJpeg(out, *bitmap, params, progress);
    if (!progress.Aborted()) WriteJpegTrailer(params, out, progress);
}

// A start marker within the first 150 bytes.
int32_t DetectJpeg(TStream& stream) { return FindJpegStart(stream, true) >= 0 ? ioJPEG : ioUnknown; }

// The frame header as libjpeg reads it, no scan decoded.
bool DescribeJpeg(TStream& stream, int, TIECodecDescription& out) {
    auto r = std::make_unique<TJpegHeaderReader>();
    if (!r->ReadHeader(stream)) return false;
    const jpeg_decompress_struct* d = &r->d;
    if (d->num_components < 1 || d->num_components > 4) return false;
    out.pages = 1;
    out.width = d->image_width;
    out.height = d->image_height;
    out.bitsPerSample = d->data_precision;
    out.samplesPerPixel = d->num_components;
    // Gray is widened to RGB; four components stay ink.
    out.decodedBytes = out.width * out.height * (d->num_components == 4 ? 4 : 3);
    int maxH = 1, maxV = 1;
    for (int c = 0; c < d->num_components; ++c) {
        const jpeg_component_info& comp = d->comp_info[c];
        out.sampling.emplace_back(comp.h_samp_factor, comp.v_samp_factor);
        maxH = std::max(maxH, comp.h_samp_factor);
        maxV = std::max(maxV, comp.v_samp_factor);
    }
    out.mcuWidth = 8 * maxH;
    out.mcuHeight = 8 * maxV;
    return true;
}

}  // namespace

void RegisterJpegCodecRow() {
    TIECodecRow row;
    row.fileType = ioJPEG;
    row.saveExtensions = ".jpg .jpeg .jpe .jif";
    row.blockMagic = "JFIF";
    row.loadBuffer = 65536;
    row.loadBufferRelative = true;
    row.streamProbesBlock = true;
    row.loadOpensInFinally = true;
    row.saveOpensInFinally = false;
    row.detect = DetectJpeg;
    row.describe = DescribeJpeg;
    row.read = ReadJpegRow;
    row.write = WriteJpegRow;
    row.losslessBorder = true;
    IERegisterCodecRow(row);
}
