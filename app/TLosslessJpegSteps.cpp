#include "app/TLosslessJpegSteps.h"

#include <stdexcept>

#include "app/TBorderEdges.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imageio/TIEAtomicFileWriter.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "views/TImageView.h"

namespace {

std::string Multiples(int width, int step) {
    const int below = width / step * step;
    return std::to_string(below) + " or " + std::to_string(below + step);
}

TJpegBorderWidths StoredWidths(const TBorderSettings& s) {
    TJpegBorderWidths w;
    w.left = s.left > 0 ? s.left : 0;
    w.top = s.uniform ? w.left : (s.top > 0 ? s.top : 0);
    w.right = s.uniform ? w.left : (s.right > 0 ? s.right : 0);
    w.bottom = s.uniform ? w.left : (s.bottom > 0 ? s.bottom : 0);
    return w;
}

bool WriteTrailer(TStream& out, const std::vector<uint8_t>& trailer) {
    if (trailer.empty()) return true;
    const int64_t size = static_cast<int64_t>(trailer.size());
    return out.Write(trailer.data(), size) == size;
}

}  // namespace

std::string LosslessWidthsProblem(const TJpegCoefficientImage& image, const TJpegBorderWidths& w) {
    if (image.Fits(w)) return {};
    const int mx = image.McuWidth(), my = image.McuHeight();
    std::string wrong, would;
    if (w.left % mx) {
        wrong = "left " + std::to_string(w.left) + " is not a multiple of " + std::to_string(mx);
        would = "left " + Multiples(w.left, mx);
    }
    if (w.top % my) {
        wrong += (wrong.empty() ? "top " + std::to_string(w.top) + " is" : ", top " + std::to_string(w.top)) +
                 " not a multiple of " + std::to_string(my);
        would += (would.empty() ? "top " : ", top ") + Multiples(w.top, my);
    }
    return wrong + " (MCU " + std::to_string(mx) + "x" + std::to_string(my) + ", " + image.SamplingText() +
           "); lossless needs a left width that is a multiple of " + std::to_string(mx) +
           " and a top width that is a multiple of " + std::to_string(my) + ": " + would;
}

TLosslessJpegSteps::TLosslessJpegSteps(TFileSteps& ordinary, TImageView& source,
                                       std::function<TBorderSettings()> settings, TLosslessMode mode)
    : ordinary_(ordinary), source_(source), settings_(std::move(settings)), mode_(mode) {}

TLoadOutcome TLosslessJpegSteps::LoadFile(const std::string& path) {
    pending_ = false;
    note_.clear();
    image_.Clear();
    TImageIO& io = *source_.GetImageIO();
    io.ReadParamsFile(path);
    TIOParamsVals& params = io.Params();
    if (params.fileType != ioJPEG) return ordinary_.LoadFile(path);

    params.loadDamaged = false;
    params.loadTooLarge.clear();
    TIEWideFileStream in(path, fmOpenRead);
    TJpegCoefficientRead read = image_.ReadHeader(in);
    if (read == TJpegCoefficientRead::loaded) {
        const TBorderSettings shown = settings_();
        color_ = shown.color;
        widths_ = StoredWidths(BorderOnStoredEdges(shown, StoredOrientation(params)));
        const std::string problem = LosslessWidthsProblem(image_, widths_);
        if (!problem.empty()) {
            image_.Clear();
            if (mode_ == TLosslessMode::strict) throw std::runtime_error("not bordered losslessly: " + problem);
            note_ = std::string(TLosslessTexts::reEncoded) + ": " + problem;
            return ordinary_.LoadFile(path);
        }
        read = image_.ReadCoefficients(widths_);
    }
    switch (read) {
        case TJpegCoefficientRead::loaded:
            params.jpegTrailer = image_.Trailer();
            pending_ = true;
            return TLoadOutcome::loaded;
        case TJpegCoefficientRead::damaged: image_.Clear(); return TLoadOutcome::damaged;
        case TJpegCoefficientRead::tooLarge:
            params.loadTooLarge = image_.TooLargeText();
            image_.Clear();
            return TLoadOutcome::tooLarge;
        default: image_.Clear(); return TLoadOutcome::failed;
    }
}

bool TLosslessJpegSteps::ComposeBorder() { return pending_ || ordinary_.ComposeBorder(); }

TSaveOutcome TLosslessJpegSteps::SaveFile(const std::string& path) {
    if (!pending_) {
        TSaveOutcome saved = ordinary_.SaveFile(path);
        saved.path = note_;
        return saved;
    }
    pending_ = false;
    TIOParamsVals& params = source_.GetImageIO()->Params();
    RefreshJpegMarkers(params);
    quillet::detail::TIEAtomicFileWriter out(path);
    const bool written = image_.Write(out.Stream(), params, color_) && WriteTrailer(out.Stream(), params.jpegTrailer);
    image_.Clear();
    if (!written || !out.Commit()) return TSaveOutcome::Failed();
    TSaveOutcome saved = TSaveOutcome::Saved();
    saved.path = TLosslessTexts::lossless;
    return saved;
}
