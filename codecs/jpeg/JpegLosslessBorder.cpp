/*
 * Adds a coloured border to a JPEG by working on its quantised DCT coefficients, so the picture's
 * own blocks are never decoded to pixels. ReadHeader opens a libjpeg decompressor over the stream
 * and rejects unknown colour spaces, oversized pictures and data too short for the header.
 * ReadCoefficients must come next: it sizes a larger per-component frame with FrameLayout, decodes
 * every scan into it and keeps the bytes after the end marker. Write turns the colour into
 * component values, fills the non-picture blocks and redraws the partial edge blocks, then encodes
 * the frame with the source's parameters. TState carries the decompressor, stream and frame
 * between these calls, and Write frees it at the end.
 */
#include "codecs/jpeg/JpegLosslessBorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "codecs/jpeg/JpegBlockDct.h"
#include "codecs/jpeg/JpegBlockFrame.h"
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegRecordMarkers.h"
#include "codecs/jpeg/JpegResolution.h"
#include "codecs/jpeg/JpegScanBound.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "codecs/jpeg/JpegTrailer.h"
#include "imageio/IEColorConvert.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEGlobalSettings.h"

using namespace quillet::detail;

namespace {

// Library calls under the error manager's jump (no destructors in these frames).
bool GuardedCreate(jpeg_decompress_struct* d) { return JpegGuarded(d, [&] { jpeg_create_decompress(d); }); }
bool GuardedCreate(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_create_compress(c); }); }
bool GuardedReadHeader(jpeg_decompress_struct* d) { return JpegGuarded(d, [&] { jpeg_read_header(d, TRUE); }); }
// If the library jumps out, *arrays keeps the value it had before the call, so the caller also
// tests it for null.
bool GuardedReadCoefficients(jpeg_decompress_struct* d, jvirt_barray_ptr** arrays) {
    return JpegGuarded(d, [&] { *arrays = jpeg_read_coefficients(d); });
}
bool GuardedCopyParameters(jpeg_decompress_struct* d, jpeg_compress_struct* c) {
    return JpegGuarded(c, [&] { jpeg_copy_critical_parameters(d, c); });
}
bool GuardedProgression(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_simple_progression(c); }); }
bool GuardedWriteCoefficients(jpeg_compress_struct* c, jvirt_barray_ptr* arrays) {
    return JpegGuarded(c, [&] { jpeg_write_coefficients(c, arrays); });
}
bool GuardedFinish(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_finish_compress(c); }); }

// As the pixel reader judges it: a coefficient some component never got, or
// refinement bits still owed.
bool ProgressionIncomplete(const jpeg_decompress_struct& d) {
    // libjpeg sets a coef_bits entry to -1 until a scan delivers that coefficient, and it holds
    // the last successive-approximation bit position after that. Any nonzero entry therefore means
    // a missing or unfinished coefficient. Baseline files, and files that track no bits, count as
    // complete.
    if (!d.progressive_mode || !d.coef_bits) return false;
    for (int ci = 0; ci < d.num_components; ++ci)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (d.coef_bits[ci][k] != 0) return true;
    return false;
}

bool KnownColourSpace(J_COLOR_SPACE s) {
    return s == JCS_GRAYSCALE || s == JCS_YCbCr || s == JCS_RGB || s == JCS_CMYK || s == JCS_YCCK;
}

// Works for positive divisors only. Example: DivRoundUp(17, 8) = (17 + 7) / 8 = 3.
int DivRoundUp(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// Border blocks: the DC alone. zero: the blocks may hold the padding the
// decoder wrote there (else they are still as allocated, all zero).
void FillBorder(JBLOCKROW blocks, JDIMENSION count, JCOEF dc, bool zero) {
    if (zero) std::memset(blocks, 0, sizeof(JBLOCK) * size_t(count));
    // Index 0 is the DC term. With every AC term at zero, the block decodes to one flat value.
    for (JDIMENSION i = 0; i < count; ++i) blocks[i][0] = dc;
}

}  // namespace

