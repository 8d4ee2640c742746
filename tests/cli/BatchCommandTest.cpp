/*
 * Tests the quillet-batch command line in three layers: ParseBatchOptions alone, RunBatchCommand
 * with scripted per-file steps, and the built program started from a shell. RunCommand hands
 * RunBatchCommand a factory that builds ScriptSteps over one shared Script. Each test sets
 * outcomes by file name before the call, then reads the recorded calls, the number of factory
 * calls and the options seen. Output and error are captured as strings and compared line by line.
 * As these tests expect, the exit status is 0 when nothing went wrong, 1 when a file was skipped
 * or failed, and 2 for usage errors, bad folders or no files at all.
 */
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/BatchCommand.h"
#include "platform/fs/TStream.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/HostileHeaders.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::MakeFiles;
using quillet::test::TempDir;
using quillet::test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Splits on '\n' with getline, so a final newline adds no empty last element but blank lines in
// the middle are kept; an empty text gives an empty vector, which makes a later at(0) throw and
// fail the test.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Per-file steps that record what they were asked and fail on request.
struct Script {
    // Entries are "load NAME", "compose" and "save NAME", where NAME is the file name without its
    // folder; tests that check the order pass one worker so the steps run in this process.
    std::vector<std::string> calls;
    // A name missing from the map loads as TLoadOutcome::loaded.
    std::map<std::string, TLoadOutcome> load;  // by file name
    // Only the key's presence counts: LoadFile checks count(), so a stored false still throws.
    std::map<std::string, bool> throwOnLoad;
    // Matched against the bare file name; on a match LoadFile calls _exit(3).
    std::string dieOn;  // the worker process ends at this file's load
    // The text is copied into TSaveOutcome::path; the command prints it as the start of that
    // file's line, e.g. "lossless: PATH".
    std::map<std::string, std::string> saveHow;  // the way a save says it went
    // Overwritten on every factory call, so it holds the options of the last steps made.
    TBatchOptions seen;
    // Counts factory calls; 0 proves the command stopped before building any steps.
    int made = 0;
};

// Holds a reference to its Script, so the Script must outlive the steps; RunCommand keeps both
// within the same call.
class ScriptSteps : public TFileSteps {
public:
    explicit ScriptSteps(Script& s) : s_(s) {}
    // Checks run in a fixed order: record the call, then die, then throw, then look up the
    // outcome, so even a dying or throwing load appears in calls.
    TLoadOutcome LoadFile(const std::string& path) override {
        std::string name = fs::path(path).filename().string();
        s_.calls.push_back("load " + name);
        // _exit ends the process at once, with no unwinding or stdio flush, so the parent sees a
        // worker that vanished mid-file.
        if (name == s_.dieOn) _exit(3);
        // The full path goes into the message; tests expect it verbatim after "failed: PATH: ".
        if (s_.throwOnLoad.count(name)) throw EFOpenError("Cannot open file \"" + path + "\". Permission denied");
        auto o = s_.load.find(name);
        return o == s_.load.end() ? TLoadOutcome::loaded : o->second;
    }
    // Always succeeds, so every loaded file goes on to a save.
    bool ComposeBorder() override {
        s_.calls.push_back("compose");
        return true;
    }
    // Always reports a save; only names listed in saveHow carry a path text.
    TSaveOutcome SaveFile(const std::string& path) override {
        const std::string name = fs::path(path).filename().string();
        s_.calls.push_back("save " + name);
        TSaveOutcome saved = TSaveOutcome::Saved();
        if (s_.saveHow.count(name)) saved.path = s_.saveHow[name];
        return saved;
    }

private:
    Script& s_;
};

// Exit status plus everything the command wrote to its output and error streams.
struct Result {
    int status;
    std::string out, err;
};

// terminal tells the command to behave as if standard error were a terminal, which turns on the
// progress bar; input stands in for standard input, which "--files-from -" reads.
Result RunCommand(Script& script, const std::vector<std::string>& args, bool terminal = false,
                  const std::string& input = "") {
    std::ostringstream out, err;
    std::istringstream in(input);
    int status = RunBatchCommand(
        args, out, err, terminal,
        [&](const TBatchOptions& o) {
            // The factory captures script by reference, so its counters and records survive the
            // call.
            ++script.made;
            script.seen = o;
            // Every call returns fresh steps that share the same Script.
            return std::make_unique<ScriptSteps>(script);
        },
        &in);
    return {status, out.str(), err.str()};
}

// The command on one folder, as a run or as a dry run.
Result RunOnFolder(Script& script, const std::string& folder, bool dry) {
    // --dry-run goes in front of the folder, which stays the last argument.
    std::vector<std::string> args = {folder};
    if (dry) args.insert(args.begin(), "--dry-run");
    return RunCommand(script, args);
}

// Same shape as Result, filled from a forked child rather than from string streams.
struct OtherUserResult {
    int status;
    std::string out, err;
};

