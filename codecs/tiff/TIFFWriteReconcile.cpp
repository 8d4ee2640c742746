#include "codecs/tiff/TIFFWriteReconcile.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFPredictor.h"
#include "imageio/TIFFTags.h"
#include "imaging/IEPixelConvert.h"

namespace {

// The reconciliation's working state: the record being changed and the
// bitmap the rows will come from.
struct TReconcile {
    TIOParamsVals& p;
    TIEBitmap* work;
    std::unique_ptr<TIEBitmap>& owned;
    std::unique_ptr<TIEQuantizer>& quantizer;
    bool whiteIsZero;  // the page was WhiteIsZero: a gray page stays so

    TIEPixelFormat Format() const { return work->PixelFormat(); }
    bool Bilevel() const {
        return p.bitsPerSample == 1 && p.samplesPerPixel == 1 &&
               (p.tiff.tiffPhotometric == tiffpWhiteIsZero || p.tiff.tiffPhotometric == tiffpBlackIsZero ||
                p.tiff.tiffPhotometric == tiffpTransPMask);
    }
    // Replaces the working bitmap with a converted copy.
    bool Convert(TIEPixelFormat format) {
        auto copy = std::make_unique<TIEBitmap>(*work);
        copy->SetPixelFormat(format);
        if (copy->PixelFormat() != format) return false;
        owned = std::move(copy);
        work = owned.get();
        return true;
    }
    TTIFFPhotometric GrayPhotometric() const { return whiteIsZero ? tiffpWhiteIsZero : tiffpBlackIsZero; }
    // The page read had an extra sample, which the bitmap's alpha channel holds.
    bool PageAlpha() const { return !p.tiff.tiffExtraSamples.empty() && work->HasAlphaChannel(); }
};

bool KeepsCompressionForColours(TTIFFCompression c) {
    return c == tiffcLZW || c == tiffcPackBits || c == tiffcDeflate || c == tiffcAdobeDeflate || c == tiffcLZMA ||
           c == tiffcZstd || c == tiffcLERC;
}

// JPEG data holds any colour the page's colour space does: a page read as
// JPEG is never made a palette, nor written uncompressed.
bool JpegCompressed(const TIOParamsVals& p) { return p.tiff.tiffCompression == tiffcJPEG || p.tiff.tiffCompression == tiffcOldJPEG; }

// A gray or palette page's extra sample is in the alpha channel: the steps
// below see the one colour sample, the alpha rules add the extra one back.
bool StepColourSamples(TReconcile& r) {
    const bool oneColour = r.p.tiff.tiffPhotometric == tiffpWhiteIsZero || r.p.tiff.tiffPhotometric == tiffpBlackIsZero ||
                           r.p.tiff.tiffPhotometric == tiffpRGBPalette;
    if (oneColour && r.p.samplesPerPixel == 2 && r.PageAlpha()) r.p.samplesPerPixel = 1;
    return true;
}

// Formats no TIFF layout holds as they are go to 24-bit colour first.
bool StepWorkingFormat(TReconcile& r) {
    if (r.Format() == ie32f || r.Format() == ie32RGBX) return r.Convert(ie24RGB);
    return true;
}

// A 1-bit palette page keeps its palette: made bilevel, its two colours
// would come back as black and white.
bool KeepOneBitPalette(TReconcile& r) {
    const bool palette = r.p.tiff.tiffPhotometric == tiffpRGBPalette;
    if ((r.Format() == ie1g && r.p.tiff.tiffPhotometric == tiffpRGB) || (r.Format() == ie24RGB && !palette))
        if (r.p.samplesPerPixel == 1 && r.p.bitsPerSample == 1) r.p.tiff.tiffPhotometric = tiffpBlackIsZero;
    return true;
}

// A one-sample 8-bit record with a colour bitmap: a palette, or RGB with
// the alpha the program added.
bool OneSampleRecordForColours(TReconcile& r) {
    if (JpegCompressed(r.p)) return true;
    if (r.Format() != ie24RGB || r.p.samplesPerPixel > 2 || r.p.bitsPerSample != 8) return true;
    if (!r.work->HasAlphaChannel()) {
        r.p.tiff.tiffPhotometric = tiffpRGBPalette;
        r.p.samplesPerPixel = 1;
    } else if (!r.PageAlpha()) {
        r.p.tiff.tiffPhotometric = tiffpRGB;
        r.p.samplesPerPixel = 4;
        // The alpha sample is written with every compression that carries one.
        if (!KeepsCompressionForColours(r.p.tiff.tiffCompression)) r.p.tiff.tiffCompression = tiffcUncompressed;
    }
    return true;
}

// Exactly two colours: the darker one becomes black, without dithering.
bool TwoColourBilevel(TIEBitmap& src, TIEBitmap& out) {
    if (src.PixelFormat() != ie24RGB) return false;
    const int w = src.Width(), h = src.Height();
    uint32_t colours[2];
    int found = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = src.GetRow(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const uint32_t c = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16);
            if ((found > 0 && c == colours[0]) || (found > 1 && c == colours[1])) continue;
            if (found == 2) return false;
            colours[found++] = c;
        }
    }
    if (found != 2) return false;
    const auto luminance = [](uint32_t c) { return 21 * ((c >> 16) & 255) + 71 * ((c >> 8) & 255) + 8 * (c & 255); };
    const uint32_t black = luminance(colours[0]) <= luminance(colours[1]) ? colours[0] : colours[1];
    if (!out.Allocate(w, h, ie1g)) return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = src.GetRow(y);
        uint8_t* o = out.GetRow(y);
        std::fill(o, o + out.RowLength(), uint8_t{0});
        for (int x = 0; x < w; ++x, p += 3) {
            const uint32_t c = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16);
            if (c != black) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return true;
}

