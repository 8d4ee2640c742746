#include "app/TBatchRun.h"

#include <cstdio>
#include <exception>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/PathText.h"

std::string UntouchedFilesText(int count) {
    char buf[128];
    std::snprintf(buf, sizeof buf, TRunTexts::untouchedFormat, count);
    return buf;
}

TBatchRun::TBatchRun(TFileSteps& steps, TRunHost& host, bool continueOnFileErrors)
    : steps_(steps), host_(host), continueOnFileErrors_(continueOnFileErrors) {}

void TBatchRun::CollectFiles(const std::string& folder, std::vector<std::string>& list, const std::string& mask) {
    CollectFolderFiles(folder, list, mask);
}

TRunStatus TBatchRun::Collect(const std::string& sourceText, std::vector<std::string>& fileList) {
    // A text of blanks only is as empty as no text; "/" alone is the root.
    if (sourceText.empty() || IsBlankFolderText(sourceText)) return TRunStatus::emptyPath;
    const std::string folder = NormalizeFolderText(sourceText);
    fileList.clear();
    CollectFiles(folder, fileList, "*");
    return fileList.empty() ? TRunStatus::noFiles : TRunStatus::finished;
}

TRunSummary TBatchRun::Run(const std::string& sourceText, std::vector<std::string>& fileList) {
    TRunSummary summary;
    // The loop yields once per entry, so a second press of the run button
    // can arrive here while a run is in progress: it would empty the list
    // under the loop and border files twice.
    if (running_) {
        summary.status = TRunStatus::busy;
        return summary;
    }
    summary.status = Collect(sourceText, fileList);
    if (summary.status == TRunStatus::emptyPath) {
        host_.ShowMessage(TRunTexts::emptyPath);
        return summary;
    }
    if (summary.status == TRunStatus::noFiles) {
        host_.ShowMessage(TRunTexts::noFiles);
        return summary;
    }

    summary.entries = static_cast<int>(fileList.size());
    host_.SetProgressMax(summary.entries);

    // The bar returns to 0 and the run ends however the loop is left, also
    // when a file error ends it on its way to the caller.
    struct Guard {
        TBatchRun& run;
        ~Guard() {
            run.running_ = false;
            if (run.host_.ProgressPosition() != 0) run.host_.SetProgressPosition(0);
        }
    } guard{*this};
    running_ = true;

    // By index: the list is the window's and must not be reallocated under
    // an iterator, whatever a handler does during the yield.
    for (size_t i = 0; i < fileList.size(); ++i) {
        const std::string path = fileList[i];
        host_.ProcessMessages();
        host_.SetProgressPosition(host_.ProgressPosition() + 1);
        if (!IsBorderImageName(path)) continue;
        ++summary.imageCount;
        ProcessEntry(path, summary);
    }

    if (summary.imageCount > 0 && host_.ProgressPosition() == host_.ProgressMax())
        host_.ShowMessage(TRunTexts::finished);
    if (steps_.TakeBilevelBorderNote()) host_.ShowMessage(TRunTexts::bilevelBorder);
    host_.SetProgressPosition(0);
    // A save that failed left the original in place: it is as untouched as a
    // file that did not load, and must not pass for bordered.
    const int untouched = summary.skipped + summary.failed;
    if (untouched > 0) host_.ShowMessage(UntouchedFilesText(untouched));
    return summary;
}

void TBatchRun::ProcessEntry(const std::string& path, TRunSummary& summary) {
    try {
        TLoadOutcome loaded = steps_.LoadFile(path);
        if (loaded != TLoadOutcome::loaded) {
            // Never write over a file with an image that was not (wholly)
            // loaded from it.
            ++summary.skipped;
            host_.FileSkipped(path, loaded);
            return;
        }
        if (!steps_.ComposeBorder()) {
            // Saving now would write the image back without its border.
            ++summary.failed;
            host_.FileFailed(path, "the border could not be added");
            return;
        }
        const TSaveOutcome saved = steps_.SaveFile(path);
        if (saved.saved) {
            ++summary.processed;
            if (!saved.path.empty()) host_.FileSaved(path, saved.path);
        } else if (saved.page != TLoadOutcome::loaded) {
            ++summary.skipped;
            host_.FileSkipped(path, saved.page);
        } else {
            ++summary.failed;
            host_.FileFailed(path, "the file could not be written");
        }
    } catch (const std::exception& e) {
        if (!continueOnFileErrors_) throw;
        ++summary.failed;
        host_.FileFailed(path, e.what());
    } catch (...) {
        if (!continueOnFileErrors_) throw;
        ++summary.failed;
        host_.FileFailed(path, "unknown error");
    }
}
