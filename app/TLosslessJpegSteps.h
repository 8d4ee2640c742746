#pragma once
// The per-file steps of a run that borders JPEG files, and single-page TIFFs
// of JPEG strips or tiles, without re-encoding their pictures where the
// widths allow it (the left and top widths whole MCUs), and takes the
// ordinary steps for everything else.
#include <functional>
#include <memory>
#include <string>

#include "app/TBatchRun.h"
#include "app/TBorderComposer.h"
#include "codecs/jpeg/JpegLosslessBorder.h"

class TImageView;
class TJpegBlockMosaic;

enum class TLosslessMode {
    fallBack,  // a JPEG whose widths do not fit is re-encoded
    strict,    // it is left untouched and counted as failed
};

// The words of the report for each path.
struct TLosslessTexts {
    static constexpr const char* lossless = "lossless";
    static constexpr const char* reEncoded = "re-encoded";
};

// What a JPEG's widths need for the lossless path, or empty when they fit:
// "left 5 is not a multiple of 16 (MCU 16x16, 4:2:0); lossless needs left
// and top widths that are multiples of 16 and 16: left 0 or 16".
std::string LosslessWidthsProblem(const TJpegCoefficientImage& image, const TJpegBorderWidths& widths);
// The same for an MCU of mcuWidth x mcuHeight pixels, described as `mcu`.
std::string LosslessWidthsProblem(int mcuWidth, int mcuHeight, const std::string& mcu,
                                  const TJpegBorderWidths& widths);

class TLosslessJpegSteps : public TFileSteps {
public:
    // ordinary takes every file the lossless path does not; source is the
    // view whose record it loads into (the ordinary steps' first view).
    TLosslessJpegSteps(TFileSteps& ordinary, TImageView& source, std::function<TBorderSettings()> settings,
                       TLosslessMode mode);

    TLoadOutcome LoadFile(const std::string& path) override;
    bool ComposeBorder() override;
    TSaveOutcome SaveFile(const std::string& path) override;
    bool TakeBilevelBorderNote() override { return ordinary_.TakeBilevelBorderNote(); }

private:
    // A TIFF: loaded the ordinary way, its JPEG blocks kept as stored; a
    // single JPEG page is then made ready for the lossless save.
    TLoadOutcome LoadTiff(const std::string& path);
    // Why the loaded TIFF page cannot take the lossless path, or empty.
    std::string TiffProblem(int pages);

    TFileSteps& ordinary_;
    TImageView& source_;
    std::function<TBorderSettings()> settings_;
    TLosslessMode mode_;
    TJpegCoefficientImage image_;
    TJpegBorderWidths widths_;
    TColor color_ = clWhite;
    bool pending_ = false;  // the loaded file takes the lossless path
    std::shared_ptr<TJpegBlockMosaic> mosaic_;  // the loaded TIFF page's, when it takes it
    std::string note_;      // why a JPEG took the ordinary path
};
