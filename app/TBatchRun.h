#pragma once
// The batch run without any widget: the folder walk and the per-file loop of
// load, border and save. The window and quillet-batch plug in their own
// per-file steps and their own host (progress bar, messages, yield).
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/SameFile.h"

// The window's texts.
struct TRunTexts {
    static constexpr const char* emptyPath = "路径不能为空";
    static constexpr const char* noFiles = "路径下没有图像文件";
    static constexpr const char* finished = "加框处理完成";
    // printf format with one %d: the number of image files left untouched
    // (not loaded, damaged, or not written).
    static constexpr const char* untouchedFormat = "有 %d 个文件无法读取或已损坏，未作修改";
    // Said once per run when a bilevel page took black or white.
    static constexpr const char* bilevelBorder = "黑白图像无法使用所选颜色，其边框已改用黑色或白色";
};

// How a load went. A damaged load delivered an image, but one that is not
// the whole file (the reader patched over missing data): it must not be
// written back. An unsupported file loaded, but could not be written back
// whole and exact (a page kind no pixel format holds, reduced-resolution
// pages): it is left as it is too. A file too large was refused from its
// header alone, before its pixels were allocated (above the size cap, or
// claiming far more than its data holds). A TIFF of too many pages is
// refused from its chain of directories alone, before any page is read.
enum class TLoadOutcome { loaded, failed, damaged, unsupported, tooLarge, tooManyPages };

// How a save went. A file of several pages is saved page by page into one
// replacement; a later page that does not load whole ends the save with its
// load outcome, and the file stays as it was.
struct TSaveOutcome {
    bool saved = false;
    TLoadOutcome page = TLoadOutcome::loaded;  // a later page's load, when not loaded
    // Which way a saved JPEG was written, for the report: "lossless", or
    // "re-encoded: " and why not losslessly; empty when no choice was made.
    std::string path;

    static TSaveOutcome Saved() { return {true, TLoadOutcome::loaded, {}}; }
    static TSaveOutcome Failed() { return {false, TLoadOutcome::loaded, {}}; }
    static TSaveOutcome PageNotLoaded(TLoadOutcome why) { return {false, why, {}}; }
};

// What other steps may do around each page a file's steps load and write (a
// TIFF's pages one by one, page 0 the only one of any other file): each
// call runs the step it is given and may act before and after it.
class TPageWrap {
public:
    virtual ~TPageWrap() = default;
    virtual TLoadOutcome LoadPage(int /*page*/, const std::function<TLoadOutcome()>& load) { return load(); }
    // write is false when the writer failed.
    virtual bool WritePage(int /*page*/, const std::function<bool()>& write) { return write(); }
};

// The three calls the loop makes for one image file.
class TFileSteps {
public:
    virtual ~TFileSteps() = default;
    // Loads the file into the first view.
    virtual TLoadOutcome LoadFile(const std::string& path) = 0;
    // Copies the first view into the second and adds the border there;
    // false when the bordered canvas could not be had (nothing is saved).
    virtual bool ComposeBorder() = 0;
    // Writes the second view over the file (with every further page of the
    // file, each loaded and bordered in turn); not saved when the writer
    // reported failure or a later page did not load (the original is then
    // kept). File-open and file-create errors are raised, not returned.
    virtual TSaveOutcome SaveFile(const std::string& path) = 0;
    // Some bilevel page since the last call took black or white for the
    // colour asked; the note is cleared, so each run says it once.
    virtual bool TakeBilevelBorderNote() { return false; }
    // Steps that load and write page by page call wrap around each page
    // from now on (none: the pages as they are); the caller keeps it alive.
    virtual void SetPageWrap(TPageWrap* /*wrap*/) {}
};