// RunBatchCommand in a child process that is not root (nobody, when the
// tests run as root), so that permissions hold; the steps are never made.
OtherUserResult RunCommandAsOtherUser(const std::vector<std::string>& args) {
    // pipes[0] carries the child's standard output text and pipes[1] its error text; index 0 of
    // each pair is the read end and index 1 the write end.
    int pipes[2][2];
    // A status of -1 fails any test that expects 2.
    if (pipe(pipes[0]) != 0 || pipe(pipes[1]) != 0) return {-1, {}, {}};
    const pid_t child = fork();
    if (child == 0) {
        // Runs only when root: the group is changed before the user because, once the user id
        // drops, the process may no longer change its group; 99 marks a failed drop.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        std::ostringstream out, err;
        // Reaching the factory exits with 98, so a test expecting 2 also proves the folder check
        // came before any steps were made.
        const int status = RunBatchCommand(args, out, err, false, [](const TBatchOptions&) -> std::unique_ptr<TFileSteps> {
            _exit(98);
        });
        const std::string texts[2] = {out.str(), err.str()};
        // The child writes its output text and closes that pipe before it writes the error text,
        // matching the order in which the parent reads them; the parent sees end-of-file on the
        // first pipe before the second is filled.
        for (int k = 0; k < 2; ++k) {
            close(pipes[k][0]);
            if (write(pipes[k][1], texts[k].data(), texts[k].size()) < 0) _exit(97);
            close(pipes[k][1]);
        }
        // _exit skips the forked copy of the test runner's exit handlers and carries the command's
        // status to waitpid.
        _exit(status);
    }
    OtherUserResult r{-1, {}, {}};
    // The parent must close its own write ends, or read would never return 0 and the loop below
    // would block.
    for (int k = 0; k < 2; ++k) close(pipes[k][1]);
    for (int k = 0; k < 2; ++k) {
        char buf[4096];
        // Reads in chunks of up to 4096 bytes until end-of-file; k picks r.out for the first pipe
        // and r.err for the second.
        for (ssize_t n; (n = read(pipes[k][0], buf, sizeof buf)) > 0;) (k ? r.err : r.out).append(buf, size_t(n));
        close(pipes[k][0]);
    }
    int st = 0;
    waitpid(child, &st, 0);
    // A child ended by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

// Each row lists the arguments and the fields ParseBatchOptions must fill in; edges not given
// default to 0 in per-edge mode, while a bare folder gets width 2 on all edges in colour 0xFFFFFF.
TEST(BatchOptions, ValidCommandLines) {
    const struct {
        std::vector<std::string> args;
        bool uniform;
        int top, left, right, bottom;
        TColor color;
        bool dryRun;
    } cases[] = {
        {{"D"}, true, 2, 2, 2, 2, 0xFFFFFF, false},  // the window's defaults
        {{"--width", "10", "D"}, true, 10, 10, 10, 10, 0xFFFFFF, false},
        {{"--width=1000", "D"}, true, 1000, 1000, 1000, 1000, 0xFFFFFF, false},
        {{"--width", "0", "D"}, true, 0, 0, 0, 0, 0xFFFFFF, false},
        {{"--top", "1", "--left", "2", "--right", "3", "--bottom", "4", "D"}, false, 1, 2, 3, 4, 0xFFFFFF, false},
        {{"--left", "5", "D"}, false, 0, 5, 0, 0, 0xFFFFFF, false},  // an edge not given is 0
        {{"D", "--color", "#FF8000"}, true, 2, 2, 2, 2, 0x0080FF, false},  // red in the low byte
        {{"--color", "#ff8000", "D"}, true, 2, 2, 2, 2, 0x0080FF, false},
        {{"--color", "RED", "D"}, true, 2, 2, 2, 2, 0x0000FF, false},
        {{"--color", "Green", "D"}, true, 2, 2, 2, 2, 0x008000, false},
        {{"--color", "blue", "D"}, true, 2, 2, 2, 2, 0xFF0000, false},
        {{"--color", "gray", "D"}, true, 2, 2, 2, 2, 0x808080, false},
        {{"--color", "yellow", "D"}, true, 2, 2, 2, 2, 0x00FFFF, false},
        {{"--color", "black", "D"}, true, 2, 2, 2, 2, 0x000000, false},
        {{"--dry-run", "D"}, true, 2, 2, 2, 2, 0xFFFFFF, true},
        {{"--", "D"}, true, 2, 2, 2, 2, 0xFFFFFF, false},
    };
    for (const auto& c : cases) {
        TBatchOptions o;
        // help starts true so that the check below shows the parser clears it.
        bool help = true;
        std::string error;
        ASSERT_TRUE(ParseBatchOptions(c.args, o, help, error)) << ::testing::PrintToString(c.args) << error;
        EXPECT_FALSE(help);
        EXPECT_EQ(o.folder, "D");
        EXPECT_EQ(o.uniform, c.uniform) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::vector<int>({o.top, o.left, o.right, o.bottom}),
                  std::vector<int>({c.top, c.left, c.right, c.bottom}))
            << ::testing::PrintToString(c.args);
        // Colours are stored with red in the low byte: "#FF8000" has red FF, green 80 and blue 00,
        // which gives 0x0080FF; names match regardless of case.
        EXPECT_EQ(o.color, c.color) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.dryRun, c.dryRun);
    }
    TBatchOptions o;
    bool help = false;
    std::string error;
    // After "--", a word that starts with dashes is taken as the folder.
    ASSERT_TRUE(ParseBatchOptions({"--", "--width"}, o, help, error));
    EXPECT_EQ(o.folder, "--width");
}