// A bilevel page stays 1-bit; a 1-bit bitmap bound for more goes to colour.
bool BilevelPage(TReconcile& r) {
    if (!r.Bilevel()) return r.Format() == ie1g ? r.Convert(ie24RGB) : true;
    if (r.Format() == ie1g) return true;
    auto bilevel = std::make_unique<TIEBitmap>();
    if (TwoColourBilevel(*r.work, *bilevel)) {
        r.owned = std::move(bilevel);
        r.work = r.owned.get();
        return true;
    }
    return r.Convert(ie1g);
}

// The 8-bit gray levels the image uses.
using TGrayLevels = std::bitset<256>;

// Gray levels of `bits` bits hold every level the image uses exactly.
bool LevelsFit(const TGrayLevels& levels, int bits) {
    if (bits >= 8) return true;
    const int step = 255 / ((1 << bits) - 1);
    for (int v = 0; v < 256; ++v)
        if (levels[v] && v % step != 0) return false;
    return true;
}

TGrayLevels GrayLevels(TIEBitmap& bmp) {
    TGrayLevels levels;
    const int w = bmp.Width(), h = bmp.Height();
    const TIEPixelFormat format = bmp.PixelFormat();
    const int stride = format == ie24RGB ? 3 : 1;
    for (int y = 0; y < h && !levels.all(); ++y) {
        const uint8_t* p = bmp.GetRow(y);
        if (format == ie8p) {
            for (int x = 0; x < w; ++x) levels.set(bmp.GetPaletteEntry(p[x]).r);
        } else {
            for (int x = 0; x < w; ++x) levels.set(p[x * stride]);
        }
    }
    return levels;
}

// Without losing colours: gray stays gray (at more bits when its
// levels need them), colours that fit 256 become an 8-bit palette at most,
// more colours become 8-bit RGB.
bool FewestSamplesHoldingColours(TReconcile& r) {
    TIOParamsVals& p = r.p;
    const bool applies = p.samplesPerPixel == 1 && (p.bitsPerSample <= 8 || p.bitsPerSample == 16) &&
                         (p.bitsPerSample > 1 || p.tiff.tiffPhotometric == tiffpRGBPalette);
    if (!applies || JpegCompressed(p) || r.Format() == ie1g || r.Format() == ie16gray) return true;
    if (r.Format() == ieRGB48 || r.Format() == ieCMYK || r.Format() == ieCIELab) return true;
    auto q = std::make_unique<TIEQuantizer>(*r.work, 256);
    if (q->GrayScale()) {
        p.tiff.tiffPhotometric = r.GrayPhotometric();
        if (!LevelsFit(GrayLevels(*r.work), p.bitsPerSample)) p.bitsPerSample = 8;
        return true;
    }
    const bool fromPalette = r.Format() == ie8p;
    if (!q->Exact() && !fromPalette) {
        p.tiff.tiffPhotometric = tiffpRGB;
        p.samplesPerPixel = 3;
        p.bitsPerSample = 8;
        if (!KeepsCompressionForColours(p.tiff.tiffCompression)) p.tiff.tiffCompression = tiffcUncompressed;
        return true;
    }
    p.tiff.tiffPhotometric = tiffpRGBPalette;
    if (!KeepsCompressionForColours(p.tiff.tiffCompression)) p.tiff.tiffCompression = tiffcUncompressed;
    if (p.bitsPerSample == 16 || q->ColorCount() > (1 << p.bitsPerSample)) p.bitsPerSample = 8;
    r.quantizer = std::move(q);
    return true;
}

