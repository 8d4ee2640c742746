/*
 * Tells whether a WebP block in the stream is lossless by walking its RIFF chunk headers, and
 * decodes or codes single WebP blocks through libwebp for the whole-strip reader and writer. The
 * reader decodes incrementally into a buffer it owns, so a cut stream still gives the rows libwebp
 * finished, and it reports how far it got. The writer imports interleaved RGB or RGBA rows into a
 * picture and collects the coded bytes in memory.
 */
#include "codecs/tiff/TIFFWebp.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>

#include "platform/fs/TStream.h"

namespace {

// The top byte is widened before its shift, so a byte of 128 or more does not shift into the sign
// bit of int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// libwebp's largest side.
constexpr int64_t kMostSide = 16383;

}  // namespace

bool TIFFWebpBlockLossless(TStream& stream, uint64_t offset, uint64_t count) {
    uint8_t head[12];
    // Fewer than 20 bytes cannot hold the 12-byte RIFF header and one 8-byte chunk header.
    if (count < 20 || stream.Seek(static_cast<int64_t>(offset), soBeginning) != static_cast<int64_t>(offset) ||
        stream.Read(head, 12) != 12)
        return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return false;
    // The image data is the first VP8 or VP8L chunk, after any extended
    // header, profile or alpha chunk.
    uint64_t at = 12;
    // Each chunk header is 8 bytes: a four-character tag, then its payload size, little-endian.
    while (at + 8 <= count) {
        uint8_t chunk[8];
        const auto where = static_cast<int64_t>(offset + at);
        if (stream.Seek(where, soBeginning) != where || stream.Read(chunk, 8) != 8) return false;
        if (std::memcmp(chunk, "VP8L", 4) == 0) return true;
        if (std::memcmp(chunk, "VP8 ", 4) == 0) return false;
        // Payloads are padded to even length: a chunk of size 5 moves `at` by 8 + 6 = 14.
        at += 8 + (uint64_t{Le32(chunk + 4)} + 1) / 2 * 2;
    }
    return false;
}

TIEWebpStripReader::TIEWebpStripReader(const uint8_t* input, int64_t count, int64_t pixels, int samples, int rows)
    : TIEWholeStripReader(input, count, pixels * samples, rows), pixels_(pixels), samples_(samples), rows_(rows) {}

TStripResult TIEWebpStripReader::Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) {
    out.clear();
    if (samples_ != 3 && samples_ != 4) return StripUnusable(kStripUnsupported);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return StripUnusable(kStripBadParameters);
    const size_t size = static_cast<size_t>(count);
    if (WebPGetFeatures(input, size, &config.input) != VP8_STATUS_OK) return StripUnusable(kStripBadCode);
    // An image of another size than the block's is bad data, never cropped or padded.
    if (config.input.width != pixels_ || config.input.height != rows_) return StripUnusable(kStripBadCode);
    // Zero-filled before decoding, so bytes of rows that never decode read as zero until the
    // resize below.
    out.assign(static_cast<size_t>(wanted), 0);
    config.output.colorspace = samples_ == 4 ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into out's buffer, one row of pixels_ * samples_ bytes per stride.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data();
    config.output.u.RGBA.stride = static_cast<int>(pixels_ * samples_);
    config.output.u.RGBA.size = out.size();
    // The incremental decoder keeps the rows finished before a cut; a stream that ends early
    // leaves it suspended rather than failed.
    WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
    if (!idec) return StripUnusable(kStripNoMemory);
    const VP8StatusCode rc = WebPIUpdate(idec, input, size);
    int lastY = 0;
    // lastY is the number of rows decoded so far; when it cannot be read, none count.
    if (!WebPIDecGetRGB(idec, &lastY, nullptr, nullptr, nullptr)) lastY = 0;
    WebPIDelete(idec);
    WebPFreeDecBuffer(&config.output);
    // A 100-pixel RGB block whose data stops after 40 rows keeps 40 * 100 * 3 = 12000 bytes.
    const int64_t produced = int64_t{std::clamp(lastY, 0, rows_)} * pixels_ * samples_;
    out.resize(static_cast<size_t>(produced));
    if (rc == VP8_STATUS_OK && produced == wanted) return StripWhole(produced);
    const char* reason = rc == VP8_STATUS_SUSPENDED || rc == VP8_STATUS_NOT_ENOUGH_DATA ? kStripEndedEarly
                         : rc == VP8_STATUS_OUT_OF_MEMORY                                ? kStripNoMemory
                                                                                         : kStripBadCode;
    // A decoder that reported OK but gave fewer bytes than wanted still counts as ended early; the
    // first argument tells whether any byte came.
    return StripFault(produced > 0, produced, rc == VP8_STATUS_OK ? kStripEndedEarly : reason);
}

TIEWebpStripWriter::TIEWebpStripWriter(TStream& out, int pixels, int samples, bool lossless, int quality, bool& aborting)
    : TIEWholeStripWriter(out, aborting), pixels_(pixels), samples_(samples), lossless_(lossless), quality_(quality) {}

bool TIEWebpStripWriter::Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) {
    const int64_t rowBytes = int64_t{pixels_} * samples_;
    if ((samples_ != 3 && samples_ != 4) || rowBytes <= 0 || pixels_ > kMostSide) return false;
    const int64_t rows = static_cast<int64_t>(strip.size()) / rowBytes;
    // Integer division drops a trailing partial row; the row count must fit libwebp's largest side
    // too.
    if (rows <= 0 || rows > kMostSide) return false;
    WebPConfig config;
    if (!WebPConfigInit(&config)) return false;
    config.lossless = lossless_ ? 1 : 0;
    // Out-of-range quality is clamped to libwebp's 0 to 100.
    config.quality = static_cast<float>(std::clamp(quality_, 0, 100));
    // Colours under transparent pixels are the file's, not the coder's to drop.
    config.exact = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return false;
    // Lossless coding works on an ARGB picture, lossy on YUV; the import converts the rows into
    // whichever is set.
    picture.use_argb = lossless_ ? 1 : 0;
    picture.width = pixels_;
    picture.height = static_cast<int>(rows);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int stride = static_cast<int>(rowBytes);
    bool ok = samples_ == 4 ? WebPPictureImportRGBA(&picture, strip.data(), stride)
                            : WebPPictureImportRGB(&picture, strip.data(), stride);
    ok = ok && WebPEncode(&config, &picture);
    // Bytes are copied out only on success; the writer's memory is cleared either way.
    if (ok) coded.assign(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return ok;
}