// Each argument list must exit 2, put the usage text on standard error, write nothing to standard
// output and never call the factory. Among the limits shown are width 1001, a top of 99999,
// colours without exactly six hex digits after '#', jobs 0 or 10000, and a size of 2^63 bytes.
TEST(BatchOptions, UsageErrorsExitTwoWithoutTouchingAnything) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--width", "3", "--top", "1", "D"},  // one mode or the other
        {"--width", "1001", "D"},
        {"--width", "-1", "D"},
        {"--width", "abc", "D"},
        {"--width", "", "D"},
        {"--width", "2.5", "D"},
        {"--top", "99999", "D"},
        {"--width"},
        {"--color", "#12345", "D"},
        {"--color", "#1234567", "D"},
        {"--color", "#GG0000", "D"},
        {"--color", "purple", "D"},
        {"--color", "FF0000", "D"},
        {"--colour", "red", "D"},
        {"--dry-run=yes", "D"},
        {"D", "E"},
        {"-x", "D"},
        {"--max-image-size", "0", "D"},
        {"--max-image-size", "-1", "D"},
        {"--max-image-size", "", "D"},
        {"--max-image-size", "G", "D"},
        {"--max-image-size", "1T", "D"},
        {"--max-image-size", "12KB", "D"},
        {"--max-image-size", "1.5G", "D"},
        {"--max-image-size", "9223372036854775808", "D"},  // 2^63
        {"--max-image-size", "8589934592G", "D"},          // 2^63 again
        {"--max-image-size"},
        {"--inspect"},
        {"--inspect", ""},
        {"--inspect", "a.jpg", "b.jpg"},
        {"D", "--inspect", "a.jpg"},
        {"--inspect", "a.jpg", "--inspect", "b.jpg"},
        {"--width", "3", "--inspect", "a.jpg"},
        {"--inspect", "a.jpg", "--dry-run"},
        {"--files-from", "list", "D"},  // a list or a folder, not both
        {"-0", "D"},                    // -0 only says how a list is split
        {"--files-from", ""},
        {"--files-from", "list", "--output", "O"},  // a list mirrors relative to --base
        {"--output", "O", "--base", "B", "D"},
        {"--files-from", "list", "--base", "B"},  // --base is only for --output
        {"--report", "xml", "D"},
        {"--report", "D"},
        {"-j", "0", "D"},
        {"-j", "x", "D"},
        {"-j", "-1", "D"},
        {"-j", "10000", "D"},
        {"-j0", "D"},
        {"--jobs", "", "D"},
        {"--inspect", "a.jpg", "-j", "2"},
        {"--inspect", "a.jpg", "--report", "json"},
        {"--output", "", "D"},
        {"--shard", "4/4", "D"},
        {"--shard", "0/0", "D"},
        {"--shard", "1", "D"},
        {"--shard", "-1/2", "D"},
        {"--shard", "a/b", "D"},
        {"--shard", "1/2/3", "D"},
        {"--shard", "0/1000001", "D"},
        {"--inspect", "a.jpg", "--shard", "0/2"},
    };
    for (const auto& args : cases) {
        Script script;
        Result r = RunCommand(script, args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_THAT(r.err, HasSubstr("usage: quillet-batch")) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        // made stays 0 because parsing failed before the factory could run.
        EXPECT_EQ(script.made, 0);
    }
}

// jobs 0 means -j was not given; both "-j12" and "--jobs=1" are accepted, but "-j0" is refused.
TEST(BatchOptions, ListsReportsMirrorsAndWorkers) {
    const struct {
        std::vector<std::string> args;
        std::string folder, filesFrom;
        bool nul, json;
        std::string output, base;
        int jobs;
    } cases[] = {
        {{"D"}, "D", "", false, false, "", "", 0},
        {{"--files-from", "list.txt"}, "", "list.txt", false, false, "", "", 0},
        {{"--files-from=-", "-0"}, "", "-", true, false, "", "", 0},
        {{"--null", "--files-from", "-"}, "", "-", true, false, "", "", 0},
        {{"--report", "json", "D"}, "D", "", false, true, "", "", 0},
        {{"--report=text", "D"}, "D", "", false, false, "", "", 0},
        {{"--output", "O", "D"}, "D", "", false, false, "O", "", 0},
        {{"--files-from", "l", "--output=O", "--base", "B"}, "", "l", false, false, "O", "B", 0},
        {{"-j", "3", "D"}, "D", "", false, false, "", "", 3},
        {{"-j12", "D"}, "D", "", false, false, "", "", 12},
        {{"--jobs=1", "D"}, "D", "", false, false, "", "", 1},
        {{"D", "--jobs", "9999"}, "D", "", false, false, "", "", 9999},
    };
    for (const auto& c : cases) {
        TBatchOptions o;
        bool help = false;
        std::string error;
        ASSERT_TRUE(ParseBatchOptions(c.args, o, help, error)) << ::testing::PrintToString(c.args) << error;
        EXPECT_EQ(o.folder, c.folder) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.filesFrom, c.filesFrom) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.nulSeparated, c.nul) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.jsonReport, c.json) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.output, c.output) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.base, c.base) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.jobs, c.jobs) << ::testing::PrintToString(c.args);
    }
}

// Suffixes K, M and G are powers of 1024 in either case, e.g. 64K = 64 * 1024 = 65536. 8589934591G
// is (2^33 - 1) * 2^30 = 2^63 - 2^30, which still fits in int64_t, while 8589934592G is refused.
TEST(BatchOptions, MaxImageSizeInBytesWithABinarySuffix) {
    const struct {
        const char* text;
        int64_t bytes;
    } cases[] = {
        {"1", 1},
        {"1000", 1000},
        {"64K", 65536},
        {"64k", 65536},
        {"3M", 3 << 20},
        {"4G", int64_t{4} << 30},
        {"8589934591G", int64_t{8589934591} << 30},  // the largest that fits
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        TBatchOptions o;
        bool help = false;
        std::string error;
        // The same value is parsed in both the separate form and the "=" form, and must give the
        // same byte count.
        ASSERT_TRUE(ParseBatchOptions({"--max-image-size", c.text, "D"}, o, help, error)) << c.text << error;
        EXPECT_EQ(o.maxImageBytes, c.bytes) << c.text;
        ASSERT_TRUE(ParseBatchOptions({std::string("--max-image-size=") + c.text, "D"}, o, help, error)) << c.text;
        EXPECT_EQ(o.maxImageBytes, c.bytes) << c.text;
    }
    TBatchOptions o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"D"}, o, help, error));
    // Without the option, the cap is 4 << 30 bytes.
    EXPECT_EQ(o.maxImageBytes, int64_t{4} << 30);
    // --inspect takes the cap, and nothing else a run takes.
    ASSERT_TRUE(ParseBatchOptions({"--max-image-size", "2M", "--inspect", "a.jpg"}, o, help, error)) << error;
    EXPECT_EQ(o.inspect, "a.jpg");
    // The cap parsed before --inspect is kept: 2M is 2 << 20 = 2097152.
    EXPECT_EQ(o.maxImageBytes, 2 << 20);
}

