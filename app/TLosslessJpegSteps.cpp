/*
 * Borders JPEG files and JPEG-compressed TIFF pages from their stored blocks instead of decoded
 * pixels, wrapping an ordinary set of file steps. For a JPEG, LoadFile reads the header and, when
 * the widths fit the MCU grid, the coefficients, leaving a pending save that SaveFile writes
 * through an atomic writer. For other files the ordinary steps do the work, and this object,
 * registered as their page wrap, gathers each TIFF page's JPEG blocks in LoadPage into a mosaic
 * that WritePage gives to the TIFF writer. Whatever cannot be kept lossless is either noted for
 * the report or, in strict mode, thrown.
 */
#include "app/TLosslessJpegSteps.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

#include "app/TBorderEdges.h"
#include "codecs/jpeg/JpegCodec.h"
#include "codecs/tiff/TiffCodec.h"
#include "imageio/TIEAtomicFileWriter.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "views/TImageView.h"

namespace {

// The multiples of step on either side of width: width 13, step 8 gives below 8 and "8 or 16".
std::string Multiples(int width, int step) {
    const int below = width / step * step;
    return std::to_string(below) + " or " + std::to_string(below + step);
}

// Negative widths become 0; uniform settings take the left width for all four edges.
TJpegBorderWidths StoredWidths(const TBorderSettings& s) {
    TJpegBorderWidths w;
    w.left = s.left > 0 ? s.left : 0;
    w.top = s.uniform ? w.left : (s.top > 0 ? s.top : 0);
    w.right = s.uniform ? w.left : (s.right > 0 ? s.right : 0);
    w.bottom = s.uniform ? w.left : (s.bottom > 0 ? s.bottom : 0);
    return w;
}

// libjpeg's colour space for a page's blocks: they carry no marker that
// names it, so the photometric does.
int PageColorSpace(TTIFFPhotometric photometric) {
    // TiffProblem lets only YCbCr, RGB, CMYK and BlackIsZero through, so the default serves the
    // gray page.
    switch (photometric) {
        case tiffpYCbCr: return JCS_YCbCr;
        case tiffpRGB: return JCS_RGB;
        case tiffpCMYK: return JCS_CMYK;
        default: return JCS_GRAYSCALE;
    }
}

bool WriteTrailer(TStream& out, const std::vector<uint8_t>& trailer) {
    // No trailer is a success; a short write fails the save.
    if (trailer.empty()) return true;
    const int64_t size = static_cast<int64_t>(trailer.size());
    return out.Write(trailer.data(), size) == size;
}

}  // namespace

std::string LosslessWidthsProblem(const TJpegCoefficientImage& image, const TJpegBorderWidths& w) {
    // The problem text is built only when the widths do not fit.
    if (image.Fits(w)) return {};
    return LosslessWidthsProblem(image.McuWidth(), image.McuHeight(),
                                 std::to_string(image.McuWidth()) + "x" + std::to_string(image.McuHeight()) + ", " +
                                     image.SamplingText(),
                                 w);
}

std::string LosslessWidthsProblem(int mx, int my, const std::string& mcu, const TJpegBorderWidths& w) {
    // Only left and top are checked against the MCU size. With mx 16, my 8, left 10 and top 8 the
    // text reads "left 10 is not a multiple of 16 (MCU ...) ...: left 0 or 16".
    if (w.left % mx == 0 && w.top % my == 0) return {};
    std::string wrong, would;
    if (w.left % mx) {
        wrong = "left " + std::to_string(w.left) + " is not a multiple of " + std::to_string(mx);
        would = "left " + Multiples(w.left, mx);
    }
    if (w.top % my) {
        // When left was already wrong, top joins the same sentence after a comma.
        wrong += (wrong.empty() ? "top " + std::to_string(w.top) + " is" : ", top " + std::to_string(w.top)) +
                 " not a multiple of " + std::to_string(my);
        would += (would.empty() ? "top " : ", top ") + Multiples(w.top, my);
    }
    return wrong + " (MCU " + mcu + "); lossless needs a left width that is a multiple of " + std::to_string(mx) +
           " and a top width that is a multiple of " + std::to_string(my) + ": " + would;
}

TLosslessJpegSteps::TLosslessJpegSteps(TFileSteps& ordinary, TImageView& source,
                                       std::function<TBorderSettings()> settings, TLosslessMode mode)
    : ordinary_(ordinary), source_(source), settings_(std::move(settings)), mode_(mode) {
    // From here on the ordinary steps call LoadPage and WritePage around each page; the destructor
    // takes the wrap away again.
    ordinary_.SetPageWrap(this);
}

