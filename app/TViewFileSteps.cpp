#include "app/TViewFileSteps.h"

#include "codecs/tiff/TiffCodec.h"
#include "imageio/TIEAtomicFileWriter.h"
#include "imageio/TIECodecOptions.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEBitmap.h"
#include "platform/fs/PathText.h"
#include "views/TImageView.h"

namespace {

// A file whose samples a platform bitmap cannot hold: CMYK and YCCK JPEGs,
// loaded as their ink.
bool NeedsMemoryStorage(const TIOParamsVals& p) {
    return p.fileType == ioJPEG && (p.jpeg.jpegColorSpace == jcCmyk || p.jpeg.jpegColorSpace == jcYcck);
}

// What a load came to, for the run: the one place the two meet.
TLoadOutcome OutcomeOf(const TLoadResult& result) {
    switch (result.status) {
        case TLoadStatus::loaded: return TLoadOutcome::loaded;
        case TLoadStatus::damaged: return TLoadOutcome::damaged;  // a load stopped at the damage fails
        case TLoadStatus::tooLarge: return TLoadOutcome::tooLarge;
        case TLoadStatus::unsupported: return TLoadOutcome::unsupported;
        case TLoadStatus::failed: break;
    }
    return TLoadOutcome::failed;
}

}  // namespace

TViewFileSteps::TViewFileSteps(TImageView& source, TImageView& target, std::function<TBorderSettings()> settings,
                               std::function<int64_t()> maxImageBytes)
    : source_(source), target_(target), settings_(std::move(settings)), maxImageBytes_(std::move(maxImageBytes)) {}

TViewFileSteps::~TViewFileSteps() { SetMoveImage(false); }

void TViewFileSteps::SetMoveImage(bool move) {
    if (move == moveImage_) return;
    moveImage_ = move;
    TIEDibBitmap::KeepFreedBlock(move);
}

void TViewFileSteps::UsePlatformStorage(bool platform) {
    for (TImageView* view : {&source_, &target_}) {
        if (view->LegacyBitmap() == platform) continue;
        view->GetBitmap()->FreeImage(true);
        view->SetLegacyBitmap(platform);
    }
}

void TViewFileSteps::ReserveBorder() {
    // Only a run that moves the image into the bordered view borders the
    // block the load fills. The widths are guessed for a file stored as
    // shown; a file stored turned gets its border the ordinary way.
    TBorderSettings s;
    if (moveImage_) s = settings_();
    auto width = [](int w) { return w > 0 ? w : 0; };
    const int left = width(s.left);
    const int top = s.uniform ? left : width(s.top), right = s.uniform ? left : width(s.right);
    const int bottom = s.uniform ? left : width(s.bottom);
    source_.GetBitmap()->ReserveCanvasMargins(left, top, right, bottom);
    // A page in its own samples is bordered in its frame, the same way.
    frame_.ReserveMargins(left, top, right, bottom);
}

TLoadOutcome TViewFileSteps::LoadPage(const std::string& path, int page) {
    return wrap_->LoadPage(page, [&] { return LoadPageUnwrapped(path, page, -1); });
}

TLoadOutcome TViewFileSteps::LoadPageUnwrapped(const std::string& path, int page, int sub) {
    TImageIO& io = *source_.GetImageIO();
    io.Params().tiff.tiffSubIndex = sub;
    TLoadOptions options;
    options.stopOnDamage = true;  // a damaged file is never written: its rest is not worth decoding
    options.maxImageBytes = maxImageBytes_ ? maxImageBytes_() : 0;
    options.page = page;
    // The file's pages are found by the chain walked for it, and by nothing else.
    options.pageOffsets = chainWalked_ && path == sourcePath_ ? &chain_.pageOffsets : nullptr;
    // A TIFF page no pixel format holds comes in its own samples, to be
    // bordered and written back in them.
    options.samples = &frame_;
    frame_.Clear();
    // CMYK, 16-bit and Lab pages load as they are stored, so that they are
    // written back as they were, not through 8-bit RGB.
    io.SetNativePixelFormat(true);
    // A TIFF page may be 16-bit, CMYK or Lab, which only memory storage holds.
    const bool tiffName = UpperExtension(path) == ".TIF";
    UsePlatformStorage(!tiffName);
    ReserveBorder();
    TLoadResult loaded = io.Load(path, options);
    if (!tiffName && (io.Params().fileType == ioTIFF || (!loaded.Loaded() && NeedsMemoryStorage(io.Params())))) {
        // The platform bitmap refused CMYK, or a TIFF came under another
        // name: again on memory storage. Only such files pay for it.
        UsePlatformStorage(false);
        loaded = io.Load(path, options);
    }
    // The entry is this load's alone: the next load of the view reads a page.
    io.Params().tiff.tiffSubIndex = -1;
    if (!loaded.Loaded()) return OutcomeOf(loaded);
    if (FramePage()) return TLoadOutcome::loaded;
    TIEBitmap* bitmap = source_.GetBitmap();
    if (io.Params().fileType == ioTIFF &&
        !TIFFPageHeldExactly(io.Params(), bitmap->PixelFormat(), bitmap->HasAlphaChannel()))
        return TLoadOutcome::unsupported;
    // A gray JPEG keeps to RGB as before (loss-free): its border is then the
    // chosen colour's gray, not the colour's red byte.
    if (io.Params().fileType == ioJPEG && bitmap->PixelFormat() == ie8g) {
        // The widened copy counts against the cap as a load's bitmap would.
        const int64_t rgb = IEDecodedImageBytes(bitmap->Width(), bitmap->Height(), ie24RGB, false);
        if (IEAboveImageCap(rgb, options.maxImageBytes)) return TLoadOutcome::tooLarge;
        bitmap->SetPixelFormat(ie24RGB);
    }
    return TLoadOutcome::loaded;
}

