#include "app/TViewFileSteps.h"

#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"

TViewFileSteps::TViewFileSteps(TImageView& source, TImageView& target, std::function<TBorderSettings()> settings)
    : source_(source), target_(target), settings_(std::move(settings)) {
    // The platform bitmap holds no CMYK: a file's own samples need the
    // container's memory storage in both views.
    source_.SetLegacyBitmap(false);
    target_.SetLegacyBitmap(false);
}

TLoadOutcome TViewFileSteps::LoadFile(const std::string& path) {
    TImageIO& io = *source_.GetImageIO();
    // Only a JPEG decode sets or clears the flag: a TIFF load after a damaged
    // JPEG must not inherit it.
    io.Params().loadDamaged = false;
    // CMYK and YCCK files load as their ink, so that it is written back as
    // it was, not through RGB.
    io.SetNativePixelFormat(true);
    if (!io.LoadFile(path, -1)) return TLoadOutcome::failed;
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
