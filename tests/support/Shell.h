#pragma once
// Running the outside tools that judge our files (libjpeg, libtiff,
// ImageMagick, exiftool) from a test.
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {

// Runs a shell command; returns its standard output. *status, when given,
// gets the wait status (-1 when the command could not be started).
std::string RunCommand(const std::string& command, int* status = nullptr);

// A path in single quotes for the shell, whatever it holds.
std::string Quote(const std::filesystem::path& p);

// scripts/meta-diff: one line per descriptive tag that `after` lost or
// changed against `before`, as exiftool reads them. A failure of the tool
// itself comes back as one line that says so, so that no test passes on it.
std::vector<std::string> MetaDiff(const std::filesystem::path& before, const std::filesystem::path& after);

}  // namespace quillet::test
