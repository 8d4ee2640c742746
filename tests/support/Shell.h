#pragma once
// Running the outside tools that judge our files (libjpeg, libtiff,
// ImageMagick, exiftool) from a test.
#include <filesystem>
#include <string>

namespace quillet::test {

// Runs a shell command; returns its standard output. *status, when given,
// gets the wait status (-1 when the command could not be started).
std::string RunCommand(const std::string& command, int* status = nullptr);

// A path in single quotes for the shell, whatever it holds.
std::string Quote(const std::filesystem::path& p);

}  // namespace quillet::test
