/*
 * Tests TBatchRun against two fakes. FakeSteps stands in for loading, bordering and saving a file.
 * FakeHost stands in for the window's progress bar, messages and per-file reports. Both write into
 * one Log, so a test can check step calls and host calls as a single ordered sequence. RunFixture
 * fills a temporary folder and runs over it, keeping the file list the run fills. The final test
 * calls the static RecoverBeforeRun on its own, without the fixture.
 */
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/TBatchRun.h"
#include "platform/fs/TStream.h"
#include "platform/fs/TempFileNames.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::TempDir;
using quillet::test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Everything the run does, in one log: steps and host calls interleaved.
struct Log {
    std::vector<std::string> events;
    void Add(std::string e) { events.push_back(std::move(e)); }
    // rfind from position 0 can only match at the start, so this keeps the events that begin with
    // prefix, in their original order.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

// Events carry only the file name, so expectations do not depend on where the temporary folder is.
std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

class FakeSteps : public TFileSteps {
public:
    explicit FakeSteps(Log& log) : log_(log) {}
    // All the maps are keyed by file name. A name not present gets the default: loaded, no action,
    // a successful save.
    std::map<std::string, TLoadOutcome> loadOutcome;                 // by file name; default loaded
    std::map<std::string, std::function<void()>> onLoad, onSave;    // by file name: e.g. throw
    std::map<std::string, bool> saveResult;                         // default true
    std::map<std::string, TLoadOutcome> pageOutcome;  // a later page's load that ends the save

    TLoadOutcome LoadFile(const std::string& path) override {
        log_.Add("load " + Name(path));
        if (auto f = onLoad.find(Name(path)); f != onLoad.end()) f->second();
        auto o = loadOutcome.find(Name(path));
        return o == loadOutcome.end() ? TLoadOutcome::loaded : o->second;
    }
    bool composeResult = true;
    bool ComposeBorder() override {
        log_.Add("compose");
        return composeResult;
    }
    TSaveOutcome SaveFile(const std::string& path) override {
        log_.Add("save " + Name(path));
        if (auto f = onSave.find(Name(path)); f != onSave.end()) f->second();
        // Checked before saveResult, so a page outcome wins when both are set for one name.
        // SaveFile is still logged first.
        if (auto p = pageOutcome.find(Name(path)); p != pageOutcome.end()) return TSaveOutcome::PageNotLoaded(p->second);
        auto r = saveResult.find(Name(path));
        return r == saveResult.end() || r->second ? TSaveOutcome::Saved() : TSaveOutcome::Failed();
    }
    bool bilevelSubstituted = false;
    // std::exchange hands back the note and clears it, so one substitution is reported only once
    // across runs.
    bool TakeBilevelBorderNote() override { return std::exchange(bilevelSubstituted, false); }

private:
    Log& log_;
};

class FakeHost : public TRunHost {
public:
    explicit FakeHost(Log& log) : log_(log) {}
    std::function<void()> onYield;
    // Mirrors of the bar's state, so a test can read them even after Run has thrown.
    int max = 100, position = 0;

    void ProcessMessages() override {
        log_.Add("yield");
        // Lets a test act while the run is paused, as a user could during the yield.
        if (onYield) onYield();
    }
    int ProgressMax() const override { return max; }
    void SetProgressMax(int m) override {
        max = m;
        log_.Add("max " + std::to_string(m));
    }
    int ProgressPosition() const override { return position; }
    void SetProgressPosition(int p) override {
        position = p;
        log_.Add("bar " + std::to_string(p));
    }
    void ShowMessage(const std::string& text) override { log_.Add("message " + text); }
    void FileSkipped(const std::string& path, TLoadOutcome why) override {
        // Any outcome other than damaged or unsupported is logged as "skipped failed".
        const char* reason = why == TLoadOutcome::damaged       ? "skipped damaged "
                             : why == TLoadOutcome::unsupported ? "skipped unsupported "
                                                                : "skipped failed ";
        log_.Add(reason + Name(path));
    }
    void FileFailed(const std::string& path, const std::string& reason) override {
        log_.Add("failed " + Name(path) + ": " + reason);
    }
    void FileSameAs(const std::string& path, const std::string& first) override {
        log_.Add("same " + Name(path) + " as " + Name(first));
    }
    void FolderUnreadable(const std::string& folder, const std::string& reason) override {
        log_.Add("folder " + folder + ": " + reason);
    }

private:
    Log& log_;
};

struct RunFixture : ::testing::Test {
    TempDir dir;
    Log log;
    FakeSteps steps{log};
    FakeHost host{log};
    std::vector<std::string> fileList;

