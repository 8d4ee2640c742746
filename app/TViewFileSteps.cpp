#include "app/TViewFileSteps.h"

#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "views/TImageView.h"

TViewFileSteps::TViewFileSteps(TImageView& source, TImageView& target, std::function<TBorderSettings()> settings)
    : source_(source), target_(target), settings_(std::move(settings)) {}

TLoadOutcome TViewFileSteps::LoadFile(const std::string& path) {
    TImageIO& io = *source_.GetImageIO();
    // Only a JPEG decode sets or clears the flag: a TIFF load after a damaged
    // JPEG must not inherit it.
    io.Params().loadDamaged = false;
    if (!io.LoadFile(path, -1)) return TLoadOutcome::failed;
    return io.Params().loadDamaged ? TLoadOutcome::damaged : TLoadOutcome::loaded;
}

bool TViewFileSteps::ComposeBorder() { return ::ComposeBorder(source_, target_, settings_()); }

bool TViewFileSteps::SaveFile(const std::string& path) {
    TImageIO& io = *target_.GetImageIO();
    io.SaveFile(path, -1);
    return !io.Aborting();
}
