#include "app/TViewFileSteps.h"

#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"

namespace {

// A file whose samples a platform bitmap cannot hold: CMYK and YCCK JPEGs,
// loaded as their ink.
bool NeedsMemoryStorage(const TIOParamsVals& p) {
    return p.fileType == ioJPEG && (p.jpegColorSpace == jcCmyk || p.jpegColorSpace == jcYcck);
}

}  // namespace

TViewFileSteps::TViewFileSteps(TImageView& source, TImageView& target, std::function<TBorderSettings()> settings)
    : source_(source), target_(target), settings_(std::move(settings)) {}

void TViewFileSteps::UsePlatformStorage(bool platform) {
    for (TImageView* view : {&source_, &target_}) {
        if (view->LegacyBitmap() == platform) continue;
        view->GetBitmap()->FreeImage(true);
        view->SetLegacyBitmap(platform);
    }
}

TLoadOutcome TViewFileSteps::LoadFile(const std::string& path) {
    TImageIO& io = *source_.GetImageIO();
    // A load that fails before its reader runs must not inherit the flag of
    // the file before.
    io.Params().loadDamaged = false;
    // CMYK and YCCK files load as their ink, so that it is written back as
    // it was, not through RGB.
    io.SetNativePixelFormat(true);
    UsePlatformStorage(true);
    bool loaded = io.LoadFile(path, -1);
    if (!loaded && NeedsMemoryStorage(io.Params())) {
        // The header said CMYK and the platform bitmap refused it: again on
        // memory storage. Only such files pay for the slower storage.
        UsePlatformStorage(false);
        io.Params().loadDamaged = false;
        loaded = io.LoadFile(path, -1);
    }
    if (!loaded) return TLoadOutcome::failed;
    // A gray JPEG keeps to RGB as before (loss-free): its border is then the
    // chosen colour's gray, not the colour's red byte.
    TIEBitmap* bitmap = source_.GetBitmap();
    if (io.Params().fileType == ioJPEG && bitmap->PixelFormat() == ie8g) bitmap->SetPixelFormat(ie24RGB);
    return io.Params().loadDamaged ? TLoadOutcome::damaged : TLoadOutcome::loaded;
}

bool TViewFileSteps::ComposeBorder() { return ::ComposeBorder(source_, target_, settings_()); }

bool TViewFileSteps::SaveFile(const std::string& path) {
    TImageIO& io = *target_.GetImageIO();
    io.SaveFile(path, -1);
    return !io.Aborting();
}