    void Files(std::initializer_list<const char*> names) { quillet::test::MakeFiles(dir.path(), names, "data"); }
    // Empty text means the temporary folder. goOn true is the command-line run, which reports file
    // errors and continues. false is the window run, which lets them escape.
    TRunSummary Run(bool goOn = false, std::string text = "") {
        TBatchRun run(steps, host, goOn);
        return run.Run(text.empty() ? dir.path().string() : text, fileList);
    }
};

}  // namespace

// Every entry gets a yield and a bar step, but only the .jpg and .TIF names are loaded. The
// sub-folder's entry comes before the top folder's files. The finished message is shown before the
// bar goes back to 0.
TEST_F(RunFixture, EachEntryYieldsAdvancesTheBarThenLoadsBordersAndSaves) {
    Files({"1.txt", "2.txt", "3.txt", "a.jpg", "sub/b.TIF"});
    TRunSummary s = Run();
    EXPECT_THAT(log.events,
                ElementsAre("max 5",                                                       //
                            "yield", "bar 1", "load b.TIF", "compose", "save b.TIF",       // sub-folder first
                            "yield", "bar 2",                                              //
                            "yield", "bar 3",                                              //
                            "yield", "bar 4",                                              //
                            "yield", "bar 5", "load a.jpg", "compose", "save a.jpg",       //
                            "message 加框处理完成", "bar 0"));
    EXPECT_EQ(s.status, TRunStatus::finished);
    EXPECT_EQ(s.entries, 5);
    EXPECT_EQ(s.imageCount, 2);
    EXPECT_EQ(s.processed, 2);
    EXPECT_EQ(fileList.size(), 5u);  // kept after the run, every type
}

// .jpeg and .tiff names are walked and counted on the bar but not loaded. With no image at all, no
// message is shown.
TEST_F(RunFixture, FilesButNoImageFillTheBarSilently) {
    Files({"a.txt", "b.jpeg", "c.tiff"});
    TRunSummary s = Run();
    EXPECT_THAT(log.Only("message"), IsEmpty());
    EXPECT_THAT(log.Only("load"), IsEmpty());
    EXPECT_THAT(log.Only("bar"), ElementsAre("bar 1", "bar 2", "bar 3", "bar 0"));
    EXPECT_EQ(s.imageCount, 0);
}

// Spaces and a tab count as empty. The run stops before walking, and the list from the previous
// run is left as it was.
TEST_F(RunFixture, EmptyOrBlankTextChangesNothing) {
    fileList = {"from the last run"};
    for (std::string text : {std::string(""), std::string("  \t ")}) {
        log.events.clear();
        TBatchRun run(steps, host);
        TRunSummary s = run.Run(text, fileList);
        EXPECT_EQ(s.status, TRunStatus::emptyPath);
        EXPECT_THAT(log.events, ElementsAre("message 路径不能为空"));
        EXPECT_THAT(fileList, ElementsAre("from the last run"));
    }
}

// Only empty folders, plus an image inside a dot-named folder: no entry is found, max is never
// set, and the old list is emptied. A path that does not exist shows the same message.
TEST_F(RunFixture, NoFileAtAllLeavesTheBarAlone) {
    fs::create_directories(dir / "only/folders");
    fs::create_directories(dir / ".hidden");
    WriteFileBytes(dir / ".hidden/a.jpg", "x");
    fileList = {"from the last run"};
    TRunSummary s = Run();
    EXPECT_EQ(s.status, TRunStatus::noFiles);
    EXPECT_THAT(log.events, ElementsAre("message 路径下没有图像文件"));
    EXPECT_THAT(fileList, IsEmpty());
    log.events.clear();
    Run(false, (dir / "missing").string());
    EXPECT_THAT(log.events, ElementsAre("message 路径下没有图像文件"));
}

// Blanks around the text and the trailing slash are dropped, so the listed path has a single '/'
// before the name.
TEST_F(RunFixture, TrailingSlashAndBlanksWalkTheSameFolder) {
    Files({"a.jpg"});
    Run(false, "  " + dir.path().string() + "/ ");
    EXPECT_THAT(fileList, ElementsAre(dir.path().string() + "/a.jpg"));
}

