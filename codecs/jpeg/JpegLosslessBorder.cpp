#include "codecs/jpeg/JpegLosslessBorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/jpeg/JpegBlockDct.h"
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegRecordMarkers.h"
#include "codecs/jpeg/JpegResolution.h"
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
bool GuardedReadCoefficients(jpeg_decompress_struct* d, jvirt_barray_ptr** arrays) {
    return JpegGuarded(d, [&] { *arrays = jpeg_read_coefficients(d); });
}
bool GuardedCopyParameters(jpeg_decompress_struct* d, jpeg_compress_struct* c) {
    return JpegGuarded(c, [&] { jpeg_copy_critical_parameters(d, c); });
}
bool GuardedProgression(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_simple_progression(c); }); }
bool GuardedRequestArrays(jpeg_compress_struct* c, jvirt_barray_ptr* arrays) {
    return JpegGuarded(c, [&] {
        for (int ci = 0; ci < c->num_components; ++ci) {
            const jpeg_component_info& comp = c->comp_info[ci];
            // Whole iMCUs, as the library's own arrays are.
            const auto roundUp = [](JDIMENSION n, int m) { return (n + m - 1) / m * m; };
            arrays[ci] = c->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, FALSE,
                                                     roundUp(comp.width_in_blocks, comp.h_samp_factor),
                                                     roundUp(comp.height_in_blocks, comp.v_samp_factor),
                                                     static_cast<JDIMENSION>(comp.v_samp_factor));
        }
        c->mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(c));
    });
}
bool GuardedAccess(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION row, boolean writable, JBLOCKARRAY* out) {
    return JpegGuarded(info, [&] { *out = info->mem->access_virt_barray(info, array, row, 1, writable); });
}
bool GuardedWriteCoefficients(jpeg_compress_struct* c, jvirt_barray_ptr* arrays) {
    return JpegGuarded(c, [&] { jpeg_write_coefficients(c, arrays); });
}
bool GuardedFinish(jpeg_compress_struct* c) { return JpegGuarded(c, [&] { jpeg_finish_compress(c); }); }

// As the pixel reader judges it: a coefficient some component never got, or
// refinement bits still owed.
bool ProgressionIncomplete(const jpeg_decompress_struct& d) {
    if (!d.progressive_mode || !d.coef_bits) return false;
    for (int ci = 0; ci < d.num_components; ++ci)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (d.coef_bits[ci][k] != 0) return true;
    return false;
}

bool KnownColourSpace(J_COLOR_SPACE s) {
    return s == JCS_GRAYSCALE || s == JCS_YCbCr || s == JCS_RGB || s == JCS_CMYK || s == JCS_YCCK;
}

int DivRoundUp(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

JCOEF FlatDc(double value, const UINT16* quant) {
    const double dc = std::round(8 * (value - 128) / std::max<UINT16>(quant[0], 1));
    return static_cast<JCOEF>(std::clamp(dc, -2047.0, 2047.0));
}

void FillBorder(JBLOCKROW blocks, int count, JCOEF dc) {
    std::memset(blocks, 0, sizeof(JBLOCK) * size_t(count));
    for (int i = 0; i < count; ++i) blocks[i][0] = dc;
}

// A block of the picture's right or bottom edge whose padding now lies
// inside the frame: decoded, its padding samples set to the border, encoded.
void RedrawEdgeBlock(const JCOEF* source, JCOEF* target, const UINT16* quant, int keepColumns, int keepRows,
                     double value) {
    double samples[DCTSIZE2];
    JpegDecodeBlock(source, quant, samples);
    for (int y = 0; y < DCTSIZE; ++y)
        for (int x = 0; x < DCTSIZE; ++x)
            if (x >= keepColumns || y >= keepRows) samples[y * DCTSIZE + x] = value;
    JpegEncodeBlock(samples, quant, target);
}

}  // namespace

