#pragma once
// A folder chain deeper than a path may be long: no call that takes a whole
// path reaches its bottom.
#include <filesystem>
#include <string>

namespace quillet::test {

// Makes folders of long names one inside the other below root, until the
// chain's path is longer than PATH_MAX, and a small file named leaf in the
// deepest one. Returns the first folder below root (remove it with
// RemoveDeepFolders; std::filesystem cannot).
std::filesystem::path MakeDeepFolders(const std::filesystem::path& root, const std::string& leaf);

void RemoveDeepFolders(const std::filesystem::path& top);

}  // namespace quillet::test