TEST(BatchOptions, InspectWithASecondArgumentSaysWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--inspect", "a.jpg", "b.jpg"}, "--inspect takes one file, not also \"b.jpg\""},
        {{"D", "--inspect", "a.jpg"}, "--inspect takes one file, not also \"D\""},
        {{"--inspect", "a.jpg", "--inspect", "b.jpg"}, "--inspect takes one file, not also \"b.jpg\""},
        {{"--inspect", "a.jpg", "--width", "3"},
         "--inspect looks at one file and runs nothing: --width does not go with it"},
        {{"--inspect"}, "option --inspect needs a value"},
    };
    for (const auto& c : cases) {
        Script script;
        Result r = RunCommand(script, c.args);
        EXPECT_EQ(r.status, 2);
        // Only the first error line is checked; it is the program name followed by the specific
        // reason, and the usage text follows it.
        EXPECT_EQ(Lines(r.err).at(0), "quillet-batch: " + c.error) << ::testing::PrintToString(c.args);
    }
}

// What is wrong with the folder goes to standard error, never the window's
// "no image files" text to standard output.
TEST(BatchCommand, AMissingFileOrUnreadableFolderHasItsOwnMessage) {
    TempDir dir;
    // "locked" becomes a subfolder holding b.jpg, used below for the permission case.
    MakeFiles(dir.path(), {"a.jpg", "locked/b.jpg"});
    const std::string base = dir.path().string();
    const struct {
        std::string folder;
        std::string error;
    } cases[] = {
        {base + "/missing", "quillet-batch: no such folder: " + base + "/missing"},
        {base + "/missing/deeper/", "quillet-batch: no such folder: " + base + "/missing/deeper"},
        {base + "/a.jpg", "quillet-batch: not a folder: " + base + "/a.jpg"},
        {base + "/a.jpg/", "quillet-batch: not a folder: " + base + "/a.jpg"},
        {base + "/a.jpg/x", "quillet-batch: not a folder: " + base + "/a.jpg/x"},
    };
    for (const auto& c : cases)
        for (bool dry : {false, true}) {
            Script script;
            Result r = RunOnFolder(script, c.folder, dry);
            EXPECT_EQ(r.status, 2) << c.folder;
            EXPECT_THAT(Lines(r.err), ElementsAre(c.error)) << c.folder;
            EXPECT_EQ(r.out, "") << c.folder;
            EXPECT_EQ(script.made, 0);
        }
    // A folder its runner may not read: as another user when the tests run
    // as root, who reads everything.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(dir / "locked", fs::perms::none);
    const OtherUserResult r = RunCommandAsOtherUser({(dir / "locked").string()});
    // Permissions are restored before the checks, so TempDir can remove the tree whatever they
    // find.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(r.status, 2);
    // The line ends with the system's error text after the folder path.
    EXPECT_EQ(r.err, "quillet-batch: cannot read folder: " + base + "/locked: Permission denied\n");
    EXPECT_EQ(r.out, "");
}

TEST(BatchCommand, HelpGoesToStandardOutput) {
    Script script;
    Result r = RunCommand(script, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("usage: quillet-batch"));
}

// b.TIF counts as an image, so the extension is matched without case, and it is handled before
// a.jpg because subfolders are walked before the folder's own files.
TEST(BatchCommand, AllImagesDoneExitsZero) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "notes.txt", "sub/b.TIF"});
    Script script;
    // One worker: the steps run in this process, where the script sees them.
    Result r = RunCommand(script, {"-j", "1", "--top", "1", "--left", "2", "--right", "3", "--bottom", "4", "--color",
                                   "red", dir.path().string()});
    EXPECT_EQ(r.status, 0);
    // The completion message comes first, then the totals line.
    EXPECT_THAT(Lines(r.out), ElementsAre("加框处理完成", "processed 2, skipped 0, failed 0"));
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(script.calls,
                ElementsAre("load b.TIF", "compose", "save b.TIF", "load a.jpg", "compose", "save a.jpg"));
    EXPECT_FALSE(script.seen.uniform);
    // Per-edge mode was chosen, and "red" is stored as 0x0000FF.
    EXPECT_EQ(script.seen.color, 0x0000FFu);
}