// A load that returns failed or damaged counts as an image and as skipped, and gets neither
// compose nor save.
TEST_F(RunFixture, FailedOrDamagedLoadIsNeitherBorderedNorSaved) {
    Files({"a.jpg", "b.jpg", "c.jpg", "d.txt"});
    steps.loadOutcome["a.jpg"] = TLoadOutcome::failed;
    steps.loadOutcome["c.jpg"] = TLoadOutcome::damaged;
    TRunSummary s = Run();
    EXPECT_THAT(log.Only("save"), ElementsAre("save b.jpg"));
    EXPECT_THAT(log.Only("compose"), ElementsAre("compose"));
    EXPECT_THAT(log.Only("skipped"), ElementsAre("skipped failed a.jpg", "skipped damaged c.jpg"));
    EXPECT_EQ(s.imageCount, 3);  // still counted as images
    EXPECT_EQ(s.skipped, 2);
    EXPECT_EQ(s.processed, 1);
    // The run's own message, the bar back at 0, then the untouched count.
    auto tail = std::vector<std::string>(log.events.end() - 3, log.events.end());
    EXPECT_THAT(tail, ElementsAre("message 加框处理完成", "bar 0", "message 有 2 个文件无法读取或已损坏，未作修改"));
}

// a.tif is saved, but the save ends with a page that did not load. It therefore counts as skipped
// with that page's reason, not as failed.
TEST_F(RunFixture, ALaterPageThatDoesNotLoadLeavesTheFileSkippedWithItsReason) {
    Files({"a.tif", "b.tif", "c.tif"});
    steps.pageOutcome["a.tif"] = TLoadOutcome::damaged;
    steps.loadOutcome["b.tif"] = TLoadOutcome::unsupported;
    TRunSummary s = Run();
    EXPECT_THAT(log.Only("skipped"), ElementsAre("skipped damaged a.tif", "skipped unsupported b.tif"));
    EXPECT_THAT(log.Only("save"), ElementsAre("save a.tif", "save c.tif"));
    EXPECT_EQ(s.skipped, 2);
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(s.processed, 1);
}

// The substitution note is shown after the finished message. Because taking the note clears it,
// the next run shows only the finished message.
TEST_F(RunFixture, ABilevelBorderColourChangeIsSaidOnceAfterTheRun) {
    Files({"a.tif", "b.tif"});
    steps.bilevelSubstituted = true;
    Run();
    EXPECT_THAT(log.Only("message"),
                ElementsAre("message 加框处理完成", "message 黑白图像无法使用所选颜色，其边框已改用黑色或白色"));
    // The next run has no such page to tell of.
    log.events.clear();
    Run();
    EXPECT_THAT(log.Only("message"), ElementsAre("message 加框处理完成"));
}

// With nothing processed, the finished message still comes first, followed by the untouched count
// of 1.
TEST_F(RunFixture, EveryLoadFailingStillReportsTheRunFinished) {
    Files({"a.jpg"});
    steps.loadOutcome["a.jpg"] = TLoadOutcome::failed;
    Run();
    EXPECT_THAT(log.Only("message"),
                ElementsAre("message 加框处理完成", "message 有 1 个文件无法读取或已损坏，未作修改"));
}

// The window run lets EFOpenError escape. a.jpg was already saved and c.jpg was never loaded, yet
// the bar is back at 0 and Running is false, so the same object can run again and process all
// three.
TEST_F(RunFixture, FileErrorEndsTheWindowRunWithTheBarBackAtZero) {
    Files({"a.jpg", "b.jpg", "c.jpg"});
    steps.onLoad["b.jpg"] = [] { throw EFOpenError("Cannot open file \"b.jpg\". Permission denied"); };
    TBatchRun run(steps, host);
    EXPECT_THROW(run.Run(dir.path().string(), fileList), EFOpenError);
    EXPECT_THAT(log.Only("save"), ElementsAre("save a.jpg"));  // earlier rewritten, later untouched
    EXPECT_THAT(log.Only("load"), ElementsAre("load a.jpg", "load b.jpg"));
    EXPECT_THAT(log.Only("message"), IsEmpty());
    EXPECT_EQ(host.position, 0);
    EXPECT_FALSE(run.Running());
    // The next run starts normally.
    steps.onLoad.clear();
    log.events.clear();
    EXPECT_EQ(run.Run(dir.path().string(), fileList).processed, 3);
}

