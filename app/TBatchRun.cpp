#include "app/TBatchRun.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/fs/FileAt.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/LeftoverSweep.h"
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

TRunStatus TBatchRun::Collect(const std::string& sourceText, std::vector<std::string>& fileList,
                              std::vector<TUnreadableFolder>* unreadable) {
    // A text of blanks only is as empty as no text; "/" alone is the root.
    if (sourceText.empty() || IsBlankFolderText(sourceText)) return TRunStatus::emptyPath;
    const std::string folder = NormalizeFolderText(sourceText);
    fileList.clear();
    CollectFolderFiles(folder, fileList, "*", unreadable);
    // A folder that could not be read may hold the images the user meant:
    // "no image files" would be a wrong answer then.
    const bool anyUnreadable = unreadable && !unreadable->empty();
    return fileList.empty() && !anyUnreadable ? TRunStatus::noFiles : TRunStatus::finished;
}

std::vector<std::ptrdiff_t> TBatchRun::SecondImageNames(const std::vector<std::string>& fileList) {
    std::vector<std::string> images;
    std::vector<size_t> at;
    for (size_t i = 0; i < fileList.size(); ++i)
        if (IsBorderImageName(fileList[i])) {
            images.push_back(fileList[i]);
            at.push_back(i);
        }
    std::vector<std::ptrdiff_t> first(fileList.size(), kFirstName);
    const std::vector<std::ptrdiff_t> found = FindSecondNames(images);
    for (size_t k = 0; k < found.size(); ++k)
        if (found[k] != kFirstName) first[at[k]] = static_cast<std::ptrdiff_t>(at[static_cast<size_t>(found[k])]);
    return first;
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
    std::vector<TUnreadableFolder> unreadable;
    summary.status = Collect(sourceText, fileList, &unreadable);
    if (summary.status == TRunStatus::emptyPath) {
        host_.ShowMessage(TRunTexts::emptyPath);
        return summary;
    }
    if (summary.status == TRunStatus::noFiles) {
        host_.ShowMessage(TRunTexts::noFiles);
        return summary;
    }

    // Before any file is touched: what killed runs left half done.
    RecoverBeforeRun(fileList, unreadable);
    summary.entries = static_cast<int>(fileList.size());
    // Only unreadable folders: a bar of maximum 0 would show as busy.
    if (summary.entries > 0) host_.SetProgressMax(summary.entries);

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

    // Decided before any file is written: a save may give a file a new inode.
    const std::vector<std::ptrdiff_t> firstName = SecondImageNames(fileList);
    // An unreadable folder is reported where its files would have come.
    size_t nextFolder = 0;
    auto foldersUpTo = [&](size_t position) {
        for (; nextFolder < unreadable.size() && unreadable[nextFolder].position <= position; ++nextFolder)
            ReportFolder(unreadable[nextFolder], summary);
    };

    // By index: the list is the window's and must not be reallocated under
    // an iterator, whatever a handler does during the yield.
    for (size_t i = 0; i < fileList.size(); ++i) {
        const std::string path = fileList[i];
        foldersUpTo(i);
        host_.ProcessMessages();
        host_.SetProgressPosition(host_.ProgressPosition() + 1);
        if (!IsBorderImageName(path)) continue;
        ++summary.imageCount;
        if (firstName[i] != kFirstName) {
            ++summary.sameFile;
            host_.FileSameAs(path, fileList[static_cast<size_t>(firstName[i])]);
            continue;
        }
        ProcessEntry(path, summary);
    }
    foldersUpTo(fileList.size());

    if (summary.imageCount > 0 && host_.ProgressPosition() == host_.ProgressMax())
        host_.ShowMessage(TRunTexts::finished);
    if (steps_.TakeBilevelBorderNote()) host_.ShowMessage(TRunTexts::bilevelBorder);
    host_.SetProgressPosition(0);
    // A save that failed left the original in place: it is as untouched as a
    // file that did not load, and must not pass for bordered.
    const int untouched = summary.skipped + summary.failed;
    if (untouched > 0) host_.ShowUntouchedMessage(UntouchedFilesText(untouched));
    return summary;
}

void TBatchRun::RecoverBeforeRun(std::vector<std::string>& fileList, std::vector<TUnreadableFolder>& unreadable) {
    if (unreadable.empty()) {
        RecoverInterruptedSaves(fileList);
        return;
    }
    const std::vector<std::string> before = fileList;
    RecoverInterruptedSaves(fileList);
    // What stays keeps its order: a folder's new place is the number of
    // entries kept before its old one.
    size_t kept = 0, f = 0;
    for (size_t i = 0; i <= before.size() && f < unreadable.size(); ++i) {
        for (; f < unreadable.size() && unreadable[f].position <= i; ++f) unreadable[f].position = kept;
        if (i < before.size() && kept < fileList.size() && fileList[kept] == before[i]) ++kept;
    }
    for (; f < unreadable.size(); ++f) unreadable[f].position = fileList.size();
}

void TBatchRun::ReportFolder(const TUnreadableFolder& folder, TRunSummary& summary) {
    ++summary.failed;
    ++summary.unreadableFolders;
    host_.FolderUnreadable(folder.path, std::strerror(folder.error));
}

void TBatchRun::ProcessEntry(const std::string& path, TRunSummary& summary) {
    try {
        // Another run over the same file waits until this one has replaced it.
        TFileLock lock(path);
        // The run we waited for may have been killed half-way through an
        // in-place rewrite.
        if (lock.Waited()) FinishInterruptedCopiesOf(path);
        // Opened once, not through a link, and held until the save: a name
        // swapped under the run is neither read nor written through.
        const TOpenedFile opened(path);
        const TFileAtScope held(opened.Target(), opened.Fd());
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
