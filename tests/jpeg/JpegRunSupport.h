#pragma once
// A whole run over a folder through the real views, front and codecs, as
// the program's start-up wires them.
#include <filesystem>
#include <string>
#include <vector>

#include "app/TBatchRun.h"
#include "app/TViewFileSteps.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "tests/support/QuietRunHost.h"
#include "views/TImageView.h"

namespace quillet::test {

// A run over a folder with the given per-file steps, after what the
// program's start-up does (the registry, then the codecs).
inline TRunSummary RunFolder(TFileSteps& steps, TRunHost& host, const std::filesystem::path& folder) {
    if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    TBatchRun run(steps, host);
    std::vector<std::string> list;
    return run.Run(folder.string(), list);
}

// The run's own steps over two views.
struct TRun {
    TImageView source, target;
    TViewFileSteps steps;
    TQuietRunHost host;
    explicit TRun(const TBorderSettings& s) : steps(source, target, [s] { return s; }) {}
    TRunSummary Go(const std::filesystem::path& folder) { return RunFolder(steps, host, folder); }
};

}  // namespace quillet::test
