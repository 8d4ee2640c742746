#pragma once
// The real per-file steps of a run: load into the first view, border into
// the second, save the second over the file.
#include <functional>

#include "app/TBatchRun.h"
#include "app/TBorderComposer.h"

class TImageView;

class TViewFileSteps : public TFileSteps {
public:
    // settings is asked at every composition (the window reads its controls
    // then).
    TViewFileSteps(TImageView& source, TImageView& target, std::function<TBorderSettings()> settings);

    TLoadOutcome LoadFile(const std::string& path) override;
    bool ComposeBorder() override;
    bool SaveFile(const std::string& path) override;

private:
    // Both views on platform bitmaps (the fast storage) or on the
    // container's memory storage, which also holds CMYK; the images they
    // held are dropped on a change, as the next load replaces them anyway.
    void UsePlatformStorage(bool platform);

    TImageView& source_;
    TImageView& target_;
    std::function<TBorderSettings()> settings_;
};
