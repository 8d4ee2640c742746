// quillet-batch as a process: what a save does to files under limits, other
// runs, other owners and kills at any moment.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/CopyJournal.h"
#include "platform/fs/TempFileNames.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::Quote;
using quillet::test::ReadFileBytes;
using quillet::test::TempDir;
using ::testing::HasSubstr;

namespace {

const std::string kProgram = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";

int ExitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// A JPEG of w x h from ImageMagick's plasma through cjpeg.
void MakeJpeg(const fs::path& p, int w, int h) {
    quillet::test::RunCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                              " plasma: ppm:- | cjpeg -outfile " + Quote(p));
}

// Width as ImageMagick reads it; 0 when it cannot.
int ImageWidth(const fs::path& p) {
    const std::string w = quillet::test::RunCommand("identify -format %w " + Quote(p) + " 2>/dev/null");
    return w.empty() ? 0 : std::stoi(w);
}

// The prefix that runs a command as nobody: the tests run as root, whom
// permissions and owners do not bind.
const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
constexpr uid_t kNobody = 65534;

struct stat Stat(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
}

// An uncompressed TIFF above the in-place copy's 1 MiB buffer, and the same
// file bordered once and twice by the program.
struct BigTiff {
    std::string original, once, twice;

    BigTiff() {
        TempDir work;
        quillet::test::RunCommand("convert -size 700x520 plasma: -depth 8 -compress none " + Quote(work / "a.tif"));
        original = ReadFileBytes(work / "a.tif");
        quillet::test::RunCommand(kProgram + " --width 2 " + Quote(work.path()) + " >/dev/null 2>&1");
        once = ReadFileBytes(work / "a.tif");
        quillet::test::RunCommand(kProgram + " --width 2 " + Quote(work.path()) + " >/dev/null 2>&1");
        twice = ReadFileBytes(work / "a.tif");
    }
    // Names for the versions, so that a failure reads as words, not bytes.
    std::string Version(const std::string& bytes) const {
        if (bytes == original) return "original";
        if (bytes == once) return "bordered once";
        if (bytes == twice) return "bordered twice";
        return "neither (" + std::to_string(bytes.size()) + " bytes)";
    }
};

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// A save that would pass the file-size limit fails like any failed save: the
// original stays, the run goes on with the next file and ends with its summary.
TEST(SaveSafety, AFileSizeLimitFailsTheSaveNotTheRun) {
    // Forked workers keep the parent's signal dispositions: one each.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        ASSERT_TRUE(fs::exists(kProgram));
        TempDir dir;
        MakeJpeg(dir / "small.jpg", 24, 16);
        quillet::test::RunCommand("convert -size 200x200 plasma: -compress none " + Quote(dir / "large.tif"));
        const std::string large = ReadFileBytes(dir / "large.tif");
        ASSERT_GT(large.size(), 100000u);

        int st = -1;
        const std::string out = quillet::test::RunCommand(
            "prlimit --fsize=65536 " + kProgram + " -j " + jobs + " --width 2 " + Quote(dir.path()) + " 2>" +
                Quote(dir / "err.txt"),
            &st);
        EXPECT_EQ(ExitStatus(st), 1) << "wait status " << st;
        EXPECT_THAT(out, HasSubstr("processed 1, skipped 0, failed 1"));
        EXPECT_THAT(ReadFileBytes(dir / "err.txt"), HasSubstr("failed: " + (dir / "large.tif").string()));
        EXPECT_EQ(ReadFileBytes(dir / "large.tif"), large);
        EXPECT_EQ(ImageWidth(dir / "small.jpg"), 28);
        EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"small.jpg", "large.tif", "err.txt"}));
    }
}

// A writable file of another user, in a folder everybody may write: the new
// file cannot be given the original's owner, so the original is rewritten
// in place and keeps owner, group, mode and inode.
TEST(SaveSafety, AnotherUsersFileKeepsItsOwnerGroupAndInode) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path theirs = dir / "theirs.jpg";
    MakeJpeg(theirs, 40, 30);
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12346), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    const struct stat before = Stat(theirs);

    int st = -1;
    quillet::test::RunCommand(kAsNobody + kProgram + " --width 2 " + Quote(dir.path()) + " >/dev/null 2>&1", &st);
    EXPECT_EQ(ExitStatus(st), 0);
    const struct stat after = Stat(theirs);
    EXPECT_EQ(after.st_uid, 12345u);
    EXPECT_EQ(after.st_gid, 12346u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ImageWidth(theirs), 44);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"theirs.jpg"});
}