// With goOn, a throwing load, a throwing save and a false save each become a "failed" report. The
// first two give the exception text; the false save gives a fixed reason. a.jpg is never saved
// because its load threw.
TEST_F(RunFixture, CommandLineRunReportsFileErrorsAndGoesOn) {
    Files({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    steps.onLoad["a.jpg"] = [] { throw EFOpenError("Cannot open file \"a.jpg\". Permission denied"); };
    steps.onSave["b.jpg"] = [] { throw EFCreateError("Cannot create file \"b.jpg\". Read-only file system"); };
    steps.saveResult["c.jpg"] = false;  // the writer failed; the original was kept
    TRunSummary s = Run(/*goOn=*/true);
    EXPECT_THAT(log.Only("failed"), ElementsAre("failed a.jpg: Cannot open file \"a.jpg\". Permission denied",
                                                "failed b.jpg: Cannot create file \"b.jpg\". Read-only file system",
                                                "failed c.jpg: the file could not be written"));
    EXPECT_THAT(log.Only("save"), ElementsAre("save b.jpg", "save c.jpg", "save d.jpg"));
    EXPECT_EQ(s.failed, 3);
    EXPECT_EQ(s.processed, 1);
    EXPECT_EQ(host.position, 0);
    EXPECT_THAT(log.Only("message"),
                ElementsAre("message 加框处理完成", "message 有 3 个文件无法读取或已损坏，未作修改"));
}

// In a window run a false save does not throw. It counts as failed and the run carries on to
// b.jpg.
TEST_F(RunFixture, WindowRunCountsAFailedSaveAsUntouched) {
    Files({"a.jpg", "b.jpg"});
    steps.saveResult["a.jpg"] = false;
    TRunSummary s = Run();
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.processed, 1);
    EXPECT_THAT(log.Only("message"),
                ElementsAre("message 加框处理完成", "message 有 1 个文件无法读取或已损坏，未作修改"));
}

// When ComposeBorder returns false, the file is not saved and is reported with its own fixed
// reason.
TEST_F(RunFixture, ImageThatCouldNotBeBorderedIsNotSaved) {
    Files({"a.jpg"});
    steps.composeResult = false;
    TRunSummary s = Run();
    EXPECT_THAT(log.Only("save"), IsEmpty());
    EXPECT_THAT(log.Only("failed"), ElementsAre("failed a.jpg: the border could not be added"));
    EXPECT_EQ(s.failed, 1);
    EXPECT_THAT(log.Only("message"),
                ElementsAre("message 加框处理完成", "message 有 1 个文件无法读取或已损坏，未作修改"));
}

// A second Run started inside the first yield returns busy without loading anything. The outer run
// still loads each file once and keeps its two-entry list.
TEST_F(RunFixture, SecondRunDuringTheYieldStartsNothing) {
    Files({"a.jpg", "b.jpg"});
    TBatchRun run(steps, host);
    TRunSummary nested;
    int yields = 0;
    host.onYield = [&] {
        if (++yields == 1) nested = run.Run(dir.path().string(), fileList);
    };
    TRunSummary s = run.Run(dir.path().string(), fileList);
    EXPECT_EQ(nested.status, TRunStatus::busy);
    EXPECT_EQ(s.processed, 2);
    EXPECT_THAT(log.Only("load"), ElementsAre("load a.jpg", "load b.jpg"));  // each file once
    EXPECT_EQ(fileList.size(), 2u);
}

// Hard links: the file is bordered once, under the name the walk meets
// first; its other names are reported and counted apart, not as failures.
// Only names the run borders count: a text file's link to an image leaves
// the image to be bordered.
TEST_F(RunFixture, ASecondNameOfAFileIsReportedNotBorderedAgain) {
    Files({"a.jpg", "notes.txt"});
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "a.jpg", dir / "sub/b.JPG");  // met first: sub-folders come first
    fs::create_hard_link(dir / "a.jpg", dir / "c.tif");
    fs::create_hard_link(dir / "notes.txt", dir / "z.jpg");
    // Run with goOn. The four image names count as images: b.JPG, a.jpg, c.tif and z.jpg.
    TRunSummary s = Run(true);
    // Only the first image name of a file is loaded. Each later name logs "same" against that
    // first name and gets no compose or save.
    EXPECT_THAT(log.events, ElementsAre("max 5",                                                   //
                                        "yield", "bar 1", "load b.JPG", "compose", "save b.JPG",  //
                                        "yield", "bar 2", "same a.jpg as b.JPG",                  //
                                        "yield", "bar 3", "same c.tif as b.JPG",                  //
                                        "yield", "bar 4",                                         // notes.txt
                                        "yield", "bar 5", "load z.jpg", "compose", "save z.jpg",  //
                                        "message 加框处理完成", "bar 0"));
    EXPECT_EQ(s.imageCount, 4);
    EXPECT_EQ(s.processed, 2);
    EXPECT_EQ(s.sameFile, 2);
    EXPECT_EQ(s.skipped, 0);
    EXPECT_EQ(s.failed, 0);
}

