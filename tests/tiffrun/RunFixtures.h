#pragma once
// Fixtures of the whole-run tests, made by the tools an archive's files
// come from (ImageMagick, libtiff's tools, Pillow, exiftool).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/support/Shell.h"

namespace quillet::test {

// Runs a shell command in dir; the test fails, with its output, when the
// command does.
inline void MakeFixture(const std::filesystem::path& dir, const std::string& command) {
    int status = 0;
    const std::string out = RunCommand("cd " + Quote(dir) + " && (" + command + ") 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

struct TBatchExit {
    int status = -1;  // exit status
    std::string out;  // standard output and error
};

// quillet-batch over dir, one worker, a black border of 2 on every edge.
inline TBatchExit BlackBorderRun(const std::filesystem::path& dir) {
    TBatchExit r;
    int wait = 0;
    r.out = RunCommand(std::string(QUILLET_BINARY_DIR) + "/quillet-batch -j 1 --width 2 --color black " + Quote(dir) +
                           " 2>&1",
                       &wait);
    if (WIFEXITED(wait)) r.status = WEXITSTATUS(wait);
    return r;
}

}  // namespace quillet::test
