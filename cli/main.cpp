#include <csignal>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/TViewFileSteps.h"
#include "cli/BatchCommand.h"
#include "codecs/IEInitialize.h"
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
    TSaveOutcome SaveFile(const std::string& path) override { return steps_.SaveFile(path); }
    bool TakeBilevelBorderNote() override { return steps_.TakeBilevelBorderNote(); }

private:
    TImageView source_;
    TImageView target_;
    TViewFileSteps steps_;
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