// b.jpeg is not treated as an image here, so the output is only the zero totals line, without the
// completion message, and the status is 0.
TEST(BatchCommand, FilesButNoImageIsNothingToDo) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.txt", "b.jpeg"});
    Script script;
    Result r = RunCommand(script, {dir.path().string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(Lines(r.out), ElementsAre("processed 0, skipped 0, failed 0"));
}

// Load outcomes map to "skipped" reasons, while a thrown exception counts as "failed" with its
// message; the second output line counts skipped plus failed, 3 + 1 = 4, and the status is 1.
TEST(BatchCommand, SkippedAndFailedFilesAreListedAndTheRunGoesOn) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.txt", "f.tif"});
    Script script;
    script.load["a.jpg"] = TLoadOutcome::failed;
    script.load["b.jpg"] = TLoadOutcome::damaged;
    script.throwOnLoad["c.jpg"] = true;
    script.load["f.tif"] = TLoadOutcome::unsupported;
    Result r = RunCommand(script, {"--jobs=1", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(Lines(r.out), ElementsAre("加框处理完成", "有 4 个文件无法读取或已损坏，未作修改",
                                          "processed 1, skipped 3, failed 1"));
    const std::string base = dir.path().string();
    EXPECT_THAT(Lines(r.err),
                ElementsAre("skipped (load failed): " + base + "/a.jpg", "skipped (damaged): " + base + "/b.jpg",
                            "failed: " + base + "/c.jpg: Cannot open file \"" + base + "/c.jpg\". Permission denied",
                            "skipped (not supported): " + base + "/f.tif"));
    // The run goes on after c.jpg throws; e.txt is never loaded.
    EXPECT_THAT(script.calls, ElementsAre("load a.jpg", "load b.jpg", "load c.jpg", "load d.jpg", "compose",
                                          "save d.jpg", "load f.tif"));
}

// An empty path is a usage error, said on standard error; a folder without
// files is an answer, on standard output.
TEST(BatchCommand, EmptyPathOrNoFileExitsTwo) {
    // A blank or all-space path is reported on standard error, and a folder tree with no files on
    // standard output; both exit 2.
    TempDir dir;
    fs::create_directories(dir / "empty/sub");
    const struct {
        std::string folder;
        std::string out, err;
    } cases[] = {
        {"", "", "quillet-batch: 路径不能为空\n"},
        {"   ", "", "quillet-batch: 路径不能为空\n"},
        {(dir / "empty").string(), "路径下没有图像文件\n", ""},
    };
    for (const auto& c : cases)
        for (bool dry : {false, true}) {
            Script script;
            Result r = RunOnFolder(script, c.folder, dry);
            EXPECT_EQ(r.status, 2) << c.folder;
            EXPECT_EQ(r.out, c.out) << c.folder;
            EXPECT_EQ(r.err, c.err) << c.folder;
            EXPECT_THAT(script.calls, IsEmpty());
        }
}

// The expected order is depth first, with subfolders sorted by name and each visited before the
// folder's own files. Folders whose names start with a dot are skipped, while dotted files are
// listed. A folder named y.tif is walked, not taken as an image, and .jpeg and .txt files are left
// out.
TEST(BatchCommand, DryRunListsImagesInRunOrderAndLoadsNothing) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "z.txt", "s1/x.JPG", "s1/deep/deeper/w.tif", "s2/y.jpeg", "y.tif/x.jpg", ".hid/h.jpg",
                "s2/.dot.jpg"});
    // The file name holds a byte that is not valid UTF-8; the dry run prints it as the escape text
    // "\xFF".
    WriteFileBytes(dir / "bad\xFF.jpg", "x");
    Script script;
    // The folder's trailing slash must not double the separator in the listed paths.
    Result r = RunCommand(script, {"--dry-run", "--width", "7", dir.path().string() + "/"});
    EXPECT_EQ(r.status, 0);
    const std::string b = dir.path().string();
    EXPECT_THAT(Lines(r.out), ElementsAre(b + "/s1/deep/deeper/w.tif", b + "/s1/x.JPG", b + "/s2/.dot.jpg",
                                          b + "/y.tif/x.jpg", b + "/a.jpg", b + "/bad\\xFF.jpg"));
    EXPECT_EQ(script.made, 0);
    // MakeFiles wrote "x", and the dry run left it as it was.
    EXPECT_EQ(quillet::test::ReadFileBytes(dir / "a.jpg"), "x");
}

// The same Script serves both runs; a.jpg fails to load in each, so both have a skipped line to
// print.
TEST(BatchCommand, ProgressBarOnlyWhenStandardErrorIsATerminal) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "b.jpg"});
    Script script;
    script.load["a.jpg"] = TLoadOutcome::failed;
    Result plain = RunCommand(script, {dir.path().string()});
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    Result tty = RunCommand(script, {dir.path().string()}, /*terminal=*/true);
    // The progress bar writes "] done/total" with carriage returns only when terminal is true.
    EXPECT_THAT(tty.err, HasSubstr("] 2/2"));
    EXPECT_THAT(tty.err, HasSubstr("skipped (load failed): "));
    EXPECT_EQ(tty.out, plain.out);  // standard output stays clean
}

// A list replaces the walk and keeps its own order; c.txt in the list is dropped as not an image,
// and the blank line is ignored.
TEST(BatchCommand, FilesFromTakesTheListInItsOrderInsteadOfAWalk) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "b.tif", "c.txt", "sub/d.jpg", "n\nl.jpg"});
    const std::string b = dir.path().string();
    WriteFileBytes(dir / "list.txt", b + "/sub/d.jpg\n" + b + "/c.txt\n\n" + b + "/a.jpg\n");
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> calls;
    } cases[] = {
        {{"--files-from", b + "/list.txt"}, "", {"load d.jpg", "compose", "save d.jpg", "load a.jpg", "compose", "save a.jpg"}},
        {{"--files-from", "-"}, b + "/a.jpg\n" + b + "/sub/d.jpg", {"load a.jpg", "compose", "save a.jpg", "load d.jpg", "compose", "save d.jpg"}},
        // NUL-separated: a newline is part of a name.
        {{"-0", "--files-from", "-"}, b + "/n\nl.jpg" + std::string(1, '\0') + b + "/b.tif" + std::string(1, '\0'),
         {"load n\nl.jpg", "compose", "save n\nl.jpg", "load b.tif", "compose", "save b.tif"}},
    };
    for (const auto& c : cases) {
        Script script;
        std::vector<std::string> args = c.args;
        // One worker is put in front, so the calls are recorded in this process.
        args.insert(args.begin(), {"-j", "1"});
        Result r = RunCommand(script, args, false, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(Lines(r.out), ElementsAre("加框处理完成", "processed 2, skipped 0, failed 0"));
        EXPECT_EQ(script.calls, c.calls);
    }
    // An empty shard is nothing to do; a list that cannot be read is an error.
    Script script;
    // Only blank lines gives no files, which exits 0, unlike an empty folder, which exits 2.
    Result empty = RunCommand(script, {"--files-from", "-"}, false, "\n\n");
    EXPECT_EQ(empty.status, 0);
    EXPECT_THAT(Lines(empty.out), ElementsAre("processed 0, skipped 0, failed 0"));
    Result missing = RunCommand(script, {"--files-from", b + "/none.txt"});
    EXPECT_EQ(missing.status, 2);
    // The message ends with the system's error text.
    EXPECT_EQ(missing.err, "quillet-batch: cannot read list " + b + "/none.txt: No such file or directory\n");
    EXPECT_THAT(script.calls, IsEmpty());
}