TLosslessJpegSteps::~TLosslessJpegSteps() { ordinary_.SetPageWrap(nullptr); }

void TLosslessJpegSteps::NotLossless(const std::string& problem) {
    // In strict mode the throw reaches ProcessEntry, which ends the run or reports the file as
    // failed. Otherwise notes pile up behind one re-encoded prefix, separated by "; ".
    if (mode_ == TLosslessMode::strict) throw std::runtime_error("not bordered losslessly: " + problem);
    note_ += (note_.empty() ? std::string(TLosslessTexts::reEncoded) + ": " : "; ") + problem;
}

TLoadOutcome TLosslessJpegSteps::LoadFile(const std::string& path) {
    // Per-file state is reset so nothing of the previous file reaches this file's save.
    pending_ = false;
    note_.clear();
    image_.Clear();
    mosaic_.reset();
    pageLossless_ = false;
    TImageIO& io = *source_.GetImageIO();
    io.ReadParamsFile(path);
    TIOParamsVals& params = io.Params();
    tiff_ = params.fileType == ioTIFF;
    // tiff_ is set before this branch so LoadPage knows whether to collect blocks for the pages
    // that follow.
    if (params.fileType != ioJPEG) {
        const TLoadOutcome loaded = ordinary_.LoadFile(path);
        if (loaded != TLoadOutcome::loaded) mosaic_.reset();  // no save will take it
        return loaded;
    }

    TIEWideFileStream in(path, fmOpenRead);
    TLoadResult read = image_.ReadHeader(in);
    if (read.Loaded()) {
        // The widths are moved to the stored edges before the MCU check, since the blocks are
        // stored that way.
        const TBorderSettings shown = settings_();
        color_ = shown.color;
        widths_ = StoredWidths(BorderOnStoredEdges(shown, StoredOrientation(params)));
        const std::string problem = LosslessWidthsProblem(image_, widths_);
        // Falling back leaves pending_ false, so ComposeBorder and SaveFile take the ordinary path
        // and the note becomes the report.
        if (!problem.empty()) {
            image_.Clear();
            NotLossless(problem);
            return ordinary_.LoadFile(path);
        }
        read = image_.ReadCoefficients(widths_);
    }
    switch (read.status) {
        case TLoadStatus::loaded:
            // The trailer goes into params so SaveFile can append it after the image.
            params.jpeg.jpegTrailer = image_.Trailer();
            pending_ = true;
            return TLoadOutcome::loaded;
        case TLoadStatus::damaged: image_.Clear(); return TLoadOutcome::damaged;
        case TLoadStatus::tooLarge:
            image_.Clear();
            return TLoadOutcome::tooLarge;
        default: image_.Clear(); return TLoadOutcome::failed;
    }
}

TLoadOutcome TLosslessJpegSteps::LoadPage(int page, const std::function<TLoadOutcome()>& load) {
    // A mosaic belongs to one page only.
    mosaic_.reset();  // the page before's, written or not
    if (!tiff_) return load();
    struct TStoredBlock {
        std::vector<uint8_t> data;
        int64_t left, top;
    };
    std::vector<uint8_t> tables;
    std::vector<TStoredBlock> blocks;
    TLoadOutcome loaded;
    {
        TTIFFJpegBlockHooks hooks;
        hooks.stored = [&](const std::vector<uint8_t>& t, const std::vector<uint8_t>& data, int64_t left,
                           int64_t top) {
            // The first block's tables are kept for all; Add rejects a block that does not match
            // them.
            if (blocks.empty()) tables = t;
            blocks.push_back({data, left, top});
        };
        TTIFFJpegBlockHookScope scope(std::move(hooks));
        loaded = load();
    }
    TIOParamsVals& params = source_.GetImageIO()->Params();
    // Pages that are not JPEG-compressed are written from pixels as usual.
    if (loaded != TLoadOutcome::loaded || params.tiff.tiffCompression != tiffcJPEG) return loaded;
    const TBorderSettings shown = settings_();
    widths_ = StoredWidths(BorderOnStoredEdges(shown, StoredOrientation(params)));
    std::string problem = TiffProblem();
    if (problem.empty()) {
        auto mosaic = std::make_unique<TJpegBlockMosaic>();
        mosaic->Begin(params.width, params.height, widths_, shown.color, PageColorSpace(params.tiff.tiffPhotometric));
        // A page without blocks is not whole.
        bool whole = !blocks.empty();
        for (const TStoredBlock& b : blocks)
            whole = whole && mosaic->Add(tables, b.data, static_cast<int>(b.left), static_cast<int>(b.top));
        // mosaicPage_ ties the mosaic to this page so that WritePage uses it for no other.
        if (whole) mosaic_ = std::move(mosaic), mosaicPage_ = page;
        else problem = "its JPEG blocks do not share one sampling and set of tables on the MCU grid";
    }
    // Page indices are 0-based, but the note counts from 1: index 2 reads "page 3".
    if (!problem.empty()) NotLossless(params.imageCount > 1 ? "page " + std::to_string(page + 1) + ": " + problem
                                                            : problem);
    return loaded;
}