std::vector<double> JpegBorderComponents(TColor color, int jpegColorSpace, bool adobeInverted) {
    color = IEResolveColor(color);
    const double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    const auto ycc = [](double R, double G, double B) {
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
            ConvertColorRow(bgr, ieclBGR, ink, ieclCMYKInverted, 1, nullptr);
            std::vector<double> s(ink, ink + 4);
            if (jpegColorSpace == JCS_YCCK) {
                std::vector<double> y = ycc(255 - s[0], 255 - s[1], 255 - s[2]);
                y.push_back(s[3]);
                return y;
            }
            if (!adobeInverted)
                for (double& v : s) v = 255 - v;
            return s;
        }
        default: return {};
    }
}

struct TJpegCoefficientImage::TState {
    jpeg_decompress_struct d{};
    TJpegErrorManager errors;
    TJpegSourceManager source;
    bool created = false;
    bool abort = false;
    jvirt_barray_ptr* arrays = nullptr;
    std::vector<uint8_t> trailer;
    std::string tooLarge;
    ~TState() {
        if (created) jpeg_destroy_decompress(&d);
    }
};

struct TJpegCompressor {
    jpeg_compress_struct c{};
    TJpegErrorManager errors;
    TJpegDestinationManager destination;
    bool created = false;
    ~TJpegCompressor() {
        if (created) jpeg_destroy_compress(&c);
    }
};

TJpegCoefficientImage::TJpegCoefficientImage() = default;
TJpegCoefficientImage::~TJpegCoefficientImage() = default;

void TJpegCoefficientImage::Clear() { s_.reset(); }

int TJpegCoefficientImage::Width() const { return s_ ? static_cast<int>(s_->d.image_width) : 0; }
int TJpegCoefficientImage::Height() const { return s_ ? static_cast<int>(s_->d.image_height) : 0; }
int TJpegCoefficientImage::McuWidth() const { return s_ ? DCTSIZE * s_->d.max_h_samp_factor : DCTSIZE; }
int TJpegCoefficientImage::McuHeight() const { return s_ ? DCTSIZE * s_->d.max_v_samp_factor : DCTSIZE; }
const std::vector<uint8_t>& TJpegCoefficientImage::Trailer() const {
    static const std::vector<uint8_t> none;
    return s_ ? s_->trailer : none;
}
const std::string& TJpegCoefficientImage::TooLargeText() const {
    static const std::string none;
    return s_ ? s_->tooLarge : none;
}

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
    return w.left % McuWidth() == 0 && w.top % McuHeight() == 0;
}

TJpegCoefficientRead TJpegCoefficientImage::Read(TStream& stream) {
    s_ = std::make_unique<TState>();
    TState& s = *s_;
    const int64_t start = FindJpegStart(stream, true);
    if (start < 0) return TJpegCoefficientRead::failed;
    stream.SetPosition(start);
    jpeg_decompress_struct* d = &s.d;
    d->err = JpegInitErrorManager(s.errors, &s.abort);
    if (!GuardedCreate(d)) return TJpegCoefficientRead::failed;
    s.created = true;
    JpegAttachSource(d, s.source, stream, &s.abort);
    if (s.abort || !GuardedReadHeader(d) || s.abort || !KnownColourSpace(d->jpeg_color_space))
        return TJpegCoefficientRead::failed;
    // The cap a decode of this picture would meet.
    const TIEPixelFormat format = d->num_components == 4 ? ieCMYK : ie24RGB;
    const int64_t bytes = IEDecodedImageBytes(d->image_width, d->image_height, format, false);
    if (IEAboveImageCap(bytes)) {
        s.tooLarge = IEImageTooLargeText(d->image_width, d->image_height, bytes);
        return TJpegCoefficientRead::tooLarge;
    }
    d->mem->max_memory_to_use = static_cast<long>(IEGlobalSettings().maxImageBytes);
    if (!GuardedReadCoefficients(d, &s.arrays) || !s.arrays) return TJpegCoefficientRead::failed;
    if (s.errors.damaged || s.source.insertedEnd || ProgressionIncomplete(*d)) return TJpegCoefficientRead::damaged;
    try {
        const int64_t end = stream.Position() - static_cast<int64_t>(d->src->bytes_in_buffer);
        s.trailer = ReadJpegTrailer(stream, start, end);
    } catch (const std::exception&) {
        return TJpegCoefficientRead::failed;  // a save would lose it
    }
    return TJpegCoefficientRead::loaded;
}