// Workers change nothing a reader of the output sees: the same lines in the
// same (list) order, the same totals and exit status. Every kind of line
// takes part: outcomes a worker reports (skipped, failed, the way a save
// went) and what the parent decided before the work (a second name of a
// file, a folder the walk could not read).
TEST(BatchCommand, WorkersReportInListOrderAsOneProcessDoes) {
    // Eleven images are made, one of them a second name of another, plus one folder too deep to
    // open; every kind of stderr line appears at least once.
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.tif", "h.jpg", "s/i.jpg",
                           "s/j.tif", "s/k.jpg", "x.txt"});
    fs::remove(dir / "s/i.jpg");
    // s/i.jpg is met first, so it is bordered and c.jpg is reported as its second name.
    fs::create_hard_link(dir / "c.jpg", dir / "s/i.jpg");  // met first: the sub-folder is walked first
    // Too deep a path to open: the tests run as root, who reads anything else.
    const fs::path deep = quillet::test::MakeDeepFolders(dir / "s", "z.jpg");
    Script script;
    script.load["b.jpg"] = TLoadOutcome::damaged;
    script.load["f.jpg"] = TLoadOutcome::tooLarge;
    script.throwOnLoad["s/k.jpg"] = true;
    script.throwOnLoad["k.jpg"] = true;
    script.load["j.tif"] = TLoadOutcome::unsupported;
    script.saveHow["d.jpg"] = "lossless";
    script.saveHow["h.jpg"] = "re-encoded: left 5 is not a multiple of 16";
    const Result one = RunCommand(script, {"-j", "1", dir.path().string()});
    EXPECT_EQ(one.status, 1);
    const std::vector<std::string> lines = Lines(one.err);
    const std::string folderLine = lines.empty() ? "" : lines[0];
    // rfind(x, 0) == 0 tests that folderLine starts with x; the unreadable folder is the first
    // line on standard error.
    EXPECT_EQ(folderLine.rfind("failed: cannot read folder: " + deep.string() + "/", 0), 0u) << folderLine;
    EXPECT_THAT(folderLine, ::testing::EndsWith(": File name too long"));
    const std::string sameLine =
        "skipped (same file as " + (dir / "s/i.jpg").string() + "): " + (dir / "c.jpg").string();
    // The eight lines are the folder, s/j.tif, s/k.jpg, b.jpg, c.jpg as a second name, d.jpg
    // lossless, f.jpg and h.jpg re-encoded.
    EXPECT_EQ(lines.size(), 8u) << one.err;
    EXPECT_THAT(one.err, HasSubstr("\n" + sameLine + "\nlossless: " + (dir / "d.jpg").string() + "\n"));
    // A save text "re-encoded: REASON" is printed with the path between: "re-encoded: PATH:
    // REASON".
    EXPECT_THAT(one.err, HasSubstr("\nre-encoded: " + (dir / "h.jpg").string() + ": left 5 is not a multiple of 16\n"));
    // Processed are s/i, a, d, e, g and h (6); skipped are s/j, b and f (3); failed are s/k and
    // the folder (2); c.jpg is in none of these.
    EXPECT_EQ(Lines(one.out).back(), "processed 6, skipped 3, failed 2");
    for (const char* jobs : {"2", "3", "11", "40"}) {
        // 40 workers exceed the ten images, and the output must still be byte for byte the same as
        // with one.
        const Result many = RunCommand(script, {"-j", jobs, dir.path().string()});
        EXPECT_EQ(many.status, one.status) << jobs;
        EXPECT_EQ(many.out, one.out) << jobs;
        EXPECT_EQ(many.err, one.err) << jobs;
    }
    // The dry run names what would be bordered, not the second name, and
    // says which folder it could not read.
    const Result dry = RunCommand(script, {"--dry-run", dir.path().string()});
    // The deep folders are removed right after the last run, before any check can stop the test.
    quillet::test::RemoveDeepFolders(deep);
    // The unreadable folder alone makes the dry run exit 1.
    EXPECT_EQ(dry.status, 1);
    EXPECT_THAT(Lines(dry.err), ElementsAre(folderLine, sameLine));
    EXPECT_THAT(Lines(dry.out), ElementsAre((dir / "s/i.jpg").string(), (dir / "s/j.tif").string(),
                                            (dir / "s/k.jpg").string(), (dir / "a.jpg").string(),
                                            (dir / "b.jpg").string(), (dir / "d.jpg").string(),
                                            (dir / "e.jpg").string(), (dir / "f.jpg").string(),
                                            (dir / "g.tif").string(), (dir / "h.jpg").string()));
}