std::vector<double> JpegBorderComponents(TColor color, int jpegColorSpace, bool adobeInverted) {
    color = IEResolveColor(color);
    // The colour packs red in the low byte, then green, then blue.
    const double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    const auto ycc = [](double R, double G, double B) {
        // JFIF full-range YCbCr. The Cb and Cr weights each sum to zero, so any grey (for example
        // 255, 255, 255) gives Cb = Cr = 128.
        return std::vector<double>{0.299 * R + 0.587 * G + 0.114 * B,
                                   -0.168735892 * R - 0.331264108 * G + 0.5 * B + 128,
                                   0.5 * R - 0.418687589 * G - 0.081312411 * B + 128};
    };
    switch (jpegColorSpace) {
        case JCS_GRAYSCALE: return {0.299 * r + 0.587 * g + 0.114 * b};
        case JCS_YCbCr: return ycc(r, g, b);
        case JCS_RGB: return {r, g, b};
        case JCS_CMYK:
        case JCS_YCCK: {
            // The ink the ordinary save would store for this colour.
            const uint8_t bgr[3] = {uint8_t(b), uint8_t(g), uint8_t(r)};
            uint8_t ink[4] = {};
            // One BGR pixel is converted to four ink bytes in the ieclCMYKInverted layout, the
            // same conversion the pixel save uses.
            ConvertColorRow(bgr, ieclBGR, ink, ieclCMYKInverted, 1, nullptr);
            std::vector<double> s(ink, ink + 4);
            if (jpegColorSpace == JCS_YCCK) {
                // The first three ink bytes are flipped back with 255 - v and converted as R, G,
                // B. The fourth byte is kept as ConvertColorRow gave it.
                std::vector<double> y = ycc(255 - s[0], 255 - s[1], 255 - s[2]);
                y.push_back(s[3]);
                return y;
            }
            if (!adobeInverted)
                for (double& v : s) v = 255 - v;
            return s;
        }
        // An unknown colour space yields an empty vector, which fails Write's component-count
        // check.
        default: return {};
    }
}

// State shared from ReadHeader through Write. stream is set only between ReadHeader and a
// successful ReadCoefficients. created guards the destroy call so that a failed
// jpeg_create_decompress is never undone. abort is the flag handed to the source manager.
struct TJpegCoefficientImage::TState {
    jpeg_decompress_struct d{};
    TJpegErrorManager errors;
    TJpegSourceManager source;
    TStream* stream = nullptr;
    int64_t start = 0;
    bool created = false;
    bool abort = false;
    bool read = false;  // every scan is in the frame
    TJpegBorderWidths widths;
    TJpegBlockFrame frame;
    // The bytes that follow the end marker, which a save has to carry over.
    std::vector<uint8_t> trailer;
    ~TState() {
        if (created) jpeg_destroy_decompress(&d);
    }
};

namespace {

// The encoding side of the same pattern. Write holds it in a unique_ptr, so the compressor is
// destroyed while an EIEJpegException unwinds.
struct TJpegCompressor {
    jpeg_compress_struct c{};
    TJpegErrorManager errors;
    TJpegDestinationManager destination;
    bool created = false;
    ~TJpegCompressor() {
        if (created) jpeg_destroy_compress(&c);
    }
};

// A component's frame and the picture's place in it, as libjpeg sizes
// components: blocks = ceil(pixels x factor / (8 x largest factor)).
std::vector<TFrameComponent> FrameLayout(const jpeg_decompress_struct& d, const TJpegBorderWidths& w) {
    // Example, 4:2:0 with an image width of 100, left border 16 and right border 10, so the width
    // is 126. Luma (h = 2): DivRoundUp(252, 16) = 16 blocks, already a multiple of 2; left =
    // 16·2/16 = 2. Chroma (h = 1): DivRoundUp(126, 16) = 8 blocks; left = 1. Rounding up to a
    // multiple of h keeps whole MCUs in each frame.
    const int64_t width = int64_t(d.image_width) + w.left + w.right;
    const int64_t height = int64_t(d.image_height) + w.top + w.bottom;
    std::vector<TFrameComponent> layout;
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& comp = d.comp_info[ci];
        const int h = comp.h_samp_factor, v = comp.v_samp_factor;
        TFrameComponent f;
        // The division is exact only because Fits requires left to be a multiple of the MCU width.
        f.left = JDIMENSION(w.left * h / (DCTSIZE * d.max_h_samp_factor));
        f.top = JDIMENSION(w.top * v / (DCTSIZE * d.max_v_samp_factor));
        f.width = JDIMENSION(DivRoundUp(DivRoundUp(width * h, DCTSIZE * d.max_h_samp_factor), h) * h);
        f.height = JDIMENSION(DivRoundUp(DivRoundUp(height * v, DCTSIZE * d.max_v_samp_factor), v) * v);
        layout.push_back(f);
    }
    return layout;
}

