#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/TViewFileSteps.h"
#include "cli/BatchCommand.h"
#include "codecs/IEInitialize.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"


namespace {

// The two views of the window, without a window.
class TBatchSteps : public TFileSteps {
public:
    explicit TBatchSteps(const TBatchOptions& o)
        : steps_(
              source_, target_,
              [o] {
                  TBorderSettings s;
                  s.top = o.top;
                  s.left = o.left;
                  s.right = o.right;
                  s.bottom = o.bottom;
                  s.uniform = o.uniform;
                  s.color = o.color;
                  return s;
              },
              [cap = o.maxImageBytes] { return cap; }) {
        // No window shows the original: the bordered view may take its image,
        // and no one can undo the border, so no snapshot is written.
        steps_.SetMoveImage(true);
        target_.GetImageProc()->SetUndoLimit(0);
    }
    TLoadOutcome LoadFile(const std::string& path) override { return steps_.LoadFile(path); }
    bool ComposeBorder() override { return steps_.ComposeBorder(); }
    TSaveOutcome SaveFile(const std::string& path) override {
        const TSaveOutcome saved = steps_.SaveFile(path);
        // Nothing shows the bordered image once it is written: holding it
        // until the next file would double a worker's peak memory.
        target_.GetBitmap()->FreeImage(true);
        return saved;
    }
    bool TakeBilevelBorderNote() override { return steps_.TakeBilevelBorderNote(); }

private:
    TImageView source_;
    TImageView target_;
    TViewFileSteps steps_;
};

}  // namespace

int main(int argc, char** argv) {
    IEInitialize();
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunBatchCommand(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                           [](const TBatchOptions& o) { return std::make_unique<TBatchSteps>(o); });
}