TEST(BatchCommand, AWorkerThatDiesCostsOnlyTheFileItWasOn) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
    Script script;
    script.dieOn = "c.jpg";
    // Two workers share six files; only the worker that reaches c.jpg dies.
    const Result r = RunCommand(script, {"-j", "2", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    // The dead worker's file is reported as failed and unchanged, and the other five are still
    // processed.
    EXPECT_THAT(Lines(r.err), ElementsAre("failed: " + (dir / "c.jpg").string() +
                                          ": its worker process ended before the file was done; the file is as it was"));
    EXPECT_EQ(Lines(r.out).back(), "processed 5, skipped 0, failed 1");
}

// Each file gets one entry in the report, including the unreadable folder and the second name,
// followed by totals and the messages.
TEST(BatchCommand, JsonReportIsOneDocumentWithAResultPerFile) {
    TempDir dir;
    MakeFiles(dir.path(), {"a.jpg", "b.jpg", "c.tif", "d.txt"});
    WriteFileBytes(dir / "q\"\xFF.jpg", "12345");
    fs::create_hard_link(dir / "a.jpg", dir / "e.jpg");
    fs::create_directory(dir / "s");
    const fs::path deep = quillet::test::MakeDeepFolders(dir / "s", "z.jpg");
    Script script;
    script.load["b.jpg"] = TLoadOutcome::damaged;
    script.throwOnLoad["c.tif"] = true;
    script.saveHow["a.jpg"] = "lossless";
    script.saveHow["q\"\xFF.jpg"] = "re-encoded: left 5 is not a multiple of 16";
    TempDir reports;
    // The workers that ran are reported, not the number asked for: no more
    // than the four image files.
    const std::pair<const char*, const char*> jobsRan[] = {{"1", "1"}, {"2", "2"}, {"1000", "4"}};
    for (const auto& [jobs, ran] : jobsRan) {
        // The JSON goes to standard output and is saved to a file for python3 to parse.
        const Result r = RunCommand(script, {"--report", "json", "-j", jobs, dir.path().string()});
        EXPECT_EQ(r.status, 1);
        WriteFileBytes(reports / "report.json", r.out);
        // Python's own parser judges the document.
        const std::string seen = quillet::test::RunCommand(
            "/usr/bin/python3 -c 'import json,sys,os\n"
            "d = json.load(open(sys.argv[1]))\n"
            "for f in d[\"files\"]:\n"
            "    print(os.path.basename(f[\"path\"]), f[\"outcome\"], f[\"reason\"], f.get(\"encoding\"), "
            "f.get(\"note\"), f[\"bytes_before\"], f[\"bytes_after\"], type(f[\"milliseconds\"]).__name__)\n"
            "t = d[\"totals\"]\n"
            "print(t[\"entries\"], t[\"images\"], t[\"processed\"], t[\"skipped\"], t[\"failed\"], "
            "t[\"unreadable_folders\"], t[\"same_file\"], t[\"bytes_before\"], t[\"workers\"])\n"
            "print(\"|\".join(d[\"messages\"]))' " +
            quillet::test::Quote(reports / "report.json"));
        const std::string c = (dir / "c.tif").string();
        // Missing keys print as None. The folder entry's name is the 200-character deepest folder,
        // and only entries that reached a load have float milliseconds. The byte total 8 is 1 + 1
        // + 1 + 5 for a, b, c.tif and q. The second message counts skipped plus failed, 1 + 2 = 3.
        EXPECT_THAT(Lines(seen),
                    ElementsAre(std::string(200, 'd') + " failed cannot read folder: File name too long None None "
                                                        "None None int",
                                "a.jpg processed None lossless None 1 1 float",
                                "b.jpg skipped damaged None None 1 None float",
                                "c.tif failed Cannot open file \"" + c + "\". Permission denied None None 1 None float",
                                "e.jpg same file another name of " + (dir / "a.jpg").string() +
                                    ", bordered once under that name None None None None int",
                                "q\"\\xFF.jpg processed None re-encoded left 5 is not a multiple of 16 5 5 float",
                                std::string("6 4 2 1 2 1 1 8 ") + ran,
                                "加框处理完成|有 3 个文件无法读取或已损坏，未作修改"))
            << seen;
    }
    // Removed after all three runs, since each walk must meet the deep folder.
    quillet::test::RemoveDeepFolders(deep);
}

// The program itself: built without Qt, exit status and dry-run order.
namespace {

// QUILLET_BINARY_DIR is supplied at build time; each BatchProgram test first asserts the file
// exists.
const std::string kProgram = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";

// Standard error is thrown away and args are pasted into the shell line as they are, so callers
// quote paths themselves.
Result RunProgram(const std::string& args) {
    Result r{-1, {}, {}};
    int st = -1;
    r.out = quillet::test::RunCommand(kProgram + " " + args + " 2>/dev/null", &st);
    // A child ended by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

TEST(BatchProgram, LinksNoQt) {
    ASSERT_TRUE(fs::exists(kProgram));
    // ldd lists the shared libraries the program links; none may have "Qt" in its name.
    const std::string libs = quillet::test::RunCommand("ldd " + kProgram);
    EXPECT_THAT(libs, HasSubstr("libc.so"));
    EXPECT_THAT(libs, ::testing::Not(HasSubstr("Qt")));
}

TEST(BatchProgram, DryRunAndExitStatus) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    MakeFiles(dir.path(), {"b.jpg", "A/c.tif", "A/B/d.jpg", "e.txt"});
    const std::string b = dir.path().string();
    Result r = RunProgram("--dry-run '" + b + "'");
    EXPECT_EQ(r.status, 0);
    // The built program walks in the same order: the deeper folder A/B, then A's own files, then
    // the top folder's files.
    EXPECT_THAT(Lines(r.out), ElementsAre(b + "/A/B/d.jpg", b + "/A/c.tif", b + "/b.jpg"));
    // Mixing --width with an edge option is a usage error, as in the parser tests.
    EXPECT_EQ(RunProgram("--width 3 --top 1 '" + b + "'").status, 2);
    const std::string missing = (dir / "none").string();
    EXPECT_EQ(RunProgram(missing).status, 2);
}

TEST(BatchProgram, CorruptJpegIsSkippedAsDamagedAndLeftByteForByte) {
    ASSERT_TRUE(fs::exists(kProgram));
    using quillet::test::Quote;
    using quillet::test::ReadFileBytes;
    TempDir dir;
    // ImageMagick draws a 96 x 64 picture and cjpeg encodes it, giving a file that is known to be
    // whole.
    quillet::test::RunCommand("convert -size 96x64 gradient:red-blue ppm:- | cjpeg -outfile " +
                              Quote(dir / "whole.jpg"));
    const std::string whole = ReadFileBytes(dir / "whole.jpg");
    // Cut in the middle of the scan's data and closed with an end marker:
    // the file ends cleanly, only the data is short.
    const size_t sos = whole.rfind("\xFF\xDA");
    // rfind finds the last occurrence of the two-byte marker, the start of the final scan's data.
    ASSERT_NE(sos, std::string::npos);
    // cut lies halfway between the marker and the end, e.g. 1300 for a marker at 600 in 2000
    // bytes; the loop then moves past 0xFF bytes so the kept data does not end in one right before
    // the two appended end bytes.
    size_t cut = (sos + whole.size()) / 2;
    while (uint8_t(whole[cut - 1]) == 0xFF) ++cut;
    const std::string damaged = whole.substr(0, cut) + "\xFF\xD9";
    WriteFileBytes(dir / "cut.jpg", damaged);

    int st = -1;
    const std::string out =
        quillet::test::RunCommand(kProgram + " --width 2 " + Quote(dir.path()) + " 2>" + Quote(dir / "err.txt"), &st);
    // The damaged file makes the run exit 1.
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
    EXPECT_THAT(Lines(ReadFileBytes(dir / "err.txt")), ElementsAre("skipped (damaged): " + (dir / "cut.jpg").string()));
    EXPECT_THAT(Lines(out), ElementsAre("加框处理完成", "有 1 个文件无法读取或已损坏，未作修改",
                                        "processed 1, skipped 1, failed 0"));
    // The skipped file must keep every byte, while the whole file beside it is bordered in place
    // and so changes.
    EXPECT_EQ(ReadFileBytes(dir / "cut.jpg"), damaged);
    EXPECT_NE(ReadFileBytes(dir / "whole.jpg"), whole);
}

// Headers claiming huge images: each file is refused from its header, left
// byte for byte and reported as too large; a good file beside them is
// bordered. --inspect obeys the same cap and says why.
TEST(BatchProgram, HostileHeadersAreSkippedAsTooLarge) {
    // Three headers claim images far above the 64M cap, next to one small real JPEG that must
    // still be bordered.
    ASSERT_TRUE(fs::exists(kProgram));
    using quillet::test::Quote;
    using quillet::test::ReadFileBytes;
    TempDir dir;
    // The helpers return the bytes they wrote, which are later compared with the files on disk.
    const std::map<std::string, std::string> hostile = {
        {"a.jpg", quillet::test::WriteJpegClaiming(dir / "a.jpg", 65000, 65000)},
        {"b.jpg", quillet::test::WriteJpegClaiming(dir / "b.jpg", 30000, 30000)},
        {"c.tif", quillet::test::WriteTiffClaiming(dir / "c.tif", 100000, 100000)},
    };
    quillet::test::RunCommand("convert -size 32x24 plasma: ppm:- | cjpeg -outfile " + Quote(dir / "good.jpg"));
    const std::string good = ReadFileBytes(dir / "good.jpg");

    int st = -1;
    const std::string out = quillet::test::RunCommand(
        kProgram + " --max-image-size 64M " + Quote(dir.path()) + " 2>" + Quote(dir / "err.txt"), &st);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
    const std::string b = dir.path().string();
    EXPECT_THAT(Lines(ReadFileBytes(dir / "err.txt")),
                ElementsAre("skipped (too large): " + b + "/a.jpg", "skipped (too large): " + b + "/b.jpg",
                            "skipped (too large): " + b + "/c.tif"));
    EXPECT_THAT(Lines(out), ElementsAre("加框处理完成", "有 3 个文件无法读取或已损坏，未作修改",
                                        "processed 1, skipped 3, failed 0"));
    // Every refused file still holds exactly the bytes its helper wrote.
    for (const auto& [name, bytes] : hostile) EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name;
    EXPECT_NE(ReadFileBytes(dir / "good.jpg"), good);

    // st is reused for the second run; --inspect reports as JSON on standard output.
    const std::string json = quillet::test::RunCommand(kProgram + " --max-image-size=64M --inspect " +
                                                       Quote(dir / "b.jpg"), &st);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
    // 30000 x 30000 pixels at 3 bytes each is 2700000000 bytes, above 67108864, so inspection
    // exits 1 and names both numbers.
    EXPECT_THAT(json, HasSubstr("\"error\": \"image too large: 30000 x 30000 needs 2700000000 bytes decoded, "
                                "above the cap of 67108864 bytes\""));
    // Inspecting reads the file and does not change it.
    EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), hostile.at("b.jpg"));
}