// A palette indexes with one sample.
bool PaletteHasOneSample(TReconcile& r) {
    if (r.p.tiff.tiffPhotometric == tiffpRGBPalette && r.p.samplesPerPixel > 1) r.p.tiff.tiffPhotometric = tiffpRGB;
    return true;
}

// Formats that hold a layout of their own (again after the layout rules,
// which may have moved the record away from them).
bool NativeFormats(TReconcile& r) {
    TIOParamsVals& p = r.p;
    switch (r.Format()) {
        case ieRGB48: p.samplesPerPixel = 3, p.bitsPerSample = 16, p.tiff.tiffPhotometric = tiffpRGB; break;
        case ieCMYK: p.samplesPerPixel = 4, p.bitsPerSample = 8, p.tiff.tiffPhotometric = tiffpCMYK; break;
        case ieCIELab: p.samplesPerPixel = 3, p.bitsPerSample = 8, p.tiff.tiffPhotometric = tiffpCIELab; break;
        case ie16gray: p.samplesPerPixel = 1, p.bitsPerSample = 16, p.tiff.tiffPhotometric = r.GrayPhotometric(); break;
        default: break;
    }
    return true;
}

// Samples of more than 8 bits in a layout no format holds: 8-bit RGB.
bool WideColoursAsEightBitRgb(TReconcile& r) {
    if (r.p.bitsPerSample > 8 && r.p.samplesPerPixel != 1)
        r.p.samplesPerPixel = 3, r.p.bitsPerSample = 8, r.p.tiff.tiffPhotometric = tiffpRGB;
    return true;
}

// Three 8-bit samples under a gray photometric are colour.
bool ThreeGraySamplesAreRgb(TReconcile& r) {
    const bool gray = r.p.tiff.tiffPhotometric == tiffpWhiteIsZero || r.p.tiff.tiffPhotometric == tiffpBlackIsZero;
    if (gray && r.p.bitsPerSample == 8 && r.p.samplesPerPixel == 3) r.p.tiff.tiffPhotometric = tiffpRGB;
    return true;
}

// One 1-bit sample under RGB is bilevel.
bool OneBitRgbIsBilevel(TReconcile& r) {
    if (r.p.tiff.tiffPhotometric == tiffpRGB && r.p.samplesPerPixel == 1 && r.p.bitsPerSample == 1)
        r.p.tiff.tiffPhotometric = tiffpBlackIsZero;
    return true;
}

// YCbCr is written only inside JPEG data.
bool YCbCrOnlyForJpeg(TReconcile& r) {
    if (r.p.tiff.tiffPhotometric == tiffpYCbCr && r.p.tiff.tiffCompression != tiffcJPEG) r.p.tiff.tiffPhotometric = tiffpRGB;
    return true;
}

// RGB without the alpha the layout rules add has three samples.
bool RgbHasThreeColourSamples(TReconcile& r) {
    if (r.p.tiff.tiffPhotometric == tiffpRGB && r.p.samplesPerPixel > 3) r.p.samplesPerPixel = 3;
    return true;
}

// Old-style JPEG that libtiff is known to read back: the YCbCr pages
// scanners wrote. Other pages go out as JPEG of today's kind.
bool OldStyleReadBack(TIOJPEGColorSpace space) { return space == jcYCbCr; }

// A JPEG page keeps its colour space (the samples and photometric follow
// from it), and so its ink or its RGB.
bool JpegLayout(TReconcile& r) {
    TIOParamsVals& p = r.p;
    if (!JpegCompressed(p)) return true;
    if (p.tiff.tiffCompression == tiffcOldJPEG && !OldStyleReadBack(p.tiff.tiffJpegColorSpace)) p.tiff.tiffCompression = tiffcJPEG;
    p.bitsPerSample = 8;
    p.samplesPerPixel = 3;
    switch (p.tiff.tiffJpegColorSpace) {
        case jcGray: p.tiff.tiffPhotometric = tiffpBlackIsZero, p.samplesPerPixel = 1; break;
        case jcCmyk: p.tiff.tiffPhotometric = tiffpCMYK, p.samplesPerPixel = 4; break;
        case jcYCbCr: p.tiff.tiffPhotometric = tiffpYCbCr; break;
        default: p.tiff.tiffPhotometric = tiffpRGB; break;
    }
    return true;
}

