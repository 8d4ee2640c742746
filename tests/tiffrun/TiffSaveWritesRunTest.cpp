// How a save reaches the disk: a page's bytes in a few large writes, not a
// system call per row or entry (which made a scan's save several times
// slower than libtiff's).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/RunFixtures.h"

namespace fs = std::filesystem;
using namespace quillet::test;

TEST(TiffSaveWrites, APageGoesOutInLargePieces) {
    TempDir dir;
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    // Small strips (8 rows) and LZW: thousands of rows and dozens of strips.
    MakeFixture(run, "convert -seed 3 -size 1200x1600 plasma:fractal -colorspace Gray -depth 8 t.tif && "
                     "tiffcp -c lzw:2 -r 8 t.tif gray.tif && convert -seed 4 -size 900x700 plasma:fractal "
                     "-depth 8 t.tif && tiffcp -c lzw:2 -r 8 t.tif rgb.tif && rm t.tif");
    const auto bytes = fs::file_size(run / "gray.tif") + fs::file_size(run / "rgb.tif");
    int wait = 0;
    // LeakSanitizer cannot run under ptrace: a sanitized build counts without it.
    const std::string out = RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -c -e trace=write -o " +
                                           Quote(dir.path() / "calls") + " " +
                                           std::string(QUILLET_BINARY_DIR) + "/quillet-batch -j 1 --width 4 " +
                                           Quote(run) + " 2>&1",
                                       &wait);
    ASSERT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << out;
    ASSERT_NE(out.find("processed 2"), std::string::npos) << out;
    // strace -c's line: "% time  seconds  usecs/call  calls  errors  write".
    const std::string summary = ReadFileBytes(dir.path() / "calls");
    const size_t at = summary.find(" write\n");
    ASSERT_NE(at, std::string::npos) << summary;
    const size_t lineStart = summary.rfind('\n', at) + 1;
    long calls = -1;
    {
        std::istringstream line(summary.substr(lineStart, at - lineStart));
        double percent = 0, seconds = 0;
        long perCall = 0;
        line >> percent >> seconds >> perCall >> calls;
    }
    // One write per 64 KiB of output at most, and a few for the run's own lines.
    EXPECT_GT(calls, 0) << summary;
    EXPECT_LE(calls, static_cast<long>(bytes / 65536) + 12) << summary << "output bytes " << bytes;
}
