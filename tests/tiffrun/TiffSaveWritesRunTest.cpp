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
    // Every write with the file it went to (-y); LeakSanitizer cannot run
    // under ptrace, and a sanitizer's own writes go to its pipes.
    const fs::path trace = dir.path() / "trace";
    const std::string out = RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -e trace=write -o " +
                                           Quote(trace) + " " + std::string(QUILLET_BINARY_DIR) +
                                           "/quillet-batch -j 1 --width 4 " + Quote(run) + " 2>&1",
                                       &wait);
    ASSERT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << out;
    ASSERT_NE(out.find("processed 2"), std::string::npos) << out;
    // "PID write(FD</path/of/the/file>, ..." for the files saved in the run's folder.
    std::string inRun = "<";
    inRun += run.string();
    inRun += '/';
    long calls = 0;
    std::istringstream lines(ReadFileBytes(trace));
    for (std::string line; std::getline(lines, line);)
        if (line.find(" write(") != std::string::npos && line.find(inRun) != std::string::npos) ++calls;
    // One write per 64 KiB of output at most, and the header.
    EXPECT_GT(calls, 0) << ReadFileBytes(trace).substr(0, 2000);
    EXPECT_LE(calls, static_cast<long>(bytes / 65536) + 4) << "output bytes " << bytes;
}
