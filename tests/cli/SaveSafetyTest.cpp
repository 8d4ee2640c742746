// quillet-batch as a process: what a save does to files under limits, other
// runs, other owners and kills at any moment.
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// A save that would pass the file-size limit fails like any failed save: the
// original stays, the run goes on with the next file and ends with its summary.
TEST(SaveSafety, AFileSizeLimitFailsTheSaveNotTheRun) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    MakeJpeg(dir / "small.jpg", 24, 16);
    quillet::test::RunCommand("convert -size 200x200 plasma: -compress none " + Quote(dir / "large.tif"));
    const std::string large = ReadFileBytes(dir / "large.tif");
    ASSERT_GT(large.size(), 100000u);

    int st = -1;
    const std::string out = quillet::test::RunCommand(
        "prlimit --fsize=65536 " + kProgram + " --width 2 " + Quote(dir.path()) + " 2>" + Quote(dir / "err.txt"), &st);
    EXPECT_EQ(ExitStatus(st), 1) << "wait status " << st;
    EXPECT_THAT(out, HasSubstr("processed 1, skipped 0, failed 1"));
    EXPECT_THAT(ReadFileBytes(dir / "err.txt"), HasSubstr("failed: " + (dir / "large.tif").string()));
    EXPECT_EQ(ReadFileBytes(dir / "large.tif"), large);
    EXPECT_EQ(ImageWidth(dir / "small.jpg"), 28);
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"small.jpg", "large.tif", "err.txt"}));
}
