#pragma once
// The per-file steps of a run that borders JPEG files, and the JPEG pages of
// TIFFs (strips or tiles), without re-encoding their pictures where the
// widths allow it (the left and top widths whole MCUs), and takes the
// ordinary steps for everything else.
#include <functional>
#include <memory>
#include <string>

#include "app/TBatchRun.h"
#include "app/TBorderComposer.h"
#include "codecs/jpeg/JpegCodec.h"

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

class TLosslessJpegSteps : public TFileSteps, private TPageWrap {
public:
    // ordinary takes every file the lossless path does not; source is the
    // view whose record it loads into (the ordinary steps' first view).
    TLosslessJpegSteps(TFileSteps& ordinary, TImageView& source, std::function<TBorderSettings()> settings,
                       TLosslessMode mode);
    ~TLosslessJpegSteps() override;
    TLosslessJpegSteps(const TLosslessJpegSteps&) = delete;
    TLosslessJpegSteps& operator=(const TLosslessJpegSteps&) = delete;

    TLoadOutcome LoadFile(const std::string& path) override;
    bool ComposeBorder() override;
    TSaveOutcome SaveFile(const std::string& path) override;
    bool TakeBilevelBorderNote() override { return ordinary_.TakeBilevelBorderNote(); }

private:
    // A TIFF's pages, each loaded the ordinary way (inside the ordinary
    // steps' wrap), its JPEG blocks kept as stored; a JPEG page that can
    // take the lossless path is made ready for it, and its blocks are
    // written ready-made when the page is. One page's blocks at a time.
    TLoadOutcome LoadPage(int page, const std::function<TLoadOutcome()>& load) override;
    bool WritePage(int page, const std::function<bool()>& write) override;
    // Why the loaded TIFF page cannot take the lossless path, or empty.
    std::string TiffProblem();
    // A JPEG that takes the ordinary path: raised under strict, else noted.
    void NotLossless(const std::string& problem);

    TFileSteps& ordinary_;
    TImageView& source_;
    std::function<TBorderSettings()> settings_;
    TLosslessMode mode_;
    TJpegCoefficientImage image_;
    TJpegBorderWidths widths_;
    TColor color_ = clWhite;
    bool pending_ = false;  // the loaded file takes the lossless path
    bool tiff_ = false;     // the loaded file is a TIFF
    std::unique_ptr<TJpegBlockMosaic> mosaic_;  // the TIFF page loaded last, when it takes it
    int mosaicPage_ = 0;    // that page
    bool pageLossless_ = false;  // some TIFF page was written losslessly
    std::string note_;      // why a JPEG (page) took the ordinary path
};
