#pragma once
// One file of quillet-batch in a benchmark: the same two views and per-file
// steps, set up as the program sets them up, with a uniform white border.
#include <chrono>
#include <filesystem>

#include "app/TViewFileSteps.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "views/TImageProc.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"

struct TQuillet {
    TImageView source, target;
    TViewFileSteps steps;
    explicit TQuillet(int border)
        : steps(source, target, [border] {
              TBorderSettings s;
              s.left = border;
              s.uniform = true;
              s.color = clWhite;
              return s;
          }) {
        if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();
        // As quillet-batch runs.
        steps.SetMoveImage(true);
        target.GetImageProc()->SetUndoLimit(0);
    }
    // Load, border, save; phases (when given) receive the three times in ms.
    bool Once(const std::filesystem::path& file, double* phases = nullptr) {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        if (steps.LoadFile(file.string()) != TLoadOutcome::loaded) return false;
        const auto t1 = Clock::now();
        const bool bordered = steps.ComposeBorder();
        const auto t2 = Clock::now();
        const bool ok = bordered && steps.SaveFile(file.string()).saved;
        // As quillet-batch does: the written image goes, and its block waits
        // for the next load.
        target.GetBitmap()->FreeImage(true);
        const auto t3 = Clock::now();
        if (phases) {
            phases[0] = std::chrono::duration<double, std::milli>(t1 - t0).count();
            phases[1] = std::chrono::duration<double, std::milli>(t2 - t1).count();
            phases[2] = std::chrono::duration<double, std::milli>(t3 - t2).count();
        }
        return ok;
    }
};