namespace {

// Every image must come back: a chain that leads outside the file, or
// images hung off a page that could not be made again, could not be
// written back whole.
TLoadOutcome ChainOutcome(const TIECodecDescription& chain, std::vector<TLevelPlan>& plan) {
    plan.clear();
    if (chain.tooManyPages) return TLoadOutcome::tooManyPages;
    if (chain.damaged) return TLoadOutcome::damaged;
    if (chain.pages < 1) return TLoadOutcome::failed;
    if (!PlanLevels(chain.levels, plan)) return TLoadOutcome::unsupported;
    return TLoadOutcome::loaded;
}

// Whether a later image of the plan is made from entry `from`.
bool StillNeeded(const std::vector<TLevelPlan>& plan, int after, int from) {
    for (size_t i = static_cast<size_t>(after) + 1; i < plan.size(); ++i)
        if (plan[i].from == from) return true;
    return false;
}

}  // namespace

TLoadOutcome TViewFileSteps::WalkChain(const std::string& path) {
    TIEWideFileStream in(path, fmOpenRead);
    chainWalked_ = IEDescribeStream(in, ioTIFF, 0, chain_);
    return chainWalked_ ? ChainOutcome(chain_, plan_) : TLoadOutcome::failed;
}

TLoadOutcome TViewFileSteps::LoadFile(const std::string& path) {
    pages_ = 1;
    sourcePath_ = path;
    chain_ = {};
    chainWalked_ = false;
    plan_.clear();
    kept_.clear();
    keptFrames_.clear();
    // A TIFF's chain is walked once, before any pixel is read: every page's
    // load then goes straight to its directory. A .TIF that is no TIFF is
    // left to the load to name.
    const bool tiffName = UpperExtension(path) == ".TIF";
    if (tiffName) {
        const TLoadOutcome chain = WalkChain(path);
        if (chainWalked_ && chain != TLoadOutcome::loaded) return chain;
    }
    const TLoadOutcome first = LoadPage(path, 0);
    if (first != TLoadOutcome::loaded || source_.GetImageIO()->Params().fileType != ioTIFF) return first;
    if (!chainWalked_) {
        // A TIFF under another name, or one whose chain could not be walked.
        const TLoadOutcome chain = tiffName ? TLoadOutcome::failed : WalkChain(path);
        if (chain != TLoadOutcome::loaded) return chain;
    }
    pages_ = chain_.pages;
    return first;
}

bool TViewFileSteps::ComposeBorder() {
    if (FramePage()) {
        const int64_t cap = maxImageBytes_ ? maxImageBytes_() : 0;
        return ComposeFrameBorder(frame_, source_.GetImageIO()->Params(), settings_(), cap);
    }
    bool substituted = false;
    const bool ok = ::ComposeBorder(source_, target_, settings_(), &substituted, moveImage_);
    bilevelSubstituted_ = bilevelSubstituted_ || substituted;
    return ok;
}

bool TViewFileSteps::WriteFramePage(TStream& out, bool append, TTIFFChainEnd* end) {
    return SaveTIFFFrame(out, frame_, source_.GetImageIO()->Params(), append, end);
}

TSaveOutcome TViewFileSteps::SaveFile(const std::string& path) {
    if (pages_ > 1 || plan_.size() > 1) return SavePages(path);
    if (FramePage()) {
        quillet::detail::TIEAtomicFileWriter out(path);
        const bool written = wrap_->WritePage(0, [&] { return WriteFramePage(out.Stream(), false, nullptr); });
        return written && out.Commit() ? TSaveOutcome::Saved() : TSaveOutcome::Failed();
    }
    TImageIO& io = *target_.GetImageIO();
    const bool written = wrap_->WritePage(0, [&] {
        io.SaveFile(path, -1);
        return !io.Aborting();
    });
    return written ? TSaveOutcome::Saved() : TSaveOutcome::Failed();
}