struct TComponentBorder {
    JDIMENSION left = 0, top = 0;     // the picture's first block
    JDIMENSION width = 0, height = 0;  // the picture's blocks
    int keepColumns = DCTSIZE;         // picture samples in its last block column
    int keepRows = DCTSIZE;            // and row
    bool redrawRight = false, redrawBottom = false;
    JCOEF dc = 0;
    double value = 0;
    const UINT16* quant = nullptr;
};

// Example, 4:2:0 with width 100. For chroma, samplesX = DivRoundUp(100, 2) = 50 and 50 % 8 = 2, so
// only 2 of the 8 columns in its last block are picture. For luma, 100 % 8 = 4. An exact multiple
// of 8 leaves keepColumns at 8, and no redraw is needed.
TComponentBorder PlanBorder(const jpeg_decompress_struct& d, int ci, const TJpegBorderWidths& w,
                            const TFrameComponent& place, double value) {
    const jpeg_component_info& comp = d.comp_info[ci];
    TComponentBorder p;
    p.left = place.left;
    p.top = place.top;
    p.width = comp.width_in_blocks;
    p.height = comp.height_in_blocks;
    const int samplesX = DivRoundUp(int64_t(d.image_width) * comp.h_samp_factor, d.max_h_samp_factor);
    const int samplesY = DivRoundUp(int64_t(d.image_height) * comp.v_samp_factor, d.max_v_samp_factor);
    if (samplesX % DCTSIZE) p.keepColumns = samplesX % DCTSIZE;
    if (samplesY % DCTSIZE) p.keepRows = samplesY % DCTSIZE;
    // With no border on that side the padding stays outside the frame.
    p.redrawRight = w.right > 0 && p.keepColumns < DCTSIZE;
    p.redrawBottom = w.bottom > 0 && p.keepRows < DCTSIZE;
    p.quant = comp.quant_table->quantval;
    p.value = value;
    // The flat DC comes from the component's own quantisation table. The same table and value
    // later feed the edge redraws.
    p.dc = JpegFlatDc(value, p.quant);
    return p;
}

