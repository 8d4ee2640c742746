#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/TLosslessJpegSteps.h"
#include "app/TViewFileSteps.h"
#include "cli/BatchCommand.h"
#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegCodec.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"


namespace {

// The two views of the window, without a window.
TBorderSettings BorderOf(const TBatchOptions& o) {
    TBorderSettings s;
    s.top = o.top;
    s.left = o.left;
    s.right = o.right;
    s.bottom = o.bottom;
    s.uniform = o.uniform;
    s.color = o.color;
    return s;
}

class TBatchSteps : public TFileSteps {
public:
    explicit TBatchSteps(const TBatchOptions& o)
        : steps_(source_, target_, [o] { return BorderOf(o); }, [cap = o.maxImageBytes] { return cap; }),
          jpegQuality_(o.jpegQuality) {
        if (o.lossless != TBatchOptions::TLossless::off)
            lossless_ = std::make_unique<TLosslessJpegSteps>(
                steps_, source_, [o] { return BorderOf(o); },
                o.lossless == TBatchOptions::TLossless::strict ? TLosslessMode::strict : TLosslessMode::fallBack);
        // No window shows the original: the bordered view may take its image,
        // and no one can undo the border, so no snapshot is written.
        steps_.SetMoveImage(true);
        target_.GetImageProc()->SetUndoLimit(0);
        // A TIFF page's JPEG settings are the loading record's: no load
        // changes them, and every page of a file is loaded into it.
        TIOParamsVals& pages = source_.GetImageIO()->Params();
        if (jpegQuality_ > 0) pages.tiff.tiffJpegQuality = jpegQuality_;
        pages.tiff.tiffJpegKeepTables = jpegQuality_ == TBatchOptions::kJpegQualitySource;
    }
    TLoadOutcome LoadFile(const std::string& path) override {
        path_ = path;
        return Steps().LoadFile(path);
    }
    bool ComposeBorder() override {
        if (!Steps().ComposeBorder()) return false;
        // The ordinary save of a JPEG at the quality asked, or with the
        // file's own tables and sampling (the lossless path keeps them anyway).
        TIOParamsVals& p = target_.GetImageIO()->Params();
        if (p.fileType != ioJPEG) return true;
        if (jpegQuality_ > 0) p.jpeg.jpegQuality = jpegQuality_;
        if (jpegQuality_ == TBatchOptions::kJpegQualitySource) {
            TIEWideFileStream in(path_, fmOpenRead);
            ReadJpegSourceTables(in, p.jpeg.jpegSourceTables);
        }
        return true;
    }
    TSaveOutcome SaveFile(const std::string& path) override {
        const TSaveOutcome saved = Steps().SaveFile(path);
        // Nothing shows the bordered image once it is written: holding it
        // until the next file would double a worker's peak memory.
        target_.GetBitmap()->FreeImage(true);
        return saved;
    }
    bool TakeBilevelBorderNote() override { return Steps().TakeBilevelBorderNote(); }

private:
    TFileSteps& Steps() { return lossless_ ? static_cast<TFileSteps&>(*lossless_) : steps_; }

    TImageView source_;
    TImageView target_;
    TViewFileSteps steps_;
    std::unique_ptr<TLosslessJpegSteps> lossless_;
    int jpegQuality_ = 0;
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    // Beyond a file-size limit a write should fail and the save with it, not
    // end the whole run.
    std::signal(SIGXFSZ, SIG_IGN);
    IEInitialize();
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunBatchCommand(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                           [](const TBatchOptions& o) { return std::make_unique<TBatchSteps>(o); });
}
