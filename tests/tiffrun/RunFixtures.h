#pragma once
// Fixtures of the whole-run tests, made by the tools an archive's files
// come from (ImageMagick, libtiff's tools, Pillow, exiftool).
#include <gtest/gtest.h>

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

}  // namespace quillet::test