// Three runs at once, two over a folder and one over its sub-folder: each
// file is bordered three times, none of the borders lost to another run's
// save.
TEST(SaveSafety, RunsOverTheSameFilesAtOnceTakeTurns) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    fs::create_directories(dir / "sub");
    for (const std::string& n : names) MakeJpeg(dir / "sub" / n, 600, 400);
    const std::string run = kProgram + " --width 2 ";
    int st = -1;
    quillet::test::RunCommand("(" + run + Quote(dir.path()) + " & " + run + Quote(dir / "sub") + " & " + run +
                                  Quote(dir.path()) + " & wait) >/dev/null 2>&1",
                              &st);
    for (const std::string& n : names) EXPECT_EQ(ImageWidth(dir / "sub" / n), 612) << n;
    EXPECT_EQ(Listing(dir / "sub"), std::set<std::string>(names.begin(), names.end()));
}

namespace {

// The ways a save replaces a file.
enum class SaveWay { rename, hardLinked, readOnlyFolder, otherOwner };

struct CrashCase {
    SaveWay way;
    const char* name;
};

// A folder w with the file, a folder o for a second link, a folder t for the
// system's temporary folder; set up for one way of saving.
struct CrashScene {
    TempDir base;
    fs::path folder = base / "w", file = base / "w" / "a.tif", tmp = base / "t";
    std::string runAs;

    CrashScene(SaveWay way, const std::string& original) {
        fs::create_directories(folder);
        fs::create_directories(tmp);
        fs::create_directories(base / "o");
        ::chmod(base.path().c_str(), 0755);
        quillet::test::WriteFileBytes(file, original);
        if (way == SaveWay::hardLinked) fs::create_hard_link(file, base / "o" / "a.tif");
        if (way == SaveWay::readOnlyFolder || way == SaveWay::otherOwner) {
            runAs = kAsNobody;
            ::chown(tmp.c_str(), kNobody, kNobody);
        }
        if (way == SaveWay::readOnlyFolder) {
            ::chown(file.c_str(), kNobody, kNobody);
            ::chmod(folder.c_str(), 0555);
        }
        if (way == SaveWay::otherOwner) {
            ::chown(file.c_str(), 12345, 12345);
            ::chmod(file.c_str(), 0666);
            ::chmod(folder.c_str(), 0777);
        }
    }
    ~CrashScene() { ::chmod(folder.c_str(), 0755); }

    // One run; inject, when given, is strace's "syscall:when=N" at whose
    // call the run is killed.
    void Run(const std::string& inject = {}) const {
        std::string command = "TMPDIR=" + Quote(tmp) + " ";
        if (!inject.empty()) {
            const std::string call = inject.substr(0, inject.find(':'));
            command += "strace -o /dev/null -e trace=" + call + " -e inject=" + call + ":error=EIO:signal=SIGKILL:" +
                       inject.substr(inject.find(':') + 1) + " ";
        }
        quillet::test::RunCommand(command + runAs + kProgram + " --width 2 " + Quote(folder) + " >/dev/null 2>&1");
    }
};

std::vector<std::string> TempNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& n : Listing(dir))
        if (n.rfind(".quillet-", 0) == 0) names.push_back(n);
    return names;
}

}  // namespace