// The rows come from a bitmap of the layout written: a colour bitmap
// written as CMYK or CIELab, or a gray one written as RGB, is converted once,
// up front.
bool MatchFormat(TReconcile& r) {
    const TIEPixelFormat f = r.Format();
    switch (r.p.tiff.tiffPhotometric) {
        case tiffpCMYK: return f == ieCMYK || r.Convert(ieCMYK);
        case tiffpCIELab: return f == ieCIELab || r.Convert(ieCIELab);
        case tiffpRGB:
        case tiffpYCbCr: return f == ie24RGB || f == ieRGB48 || f == ie1g || r.Convert(ie24RGB);
        case tiffpTransPMask: return f == ie1g || r.Convert(ie1g);
        default: return true;
    }
}

using TStep = bool (*)(TReconcile&);
// In this order; a later step sees what the earlier ones made.
constexpr std::array<TStep, 16> kSteps = {
    StepColourSamples,         StepWorkingFormat,      KeepOneBitPalette,  OneSampleRecordForColours,
    BilevelPage,               FewestSamplesHoldingColours, PaletteHasOneSample, NativeFormats,
    WideColoursAsEightBitRgb,  ThreeGraySamplesAreRgb, OneBitRgbIsBilevel, YCbCrOnlyForJpeg,
    RgbHasThreeColourSamples,  NativeFormats,          JpegLayout,         MatchFormat,
};


using C = TTIFFCompressionCode;
using P = TTIFFPhotometricCode;

// Gray of either kind is written as gray (inverted back when the page was
// WhiteIsZero); what has no layout of its own is written RGB.
P PhotometricToWrite(TTIFFPhotometric p) {
    switch (p) {
        case tiffpWhiteIsZero:
        case tiffpBlackIsZero: return P::blackIsZero;
        case tiffpRGBPalette: return P::palette;
        case tiffpCMYK: return P::separated;
        case tiffpCIELab: return P::cieLab;
        case tiffpTransPMask: return P::transparencyMask;  // its 1 bits (show) as the bitmap's white
        default: return P::rgb;
    }
}

P JpegPhotometric(TIOJPEGColorSpace& cs) {
    switch (cs) {
        case jcGray: return P::blackIsZero;
        case jcYCbCr: return P::yCbCr;
        case jcCmyk: return P::separated;
        case jcYcck: cs = jcRgb; return P::rgb;
        default: return P::rgb;
    }
}

// The page's tables go back when asked for and when the data they describe
// is what will be written: same colour space and components, and for YCbCr
// chroma at one sample per block of luma, as the YCbCrSubsampling tag tells.
void ChooseJpegTables(TTIFFWriterContext& ctx) {
    const TIOParamsVals& p = ctx.params;
    const TIOJpegSourceTables& t = p.tiff.tiffJpegTables;
    if (!p.tiff.tiffJpegKeepTables || t.components == 0 || t.space != ctx.jpegColorSpace) return;
    if (t.components != (ctx.jpegColorSpace == jcGray ? 1 : ctx.jpegColorSpace == jcCmyk ? 4 : 3)) return;
    if (ctx.jpegColorSpace == jcYCbCr) {
        const auto allowed = [](int f) { return f == 1 || f == 2 || f == 4; };
        if (t.h[1] != 1 || t.v[1] != 1 || t.h[2] != 1 || t.v[2] != 1 || !allowed(t.h[0]) || !allowed(t.v[0])) return;
        ctx.yCbCrSampling[0] = t.h[0];
        ctx.yCbCrSampling[1] = t.v[0];
    }
    ctx.jpegTables = &t;
}