// Everything of a component's frame that is not picture becomes border;
// the picture's edge blocks that mix in padding are redrawn.
void DrawBorder(TJpegBlockFrame& frame, int ci, const TComponentBorder& p) {
    // decodedRight and decodedBottom mark how far the decoder wrote into the frame, which can
    // reach past the picture's blocks as padding.
    const JDIMENSION rowBlocks = frame.RowBlocks(ci), right = p.left + p.width;
    const JDIMENSION decodedRight = p.left + frame.DecodedWidth(ci);
    const JDIMENSION decodedBottom = p.top + frame.DecodedHeight(ci);
    for (JDIMENSION y = 0; y < frame.Rows(ci); ++y) {
        JBLOCKROW row = frame.Row(ci, y);
        // Rows above or below the picture are border across their full width. Rows under the
        // picture that the decoder reached are zeroed first, because they may hold padding.
        if (y < p.top || y >= p.top + p.height) {
            FillBorder(row, rowBlocks, p.dc, y >= p.top && y < decodedBottom);
            continue;
        }
        // The decoder never writes left of the picture, so those blocks are still zero and only
        // need their DC.
        FillBorder(row, p.left, p.dc, false);
        FillBorder(row + right, rowBlocks - right, p.dc, false);
        // This overrides the fill above for the blocks the decoder padded: they are zeroed, then
        // given the DC again.
        if (decodedRight > right) FillBorder(row + right, decodedRight - right, p.dc, true);
        const bool lastRow = y == p.top + p.height - 1;
        const int keepRows = lastRow && p.redrawBottom ? p.keepRows : DCTSIZE;
        const int keepColumns = p.redrawRight ? p.keepColumns : DCTSIZE;
        // A full last column and row need no redraw.
        if (keepRows == DCTSIZE && keepColumns == DCTSIZE) continue;
        // The last block for a border on the right; the whole last row for one below.
        const JDIMENSION first = keepRows < DCTSIZE ? p.left : right - 1;
        // Only the last column keeps partial columns. Example: keepColumns 4 with keepRows 8 gives
        // first = right - 1, so one block is redrawn, keeping 4 columns.
        for (JDIMENSION x = first; x < right; ++x)
            JpegRedrawEdgeBlock(row[x], p.quant, x == right - 1 ? keepColumns : DCTSIZE, keepRows, p.value);
    }
}

}  // namespace

TJpegCoefficientImage::TJpegCoefficientImage() = default;
TJpegCoefficientImage::~TJpegCoefficientImage() = default;

void TJpegCoefficientImage::Clear() { s_.reset(); }

int TJpegCoefficientImage::Width() const { return s_ ? static_cast<int>(s_->d.image_width) : 0; }
int TJpegCoefficientImage::Height() const { return s_ ? static_cast<int>(s_->d.image_height) : 0; }
// With no header the MCU falls back to a single 8-pixel block.
int TJpegCoefficientImage::McuWidth() const { return s_ ? DCTSIZE * s_->d.max_h_samp_factor : DCTSIZE; }
int TJpegCoefficientImage::McuHeight() const { return s_ ? DCTSIZE * s_->d.max_v_samp_factor : DCTSIZE; }
const std::vector<uint8_t>& TJpegCoefficientImage::Trailer() const {
    // A static empty vector keeps the returned reference valid when there is no state.
    static const std::vector<uint8_t> none;
    return s_ ? s_->trailer : none;
}
// Example: factors "2x2,1x1,1x1" give "4:2:0". Combinations not in the table, including every
// four-component file, come back as the raw list, such as "1x1,1x1,1x1,1x1".
std::string TJpegCoefficientImage::SamplingText() const {
    if (!s_) return {};
    const jpeg_decompress_struct& d = s_->d;
    if (d.num_components == 1) return "gray";
    std::string text;
    for (int ci = 0; ci < d.num_components; ++ci) {
        if (ci) text += ',';
        text += std::to_string(d.comp_info[ci].h_samp_factor) + 'x' + std::to_string(d.comp_info[ci].v_samp_factor);
    }
    static const struct {
        const char* factors;
        const char* name;
    } names[] = {{"2x2,1x1,1x1", "4:2:0"}, {"2x1,1x1,1x1", "4:2:2"}, {"1x1,1x1,1x1", "4:4:4"},
                 {"4x1,1x1,1x1", "4:1:1"}, {"1x2,1x1,1x1", "4:4:0"}};
    for (const auto& n : names)
        if (text == n.factors) return n.name;
    return text;
}

bool TJpegCoefficientImage::Fits(const TJpegBorderWidths& w) const {
    // Right and bottom widths are free, because FrameLayout rounds the frame up to whole MCUs.
    // Example, 4:2:0: McuWidth is 16, so a left border of 32 fits and one of 24 does not.
    return w.left % McuWidth() == 0 && w.top % McuHeight() == 0;
}