// A folder the walk could not read is reported where its files would have
// come, counts as failed, and is counted in the closing message; a run that
// found nothing else still says so rather than "no image files".
TEST_F(RunFixture, AFolderThatCouldNotBeReadIsReportedAndCounted) {
    Files({"a.jpg", "e/b.jpg"});
    // Builds a folder chain deep enough that the walk fails with a name-too-long error. top is the
    // start of the chain.
    const fs::path top = quillet::test::MakeDeepFolders(dir / "e", "deep.jpg");
    TRunSummary s = Run();
    std::vector<std::string> folders = log.Only("folder ");
    ASSERT_EQ(folders.size(), 1u);
    // The report starts with a path below top.
    EXPECT_EQ(folders[0].rfind("folder " + top.string() + "/", 0), 0u);
    EXPECT_THAT(folders[0], ::testing::EndsWith(": File name too long"));
    // The report is removed so the other events can be checked in order. Its exact position is not
    // asserted.
    log.events.erase(std::find(log.events.begin(), log.events.end(), folders[0]));
    // max 2 shows that the unreadable folder is not an entry, although it counts as failed in the
    // closing message.
    EXPECT_THAT(log.events, ElementsAre("max 2",                                                   //
                                        "yield", "bar 1", "load b.jpg", "compose", "save b.jpg",  //
                                        "yield", "bar 2", "load a.jpg", "compose", "save a.jpg",  //
                                        "message 加框处理完成", "bar 0",
                                        "message 有 1 个文件无法读取或已损坏，未作修改"));
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.unreadableFolders, 1);
    EXPECT_EQ(s.processed, 2);

    // Nothing but the unreadable folder: no "no image files", the bar stays.
    fs::remove(dir / "a.jpg");
    fs::remove(dir / "e/b.jpg");
    log.events.clear();
    // Only the unreadable folder is left: max is never set and there is no finished message. The
    // status is still finished, not noFiles.
    s = Run();
    // Removed before the checks below, so a failing ASSERT does not leave the deep tree behind.
    quillet::test::RemoveDeepFolders(top);
    EXPECT_EQ(s.status, TRunStatus::finished);
    ASSERT_EQ(log.events.size(), 3u);
    EXPECT_EQ(log.events[0].rfind("folder ", 0), 0u);
    EXPECT_THAT(std::vector<std::string>(log.events.begin() + 1, log.events.end()),
                ElementsAre("bar 0", "message 有 1 个文件无法读取或已损坏，未作修改"));
}

// What a killed run left is taken out of the list before the run; a folder
// the walk could not read keeps its place among the entries that stay.
TEST(BatchRunRecovery, LeftoversLeaveTheListAndFoldersKeepTheirPlace) {
    TempDir t;
    TTempFileOwner me;
    std::string suffix;
    // me.host gives the leftover this machine's host part.
    ASSERT_TRUE(ParseTempFileName(TempFilePrefix() + "r", me, suffix));
    // Another boot's: its process has ended.
    const std::string leftover = (t / (".quillet-" + me.host + "-0123456789abcdef-1-abc.jpg")).string();
    const std::string a = (t / "a.jpg").string(), b = (t / "b.jpg").string();
    for (const std::string& p : {leftover, a, b}) WriteFileBytes(p, "x");
    std::vector<std::string> list = {leftover, a, b};
    // Positions index the list. Once the leftover at index 0 is removed, 0, 2 and 3 become 0, 1
    // and 2: each position past the removed entry drops by one, and position 0 is not past it.
    std::vector<TUnreadableFolder> folders = {{"/x", EACCES, 0}, {"/y", EACCES, 2}, {"/z", EACCES, 3}};
    TBatchRun::RecoverBeforeRun(list, folders);
    EXPECT_THAT(list, ElementsAre(a, b));
    EXPECT_FALSE(fs::exists(leftover));
    std::vector<size_t> positions;
    for (const TUnreadableFolder& f : folders) positions.push_back(f.position);
    EXPECT_THAT(positions, ElementsAre(0u, 1u, 2u));
}