namespace {

struct TComponentPlan {
    int dstWidth = 0, dstHeight = 0;  // destination blocks holding image samples
    int allocWidth = 0, allocHeight = 0;  // whole iMCUs: every block must be defined
    int left = 0, top = 0;            // the picture's first block
    int srcWidth = 0, srcHeight = 0;  // the picture's blocks
    int keepColumns = DCTSIZE;        // samples of the picture in its last block column
    int keepRows = DCTSIZE;           // and row
    bool redrawRight = false, redrawBottom = false;
    JCOEF borderDc = 0;
    double value = 0;
    const UINT16* quant = nullptr;
};

TComponentPlan PlanComponent(const jpeg_decompress_struct& d, const jpeg_compress_struct& c, int ci,
                             const TJpegBorderWidths& w, double value) {
    const jpeg_component_info& src = d.comp_info[ci];
    const jpeg_component_info& dst = c.comp_info[ci];
    TComponentPlan p;
    p.dstWidth = static_cast<int>(dst.width_in_blocks);
    p.dstHeight = static_cast<int>(dst.height_in_blocks);
    p.allocWidth = DivRoundUp(p.dstWidth, dst.h_samp_factor) * dst.h_samp_factor;
    p.allocHeight = DivRoundUp(p.dstHeight, dst.v_samp_factor) * dst.v_samp_factor;
    p.left = w.left * src.h_samp_factor / (DCTSIZE * d.max_h_samp_factor);
    p.top = w.top * src.v_samp_factor / (DCTSIZE * d.max_v_samp_factor);
    p.srcWidth = static_cast<int>(src.width_in_blocks);
    p.srcHeight = static_cast<int>(src.height_in_blocks);
    const int samplesX = DivRoundUp(int64_t(d.image_width) * src.h_samp_factor, d.max_h_samp_factor);
    const int samplesY = DivRoundUp(int64_t(d.image_height) * src.v_samp_factor, d.max_v_samp_factor);
    if (samplesX % DCTSIZE) p.keepColumns = samplesX % DCTSIZE;
    if (samplesY % DCTSIZE) p.keepRows = samplesY % DCTSIZE;
    // With no border on that side the padding stays outside the frame.
    p.redrawRight = w.right > 0 && p.keepColumns < DCTSIZE;
    p.redrawBottom = w.bottom > 0 && p.keepRows < DCTSIZE;
    p.quant = src.quant_table->quantval;
    p.value = value;
    p.borderDc = FlatDc(value, p.quant);
    return p;
}

// One destination block row of a component: border, the picture's blocks
// shifted by the left width, border.
void ComposeRow(const TComponentPlan& p, JBLOCKROW source, JBLOCKROW target, bool lastSourceRow) {
    if (!source) {
        FillBorder(target, p.allocWidth, p.borderDc);
        return;
    }
    FillBorder(target, p.left, p.borderDc);
    std::memcpy(target + p.left, source, sizeof(JBLOCK) * size_t(p.srcWidth));
    const int after = p.left + p.srcWidth;
    if (p.allocWidth > after) FillBorder(target + after, p.allocWidth - after, p.borderDc);
    const int keepRows = lastSourceRow && p.redrawBottom ? p.keepRows : DCTSIZE;
    const int keepColumns = p.redrawRight ? p.keepColumns : DCTSIZE;
    if (keepRows == DCTSIZE && keepColumns == DCTSIZE) return;
    // The last block is redrawn for a border on the right; every block of
    // the last row for one at the bottom.
    const int first = keepRows < DCTSIZE ? 0 : p.srcWidth - 1;
    for (int x = first; x < p.srcWidth; ++x)
        RedrawEdgeBlock(source[x], target[p.left + x], p.quant, x == p.srcWidth - 1 ? keepColumns : DCTSIZE,
                        keepRows, p.value);
}

bool ComposeComponent(jpeg_decompress_struct* d, jvirt_barray_ptr srcArray, jpeg_compress_struct* c,
                      jvirt_barray_ptr dstArray, const TComponentPlan& p) {
    for (int y = 0; y < p.allocHeight; ++y) {
        JBLOCKARRAY target = nullptr, source = nullptr;
        if (!GuardedAccess(reinterpret_cast<j_common_ptr>(c), dstArray, JDIMENSION(y), TRUE, &target)) return false;
        const int sy = y - p.top;
        const bool inPicture = sy >= 0 && sy < p.srcHeight;
        if (inPicture &&
            !GuardedAccess(reinterpret_cast<j_common_ptr>(d), srcArray, JDIMENSION(sy), FALSE, &source))
            return false;
        ComposeRow(p, inPicture ? source[0] : nullptr, target[0], sy == p.srcHeight - 1);
    }
    return true;
}

}  // namespace