// A run killed at each step of each way of saving: the file is then the
// original or the bordered file, or the next run makes it whole before it
// borders it again; a temporary beside the file is always complete; after the
// next run no temporary is left, beside the file or in the temporary folder.
TEST(SaveSafety, AKillAtAnyStepLosesNothingAndTheNextRunLeavesNothingBehind) {
    ASSERT_TRUE(fs::exists(kProgram));
    // A kill between two writes of the copy leaves the file half old, half new.
    const BigTiff tiff;
    const std::string& original = tiff.original;
    const std::string& once = tiff.once;
    ASSERT_GT(original.size(), 1u << 20);
    ASSERT_NE(once, original);
    ASSERT_NE(tiff.twice, once);
    auto version = [&](const std::string& bytes) { return tiff.Version(bytes); };

    const std::vector<std::string> steps = {
        "write:when=2", "write:when=100", "fsync:when=1",  "linkat:when=1",    "renameat:when=1",    "fsync:when=2",
        "fsync:when=3",   "pwrite64:when=1", "pwrite64:when=2", "ftruncate:when=1", "fsync:when=4",
        "unlink:when=1",  "unlink:when=2",  "exit_group:when=1",
    };
    const CrashCase cases[] = {
        {SaveWay::rename, "renamed"},
        {SaveWay::hardLinked, "hard-linked"},
        {SaveWay::readOnlyFolder, "read-only folder"},
        {SaveWay::otherOwner, "another user's file"},
    };
    for (const CrashCase& c : cases) {
        bool sawHalfCopied = false, sawTempBeside = false;
        for (const std::string& step : steps) {
            SCOPED_TRACE(std::string(c.name) + ", killed at " + step);
            CrashScene scene(c.way, original);
            const struct stat before = Stat(scene.file);
            scene.Run(step);
            const std::string killed = version(ReadFileBytes(scene.file));
            if (killed.rfind("neither", 0) == 0) sawHalfCopied = true;
            for (const std::string& n : TempNames(scene.folder)) {
                if (n.size() > 5 && n.compare(n.size() - 5, 5, ".copy") == 0) continue;
                sawTempBeside = true;
                EXPECT_EQ(version(ReadFileBytes(scene.folder / n)), "bordered once") << n;
            }

            scene.Run();
            // A kill before the record of an in-place copy was complete loses
            // that run's border; one after it has it finished by the next run.
            const std::string next = version(ReadFileBytes(scene.file));
            if (killed == "original") {
                EXPECT_TRUE(next == "bordered once" || next == "bordered twice") << next;
            } else {
                EXPECT_EQ(next, "bordered twice") << "after the kill: " << killed;
            }
            EXPECT_EQ(Listing(scene.folder), std::set<std::string>{"a.tif"});
            EXPECT_EQ(Listing(scene.tmp), std::set<std::string>{});
            const struct stat after = Stat(scene.file);
            EXPECT_EQ(after.st_uid, before.st_uid);
            if (c.way != SaveWay::rename) {
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
            if (c.way == SaveWay::hardLinked) {
                EXPECT_TRUE(ReadFileBytes(scene.base / "o" / "a.tif") == ReadFileBytes(scene.file));
            }
        }
        // The steps must reach into the copy and past the naming of the new file.
        if (c.way != SaveWay::rename) {
            EXPECT_TRUE(sawHalfCopied) << c.name;
        }
        if (c.way != SaveWay::readOnlyFolder) {
            EXPECT_TRUE(sawTempBeside) << c.name;
        }
    }
}

namespace {

// True once some process waits in /proc/locks for a lock on inode.
bool SomeoneWaitsFor(ino_t inode) {
    char key[32];
    std::snprintf(key, sizeof key, ":%ju ", static_cast<uintmax_t>(inode));
    for (int i = 0; i < 1000; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(key) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// A run waits for a file whose holder is then killed half-way through an
// in-place rewrite: the waiter finishes that copy before it loads the file,
// so it borders the complete new file instead of skipping a torn one.
TEST(SaveSafety, ARunThatWaitedFinishesTheCopyItsKilledHolderLeft) {
    ASSERT_TRUE(fs::exists(kProgram));
    const BigTiff tiff;
    TempDir dir;
    const fs::path file = dir / "a.tif";
    quillet::test::WriteFileBytes(file, tiff.original);
    const struct stat st = Stat(file);

    // The test plays the holder.
    const int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::thread waiter(
        [&] { quillet::test::RunCommand(kProgram + " --width 2 " + Quote(dir.path()) + " >/dev/null 2>&1"); });
    const bool waiting = SomeoneWaitsFor(st.st_ino);

    // What the holder leaves when killed in the copy: the complete new file
    // under a temporary name of an ended process, its record, and the file
    // overwritten for its first MiB only.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    TTempFileOwner me;
    std::string suffix;
    ParseTempFileName(TempFilePrefix() + "r", me, suffix);
    const std::string temp =
        (dir / (".quillet-" + me.host + "-" + me.boot + "-" + std::to_string(gone) + "-k1ll3d")).string();
    quillet::test::WriteFileBytes(temp, tiff.once);
    TCopyRecord record;
    record.target = fs::canonical(file).string();
    record.dev = st.st_dev;
    record.ino = st.st_ino;
    record.size = static_cast<off_t>(tiff.once.size());
    EXPECT_TRUE(WriteCopyJournal(temp, record));
    EXPECT_EQ(::pwrite(holder, tiff.once.data(), 1 << 20, 0), 1 << 20);
    ::close(holder);
    waiter.join();

    EXPECT_TRUE(waiting) << "the run did not wait for the file";
    EXPECT_EQ(tiff.Version(ReadFileBytes(file)), "bordered twice");
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"a.tif"});
}