bool TLosslessJpegSteps::WritePage(int page, const std::function<bool()>& write) {
    // The mosaic is moved out, so it is gone after this write whether or not the write succeeded.
    if (!mosaic_ || mosaicPage_ != page) return write();
    const std::unique_ptr<TJpegBlockMosaic> mosaic = std::move(mosaic_);
    TTIFFJpegBlockHooks hooks;
    hooks.encoded = [&mosaic](TStream& out, int left, int top, int width, int rows) {
        return mosaic->Write(out, left, top, width, rows);
    };
    TTIFFJpegBlockHookScope scope(std::move(hooks));
    const bool written = write();
    // One page written from its blocks is enough for "lossless", unless a note was made.
    pageLossless_ = pageLossless_ || written;
    return written;
}

std::string TLosslessJpegSteps::TiffProblem() {
    const TIOParamsVals& p = source_.GetImageIO()->Params();
    const bool ycc = p.tiff.tiffPhotometric == tiffpYCbCr && p.samplesPerPixel == 3;
    const bool gray = p.tiff.tiffPhotometric == tiffpBlackIsZero && p.samplesPerPixel == 1;
    const bool rgb = p.tiff.tiffPhotometric == tiffpRGB && p.samplesPerPixel == 3;
    const bool cmyk = p.tiff.tiffPhotometric == tiffpCMYK && p.samplesPerPixel == 4;
    // One plane of 8-bit samples only.
    if ((!ycc && !gray && !rgb && !cmyk) || p.bitsPerSample != 8 || p.tiff.tiffPlanarConfig != 1)
        return "a JPEG page that is not 8-bit YCbCr, RGB, CMYK or gray in one plane";
    const TIOJpegSourceTables& t = p.tiff.tiffJpegTables;
    int h = 1, v = 1;
    // The MCU size comes from the largest sampling factors: h 2 and v 1 give 16x8.
    for (int c = 0; c < t.components && c < 4; ++c) h = std::max<int>(h, t.h[c]), v = std::max<int>(v, t.v[c]);
    const std::string mcu = std::to_string(8 * h) + "x" + std::to_string(8 * v);
    return LosslessWidthsProblem(8 * h, 8 * v, mcu, widths_);
}

// With coefficients pending, the border is added while writing, in color_, so there is nothing to
// compose.
bool TLosslessJpegSteps::ComposeBorder() { return pending_ || ordinary_.ComposeBorder(); }

TSaveOutcome TLosslessJpegSteps::SaveFile(const std::string& path) {
    // For a TIFF, the ordinary save loads the later pages, so LoadPage runs and may add notes
    // during this call.
    if (!pending_) {
        // A TIFF's later pages are loaded, and their notes taken, here.
        TSaveOutcome saved = ordinary_.SaveFile(path);
        mosaic_.reset();
        saved.path = note_.empty() && pageLossless_ ? TLosslessTexts::lossless : note_;
        return saved;
    }
    pending_ = false;
    TIOParamsVals& params = source_.GetImageIO()->Params();
    RefreshJpegMarkers(params);
    quillet::detail::TIEAtomicFileWriter out(path);
    const bool written = image_.Write(out.Stream(), params, color_) && WriteTrailer(out.Stream(), params.jpeg.jpegTrailer);
    image_.Clear();
    // Without a commit the original file stays as it was and the save counts as failed.
    if (!written || !out.Commit()) return TSaveOutcome::Failed();
    TSaveOutcome saved = TSaveOutcome::Saved();
    saved.path = TLosslessTexts::lossless;
    return saved;
}