bool TJpegCoefficientImage::Write(TStream& out, TIOParamsVals& params, const TJpegBorderWidths& w, TColor color) {
    if (!s_ || !s_->arrays || !Fits(w)) return false;
    jpeg_decompress_struct* d = &s_->d;
    bool abort = false;
    auto k = std::make_unique<TJpegCompressor>();
    jpeg_compress_struct* c = &k->c;
    c->err = JpegInitErrorManager(k->errors, &abort);
    const auto raise = [&] { throw EIEJpegException(k->errors.message); };
    if (!GuardedCreate(c)) raise();
    k->created = true;
    JpegAttachDestination(c, k->destination, out, &abort);
    if (abort) return false;
    if (!GuardedCopyParameters(d, c)) raise();
    // The copy carries the old size; the frame is larger.
    c->image_width = d->image_width + JDIMENSION(w.left + w.right);
    c->image_height = d->image_height + JDIMENSION(w.top + w.bottom);
    c->restart_interval = d->restart_interval;
    c->optimize_coding = params.jpegOptimalHuffman ? TRUE : FALSE;
    if (d->progressive_mode && !GuardedProgression(c)) raise();
    // The density as the ordinary save chooses it; the Adobe marker as the
    // file had it (it says whether the ink is stored inverted).
    const TJfifHeaderChoice jfif = ChooseJfifHeader(params);
    c->density_unit = jfif.unit;
    c->X_density = jfif.x;
    c->Y_density = jfif.y;
    if (d->jpeg_color_space == JCS_CMYK) c->write_JFIF_header = TRUE;
    if (!jfif.write) c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = d->saw_Adobe_marker || d->jpeg_color_space == JCS_YCCK;

    // The library sizes its components only when it starts: the same sums here.
    const int maxH = d->max_h_samp_factor, maxV = d->max_v_samp_factor;
    for (int ci = 0; ci < c->num_components; ++ci) {
        jpeg_component_info& comp = c->comp_info[ci];
        comp.width_in_blocks = JDIMENSION(DivRoundUp(int64_t(c->image_width) * comp.h_samp_factor, DCTSIZE * maxH));
        comp.height_in_blocks = JDIMENSION(DivRoundUp(int64_t(c->image_height) * comp.v_samp_factor, DCTSIZE * maxV));
    }
    std::vector<jvirt_barray_ptr> arrays(size_t(c->num_components));
    if (!GuardedRequestArrays(c, arrays.data())) raise();
    const std::vector<double> values =
        JpegBorderComponents(color, d->jpeg_color_space, d->saw_Adobe_marker != 0);
    if (int(values.size()) != c->num_components) return false;
    for (int ci = 0; ci < c->num_components; ++ci) {
        const TComponentPlan plan = PlanComponent(*d, *c, ci, w, values[size_t(ci)]);
        if (!ComposeComponent(d, s_->arrays[ci], c, arrays[size_t(ci)], plan)) {
            if (k->errors.message[0]) raise();
            throw EIEJpegException(s_->errors.message);
        }
    }
    // The source's blocks are no longer needed; the encoder's are.
    if (!GuardedWriteCoefficients(c, arrays.data())) raise();
    if (!JpegWriteRecordMarkers(c, params)) raise();
    if (!GuardedFinish(c)) raise();
    Clear();
    return !abort;
}