TLoadResult TJpegCoefficientImage::ReadHeader(TStream& stream) {
    // Any earlier state, with its decompressor and frame, is dropped here.
    s_ = std::make_unique<TState>();
    TState& s = *s_;
    s.start = FindJpegStart(stream, true);
    if (s.start < 0) return TLoadResult::Failed("no JPEG start marker");
    stream.SetPosition(s.start);
    s.stream = &stream;
    jpeg_decompress_struct* d = &s.d;
    // The error manager is attached before creation, so a failure inside jpeg_create_decompress
    // also leaves its message.
    d->err = JpegInitErrorManager(s.errors, &s.abort);
    if (!GuardedCreate(d)) return TLoadResult::Failed(s.errors.message);
    s.created = true;
    JpegAttachSource(d, s.source, stream, &s.abort);
    // The abort flag is tested before and after reading the header, since either the source
    // attachment or the read can set it.
    if (s.abort || !GuardedReadHeader(d) || s.abort) return TLoadResult::Failed(s.errors.message);
    if (!KnownColourSpace(d->jpeg_color_space))
        return TLoadResult::Unsupported("a JPEG colour space the lossless border does not take");
    // The cap a decode of this picture would meet.
    const TIEPixelFormat format = d->num_components == 4 ? ieCMYK : ie24RGB;
    const int64_t bytes = IEDecodedImageBytes(d->image_width, d->image_height, format, false);
    if (IEAboveImageCap(bytes)) {
        return TLoadResult::TooLarge(IEImageTooLargeText(d->image_width, d->image_height, bytes));
    }
    try {
        // The bytes still unread equal the stream size minus the stream position, with the bytes
        // buffered in the source manager but not yet consumed added back.
        const int64_t left = stream.Size() - (stream.Position() - JpegSourceUnread(s.source));
        if (JpegDataTooShort(*d, d->image_height, left))
            return TLoadResult::Damaged(0, "the data is too short for the blocks its header declares");
    } catch (const std::exception&) {
        // a stream that cannot tell its size is read as it comes
    }
    // libjpeg's own memory limit is set to the same image cap.
    d->mem->max_memory_to_use = static_cast<long>(IEGlobalSettings().maxImageBytes);
    return TLoadResult::Whole(0);
}

TLoadResult TJpegCoefficientImage::ReadCoefficients(const TJpegBorderWidths& w) {
    if (!s_ || !s_->stream || !Fits(w)) return TLoadResult::Failed("the border does not keep the blocks on their grid");
    TState& s = *s_;
    jpeg_decompress_struct* d = &s.d;
    s.widths = w;
    // The frame holds two bytes a sample, the border included: twice a
    // 4:4:4 picture's decoded size, so it meets the cap on its own.
    const std::vector<TFrameComponent> layout = FrameLayout(*d, w);
    int64_t frameBytes = 0;
    for (const TFrameComponent& f : layout)
        frameBytes += int64_t(f.width) * f.height * int64_t(sizeof(JBLOCK));
    if (IEAboveImageCap(frameBytes)) {
        return TLoadResult::TooLarge("image too large: its DCT blocks with the border need " +
                                     std::to_string(frameBytes) + " bytes, above the cap of " +
                                     std::to_string(IEGlobalSettings().maxImageBytes) + " bytes");
    }
    // This has to precede jpeg_read_coefficients so that the coefficients are decoded into the
    // bordered frame.
    s.frame.AttachDecoder(d, layout);
    jvirt_barray_ptr* arrays = nullptr;
    if (!GuardedReadCoefficients(d, &arrays) || !arrays || !s.frame.FrameArrays())
        return TLoadResult::Failed(s.errors.message[0] ? s.errors.message : "the DCT blocks could not be read");
    if (s.errors.damaged || s.source.insertedEnd || ProgressionIncomplete(*d))
        return TLoadResult::Damaged(0, s.source.insertedEnd ? "damaged data: the data ends before its end marker"
                                                            : "damaged data: " + JpegMessageText(s.errors.pub, s.errors.pub.msg_code));
    try {
        // The end of the consumed data is where the trailer read begins.
        const int64_t end = s.stream->Position() - JpegSourceUnread(s.source);
        s.trailer = ReadJpegTrailer(*s.stream, s.start, end);
    } catch (const std::exception&) {
        return TLoadResult::Failed("what follows the end marker could not be read");  // a save would lose it
    }
    // Clearing the stream makes a second ReadCoefficients fail at its first check. read allows
    // Write to run.
    s.stream = nullptr;
    s.read = true;
    return TLoadResult::Whole(d->image_height);
}