// Compression, fill order, photometric and the LZW routine from the record.
void ChooseCompression(TTIFFWriterContext& ctx) {
    TIOParamsVals& p = ctx.params;
    const TTIFFCompression c = p.tiff.tiffCompression;
    ctx.compression = IETIFFCompressionRow(c).written;
    ctx.fillOrder = p.tiff.tiffFillOrder == 2 ? 2 : 1;
    ctx.twoDimensional = c == tiffcG3Fax2D;
    ctx.jpegQuality = p.tiff.tiffJpegQuality;
    ctx.jpegColorSpace = p.tiff.tiffJpegColorSpace;
    if (c == tiffcJPEG || c == tiffcOldJPEG) {
        ctx.photometric = JpegPhotometric(ctx.jpegColorSpace);
        ChooseJpegTables(ctx);
    }
    if (ctx.Fax()) {
        if (ctx.bitmap->PixelFormat() == ie1g)
            ctx.photometric = P::whiteIsZero;
        else
            ctx.compression = C::none;  // a colour image is not fax data
    }
    if (c == tiffcLZW) {
        ctx.lzwCompress = &TIFFLZWCompress;
    }
    // WebP holds 8-bit RGB (and alpha) only, JBIG one bit plane only.
    const bool rgb8 = ctx.bits == 8 && ctx.photometric == P::rgb && !ctx.Bilevel();
    if ((c == tiffcWebP && !rgb8) || (c == tiffcJBIG && !ctx.Bilevel())) ctx.compression = C::none;
}

bool HasTransparency(TIEBitmap& bmp) {
    TIEBitmap* a = bmp.AlphaChannelOrNull();
    if (!a || a->PixelFormat() != ie8g) return false;
    for (int y = 0; y < a->Height(); ++y) {
        const uint8_t* row = a->GetRow(y);
        for (int x = 0; x < a->Width(); ++x)
            if (row[x] != 255) return true;
    }
    return false;
}

bool LosslessCode(C c) {
    return c == C::none || c == C::lzw || c == C::packBits || IsDeflate(c) || c == C::lzma || c == C::zstd ||
           c == C::lerc;
}

// Layouts that carry an 8-bit alpha sample after their colour samples.
bool AlphaFits(const TTIFFWriterContext& ctx) {
    const TIEPixelFormat f = ctx.bitmap->PixelFormat();
    // WebP's alpha is lossless even where its colours are not.
    if (ctx.bits != 8 || !(LosslessCode(ctx.compression) || ctx.compression == C::webp) || ctx.Fax()) return false;
    switch (ctx.ColorSamples()) {
        case 1:
            return (ctx.photometric == P::blackIsZero || ctx.photometric == P::palette) &&
                   (f == ie24RGB || f == ie8g || f == ie8p);
        case 3:
        case 4: return f == ie24RGB || f == ieCMYK || f == ieCIELab;
        default: return false;
    }
}

// The alpha sample, the predictor and the inversion of gray data. A page's
// extra sample goes back with its own ExtraSamples value, even where every
// pixel is opaque; alpha of the program's own has straight colours (2).
void ChooseSampleRules(TTIFFWriterContext& ctx, bool pageWasWhiteIsZero, const std::vector<uint16_t>& pageExtra) {
    TIEBitmap& bmp = *ctx.bitmap;
    const TIEPixelFormat f = bmp.PixelFormat();
    const int colours = ctx.ColorSamples();
    const bool pageAlpha = !pageExtra.empty() && bmp.HasAlphaChannel();
    ctx.alpha = AlphaFits(ctx) && (pageAlpha || HasTransparency(bmp));
    ctx.extraSample = pageAlpha ? pageExtra[0] : IENum(TTIFFExtraSample::unassociatedAlpha);
    const bool lzw = ctx.compression == C::lzw;
    const bool partRule = lzw && ctx.bits == 8 && colours == 3 && ctx.photometric == P::rgb && f == ie24RGB &&
                          !bmp.HasAlphaChannel();
    // The page's own predictor is kept wherever horizontal differencing applies.
    const bool pageRule = ctx.params.tiff.tiffPredictor == 2 && TakesPredictor(ctx.compression) && (ctx.bits == 8 || ctx.bits == 16) &&
                          f != ie1g && ctx.photometric != P::palette;
    ctx.predictor = partRule || pageRule ? 2 : 1;
    // JPEG data is encoded as the bitmap holds it.
    ctx.invertGray = pageWasWhiteIsZero && !ctx.Fax() && !IsJpeg(ctx.compression) &&
                     (ctx.photometric == P::blackIsZero || f == ie1g);
}