TSaveOutcome TViewFileSteps::MakeLevel(int at) {
    const TLevelPlan& p = plan_[static_cast<size_t>(at)];
    if (p.level.Reduced()) {
        // Its own record, not its pixels: the wrap's lossless JPEG blocks
        // would bring its old picture back.
        const TLoadOutcome loaded = LoadPageUnwrapped(sourcePath_, p.level.page, p.level.sub);
        if (loaded != TLoadOutcome::loaded) return TSaveOutcome::PageNotLoaded(loaded);
        if (FramePage() || keptFrames_.count(p.from)) {
            // In their own samples, both the image and the one it reduces.
            const auto full = keptFrames_.find(p.from);
            const int64_t cap = maxImageBytes_ ? maxImageBytes_() : 0;
            if (!FramePage() || full == keptFrames_.end() ||
                !ComposeReducedFrameLevel(frame_, source_.GetImageIO()->Params(), *full->second,
                                          plan_[static_cast<size_t>(p.from)].level, p.level, settings_().color, cap))
                return TSaveOutcome::PageNotLoaded(TLoadOutcome::unsupported);
            if (!StillNeeded(plan_, at, p.from)) keptFrames_.erase(full);
            return TSaveOutcome::Saved();
        }
        const auto full = kept_.find(p.from);
        if (full == kept_.end()) return TSaveOutcome::Failed();
        if (!ComposeReducedLevel(source_, target_, *full->second, plan_[static_cast<size_t>(p.from)].level, p.level,
                                 settings_().color))
            return TSaveOutcome::PageNotLoaded(TLoadOutcome::unsupported);
        if (!StillNeeded(plan_, at, p.from)) kept_.erase(full);
        return TSaveOutcome::Saved();
    }
    const TLoadOutcome loaded =
        wrap_->LoadPage(at, [&] { return LoadPageUnwrapped(sourcePath_, p.level.page, p.level.sub); });
    if (loaded != TLoadOutcome::loaded) return TSaveOutcome::PageNotLoaded(loaded);
    // A mask's border lets the bordered page show through.
    TBorderSettings s = settings_();
    if (p.level.Mask()) s.color = clWhite;
    if (FramePage()) {
        const int64_t cap = maxImageBytes_ ? maxImageBytes_() : 0;
        return ComposeFrameBorder(frame_, source_.GetImageIO()->Params(), s, cap) ? TSaveOutcome::Saved()
                                                                                  : TSaveOutcome::Failed();
    }
    bool substituted = false;
    if (!::ComposeBorder(source_, target_, s, &substituted, moveImage_)) return TSaveOutcome::Failed();
    bilevelSubstituted_ = bilevelSubstituted_ || (substituted && !p.level.Mask());
    return TSaveOutcome::Saved();
}

TSaveOutcome TViewFileSteps::SavePages(const std::string& path) {
    quillet::detail::TIEAtomicFileWriter out(path);
    TImageIO& io = *target_.GetImageIO();
    // A file whose chain was not planned is its pages, one after another.
    if (plan_.empty())
        for (int page = 0; page < pages_; ++page) plan_.push_back({TIETIFFLevel{page}});
    TTIFFChainEnd end;
    for (int at = 0; at < static_cast<int>(plan_.size()); ++at) {
        const TLevelPlan& p = plan_[static_cast<size_t>(at)];
        if (at > 0) {
            const TSaveOutcome made = MakeLevel(at);
            if (!made.saved) return made;
        }
        // The run moves the written page over to its reduced images below;
        // the window keeps showing it, so it copies.
        if (p.keep && !FramePage() && !moveImage_) kept_[at] = std::make_unique<TIEBitmap>(*target_.GetBitmap());
        // A frame page's record stays with the view it was loaded into.
        TIOParamsVals& params = FramePage() ? source_.GetImageIO()->Params() : io.Params();
        params.SetImageIndex(p.level.page);
        params.tiff.tiffSubIndex = p.level.sub;
        params.tiff.tiffSubIFDCount = p.subIFDs;
        if (at > 0) out.Stream().SetPosition(0);
        const bool written = wrap_->WritePage(at, [&] {
            if (FramePage()) return WriteFramePage(out.Stream(), at > 0, at > 0 ? &end : nullptr);
            if (at == 0) io.SaveStream(out.Stream(), ioTIFF);
            else io.AppendTIFFPage(out.Stream(), &end);
            return !io.Aborting();
        });
        params.tiff.tiffSubIndex = -1;
        params.tiff.tiffSubIFDCount = 0;
        if (!written) return TSaveOutcome::Failed();
        if (p.keep && FramePage()) {
            // A page in its own samples is nowhere to be shown: it moves.
            keptFrames_[at] = std::make_unique<TIESampleFrame>(std::move(frame_));
            frame_.Clear();
        } else if (p.keep && moveImage_) {
            auto full = std::make_unique<TIEBitmap>();
            target_.GetBitmap()->MoveImageTo(*full);
            kept_[at] = std::move(full);
        }
    }
    kept_.clear();
    keptFrames_.clear();
    return out.Commit() ? TSaveOutcome::Saved() : TSaveOutcome::Failed();
}