bool TJpegCoefficientImage::Write(TStream& out, TIOParamsVals& params, TColor color) {
    if (!s_ || !s_->read) return false;
    jpeg_decompress_struct* d = &s_->d;
    const TJpegBorderWidths& w = s_->widths;
    // The Adobe marker's presence decides whether CMYK ink counts as stored inverted.
    const std::vector<double> values = JpegBorderComponents(color, d->jpeg_color_space, d->saw_Adobe_marker != 0);
    if (int(values.size()) != d->num_components) return false;
    // The same widths give the same layout the frame was built from.
    const std::vector<TFrameComponent> layout = FrameLayout(*d, w);
    for (int ci = 0; ci < d->num_components; ++ci)
        DrawBorder(s_->frame, ci, PlanBorder(*d, ci, w, layout[size_t(ci)], values[size_t(ci)]));

    bool abort = false;
    auto k = std::make_unique<TJpegCompressor>();
    jpeg_compress_struct* c = &k->c;
    c->err = JpegInitErrorManager(k->errors, &abort);
    // Throws. The unique_ptr k then destroys the compressor during unwinding.
    const auto raise = [&] { throw EIEJpegException(k->errors.message); };
    if (!GuardedCreate(c)) raise();
    k->created = true;
    TJpegBlockFrame::AttachEncoder(c);
    JpegAttachDestination(c, k->destination, out, &abort);
    if (abort) return false;
    // jpeg_copy_critical_parameters applies jpeg_set_defaults, so the restart interval, the
    // Huffman choice and the progression are set again below.
    if (!GuardedCopyParameters(d, c)) raise();
    // The copy carries the old size; the frame is larger.
    c->image_width = d->image_width + JDIMENSION(w.left + w.right);
    c->image_height = d->image_height + JDIMENSION(w.top + w.bottom);
    c->restart_interval = d->restart_interval;
    c->optimize_coding = params.jpeg.jpegOptimalHuffman ? TRUE : FALSE;
    if (d->progressive_mode && !GuardedProgression(c)) raise();
    // The density as the ordinary save chooses it; the Adobe marker as the
    // file had it (it says whether the ink is stored inverted).
    const TJfifHeaderChoice jfif = ChooseJfifHeader(params);
    c->density_unit = jfif.unit;
    c->X_density = jfif.x;
    c->Y_density = jfif.y;
    // The JFIF header is forced on for CMYK first, then turned off whenever the density choice
    // writes none, so the order of these two lines matters.
    if (d->jpeg_color_space == JCS_CMYK) c->write_JFIF_header = TRUE;
    if (!jfif.write) c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = d->saw_Adobe_marker || d->jpeg_color_space == JCS_YCCK;
    if (!GuardedWriteCoefficients(c, s_->frame.FrameArrays())) raise();
    // Written after jpeg_write_coefficients has started the datastream and before finishing, as
    // libjpeg requires of extra markers.
    if (!JpegWriteRecordMarkers(c, params)) raise();
    if (!GuardedFinish(c)) raise();
    // The compressor is destroyed before Clear frees the decompressor state that owns the
    // coefficient arrays it used.
    k.reset();
    Clear();
    // abort reports a short write from the destination manager.
    return !abort;
}