// The record describes the file written.
void StoreBack(TTIFFWriterContext& ctx) {
    TIOParamsVals& p = ctx.params;
    p.bitsPerSample = ctx.BitsWritten();
    p.samplesPerPixel = ctx.SamplesWritten();
    if (IETIFFCompressionRow(p.tiff.tiffCompression).written != ctx.compression)
        p.tiff.tiffCompression = ctx.compression == C::none ? tiffcUncompressed : tiffcUnknown;
    if (ctx.photometric == P::whiteIsZero || (ctx.invertGray && ctx.ColorSamples() == 1))
        p.tiff.tiffPhotometric = tiffpWhiteIsZero;
    else if ((ctx.Bilevel() && ctx.photometric != P::transparencyMask) || ctx.photometric == P::blackIsZero)
        p.tiff.tiffPhotometric = tiffpBlackIsZero;
    else
        p.tiff.tiffPhotometric = IETIFFPhotometricFromCode(ctx.photometric).value_or(tiffpRGB);
    p.tiff.tiffPredictor = ctx.predictor;
    p.tiff.tiffPlanarConfig = ctx.Planar();
    p.tiff.tiffExtraSamples.assign(ctx.alpha ? 1 : 0, ctx.extraSample);
}

}  // namespace

// A frame's page keeps its samples: its photometric (WhiteIsZero stored as
// it is), the page's compression where it is lossless, and the predictor of
// the page where it applies to the samples.
bool ReconcileTIFFFrameWrite(const TIESampleFrame& frame, TTIFFWriterContext& ctx) {
    TIOParamsVals& p = ctx.params;
    const TIESampleLayout& l = frame.Layout();
    ctx.frame = &frame;
    ctx.owned = std::make_unique<TIEBitmap>();
    ctx.bitmap = ctx.owned.get();
    ctx.bits = l.bitsPerSample;
    ctx.photometric = p.tiff.tiffPhotometric == tiffpWhiteIsZero ? P::whiteIsZero : PhotometricToWrite(p.tiff.tiffPhotometric);
    ChooseCompression(ctx);
    if (!LosslessCode(ctx.compression) || ctx.Fax()) return false;
    const bool predicted = TakesPredictor(ctx.compression);
    const bool floats = l.kind == TIESampleKind::ieeeFloat;
    if (predicted && p.tiff.tiffPredictor == 2 && HorizontalPredictorBits(l.bitsPerSample)) ctx.predictor = 2;
    else if (predicted && p.tiff.tiffPredictor == 3 && floats && FloatPredictorBits(l.bitsPerSample)) ctx.predictor = 3;
    else ctx.predictor = 1;
    ctx.alpha = false;
    ctx.invertGray = false;
    p.bitsPerSample = l.bitsPerSample;
    p.samplesPerPixel = l.samplesPerPixel;
    p.tiff.tiffPredictor = ctx.predictor;
    p.tiff.tiffPlanarConfig = ctx.Planar();
    return ctx.ColorSamples() >= 1;
}

TTIFFPhotometricCode TTIFFWriterContext::PhotometricCode() const {
    const bool gray = Bilevel() || photometric == P::blackIsZero;
    if (gray && invertGray) return P::whiteIsZero;
    if (Bilevel() && photometric != P::whiteIsZero && photometric != P::transparencyMask) return P::blackIsZero;
    return photometric;
}

bool ReconcileTIFFWrite(TIEBitmap& bitmap, TTIFFWriterContext& ctx) {
    TIOParamsVals& p = ctx.params;
    const bool pageWasWhiteIsZero = p.tiff.tiffPhotometric == tiffpWhiteIsZero;
    const std::vector<uint16_t> pageExtra = p.tiff.tiffExtraSamples;
    TReconcile r{p, &bitmap, ctx.owned, ctx.quantizer, pageWasWhiteIsZero};
    for (TStep step : kSteps)
        if (!step(r)) return false;
    ctx.bitmap = r.work;
    ctx.bits = p.bitsPerSample;
    ctx.photometric = PhotometricToWrite(p.tiff.tiffPhotometric);
    if (p.tiff.tiffPhotometric == tiffpCMYK) p.samplesPerPixel = 4;
    ChooseCompression(ctx);
    // The JPEG writer takes the bitmap as it is and writes 8-bit samples.
    if (IsJpeg(ctx.compression)) {
        ctx.quantizer.reset();
        ctx.bits = 8;
    }
    ChooseSampleRules(ctx, pageWasWhiteIsZero, pageExtra);
    StoreBack(ctx);
    return true;
}
