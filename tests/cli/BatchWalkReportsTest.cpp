// quillet-batch's report of what the walk met beside the images: second
// names of one file and folders it could not read.
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::Quote;
using quillet::test::RunCommand;
using quillet::test::TempDir;
using ::testing::ElementsAre;

namespace {

const std::string kBatch = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";

struct Outcome {
    int status = -1;
    std::vector<std::string> out, err;
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The program on folder with jobs workers; as the ordinary user nobody when
// asUser is set and the tests run as root (who may read every folder).
Outcome Batch(const fs::path& folder, const fs::path& errFile, const char* jobs, bool asUser = false) {
    std::string command = kBatch + " -j " + jobs + " " + Quote(folder) + " 2>" + Quote(errFile);
    if (asUser && geteuid() == 0) command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
    Outcome o;
    int st = -1;
    o.out = LinesOf(RunCommand(command, &st));
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.err = LinesOf(quillet::test::ReadFileBytes(errFile));
    return o;
}

std::string Size(const fs::path& p) { return RunCommand("identify -format '%w %h' " + Quote(p)); }

}  // namespace

// Two hard links to one image: bordered once (not twice, through each name),
// the second name said on standard error, and not a failure. With a second
// image, -j 2 runs two workers.
TEST(BatchWalkReports, TwoNamesOfOneFileGetOneBorder) {
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        fs::copy_file(quillet::test::TestDataDir() / "pillow/hopper.jpg", dir / "a.jpg");  // 128 x 128
        fs::create_hard_link(dir / "a.jpg", dir / "b.jpg");
        fs::copy_file(dir / "a.jpg", dir / "c.jpg");
        const Outcome o = Batch(dir.path(), dir / "err.txt", jobs);
        EXPECT_EQ(o.status, 0);
        EXPECT_THAT(o.err, ElementsAre("skipped (same file as " + (dir / "a.jpg").string() + "): " +
                                       (dir / "b.jpg").string()));
        EXPECT_THAT(o.out, ElementsAre("加框处理完成", "processed 2, skipped 0, failed 0"));
        EXPECT_EQ(Size(dir / "a.jpg"), "132 132");
        EXPECT_EQ(Size(dir / "c.jpg"), "132 132");
        // Still one file under two names, bordered once.
        EXPECT_EQ(fs::hard_link_count(dir / "a.jpg"), 2u);
        EXPECT_TRUE(fs::equivalent(dir / "a.jpg", dir / "b.jpg"));
    }
}

// A sub-folder the user may not read: reported on standard error, counted as
// failed and in the closing message, exit 1; the image beside it is bordered.
TEST(BatchWalkReports, AFolderThatCannotBeReadFailsTheRun) {
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        for (const char* name : {"a.jpg", "m/b.jpg"}) {
            fs::create_directories((dir / name).parent_path());
            fs::copy_file(quillet::test::TestDataDir() / "pillow/hopper.jpg", dir / name);
            fs::permissions(dir / name, fs::perms(0666));
        }
        quillet::test::MakeFile(dir / "locked/x.jpg");
        // The run's user writes the images and their folders; the locked
        // folder is nobody's to read.
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "m", fs::perms::all);
        fs::permissions(dir / "locked", fs::perms::none);
        const Outcome o = Batch(dir.path(), dir / "err.txt", jobs, /*asUser=*/true);
        fs::permissions(dir / "locked", fs::perms::owner_all);
        EXPECT_EQ(o.status, 1);
        EXPECT_THAT(o.err, ElementsAre("failed: cannot read folder: " + (dir / "locked").string() +
                                       ": Permission denied"));
        EXPECT_THAT(o.out, ElementsAre("加框处理完成", "有 1 个文件无法读取或已损坏，未作修改",
                                       "processed 2, skipped 0, failed 1"));
        EXPECT_EQ(Size(dir / "a.jpg"), "132 132");
        EXPECT_EQ(Size(dir / "m/b.jpg"), "132 132");
    }
}