// What the run needs from the program around it.
class TRunHost {
public:
    virtual ~TRunHost() = default;
    // The one yield per entry: lets the window repaint and answer.
    virtual void ProcessMessages() = 0;
    virtual int ProgressMax() const = 0;
    virtual void SetProgressMax(int max) = 0;
    virtual int ProgressPosition() const = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // A file left untouched because its load failed, was damaged, is not
    // supported or is too large.
    virtual void FileSkipped(const std::string& /*path*/, TLoadOutcome /*why*/) {}
    // A file that could not be opened, created or written (only reported
    // when the run goes on after such errors).
    virtual void FileFailed(const std::string& /*path*/, const std::string& /*reason*/) {}
    // A file saved by the way its steps name (TSaveOutcome::path), when they
    // chose between ways.
    virtual void FileSaved(const std::string& /*path*/, const std::string& /*how*/) {}
    // A second name (a hard link) of a file the run already met as first:
    // the file is bordered once, under its first name.
    virtual void FileSameAs(const std::string& /*path*/, const std::string& /*first*/) {}
    // A folder whose files could not (all) be listed; reason is the system's.
    virtual void FolderUnreadable(const std::string& /*folder*/, const std::string& /*reason*/) {}
    // The closing message that counts the untouched files; a host that kept
    // the reports above may show them with it.
    virtual void ShowUntouchedMessage(const std::string& text) { ShowMessage(text); }
};

enum class TRunStatus {
    emptyPath,  // the source text is empty or blank
    noFiles,    // the walk found no file at all
    finished,   // the loop went through every entry
    busy,       // a run was already in progress: nothing was started
};

struct TRunSummary {
    TRunStatus status = TRunStatus::emptyPath;
    int entries = 0;     // files collected, of any type
    int imageCount = 0;  // .JPG/.TIF entries looked at
    int processed = 0;   // loaded, bordered and saved
    int skipped = 0;     // not loaded whole (failed, damaged, unsupported, too large): left byte for byte
    int failed = 0;      // not bordered, an open/create/write error, or a folder not read
    int unreadableFolders = 0;  // of failed: folders whose files could not be listed
    int sameFile = 0;    // second names of a file met before: neither bordered nor counted above
};

class TBatchRun {
public:
    // When continueOnFileErrors is false (the window), a file-open or
    // file-create error ends the run and reaches the caller, after the bar
    // has returned to 0. When true (the command line), any error of one file
    // is reported through the host and the run goes on with the next.
    TBatchRun(TFileSteps& steps, TRunHost& host, bool continueOnFileErrors = false);

    // The whole run on the text of the source folder; fileList is emptied and
    // refilled with the walk's result, which it keeps after the run.
    TRunSummary Run(const std::string& sourceText, std::vector<std::string>& fileList);

    // One image file: load, border, save; the result goes to summary and
    // the host. quillet-batch drives its own loop with it.
    void ProcessEntry(const std::string& path, TRunSummary& summary);

    // The collection alone, without messages: checks and normalises the text
    // and walks the folder. Returns emptyPath, noFiles or finished; noFiles
    // only when the walk found neither a file nor a folder it could not read.
    static TRunStatus Collect(const std::string& sourceText, std::vector<std::string>& fileList,
                              std::vector<TUnreadableFolder>* unreadable = nullptr);

    // For each entry of the list, the earlier entry naming the same image
    // file, or kFirstName. Only the names a run borders take part: a.txt
    // linked to b.jpg leaves b.jpg to be bordered. Decide it before any file
    // is written: a save may give a file a new inode.
    static std::vector<std::ptrdiff_t> SecondImageNames(const std::vector<std::string>& fileList);

    // Before a run touches any file: finishes what killed runs left half
    // done and takes their leftovers out of the list, keeping each
    // unreadable folder's place among the entries that stay.
    static void RecoverBeforeRun(std::vector<std::string>& fileList, std::vector<TUnreadableFolder>& unreadable);

    // The folder walk: appends every file under folder (no trailing "/").
    static void CollectFiles(const std::string& folder, std::vector<std::string>& list,
                             const std::string& mask);

    // True while the loop runs (a yield may re-enter the program).
    bool Running() const { return running_; }

private:
    void ReportFolder(const TUnreadableFolder& folder, TRunSummary& summary);

    TFileSteps& steps_;
    TRunHost& host_;
    bool continueOnFileErrors_;
    bool running_ = false;
};

// The text of the untouched-files message for count files.
std::string UntouchedFilesText(int count);
