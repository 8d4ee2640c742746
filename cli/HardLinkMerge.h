#pragma once
// Two names of one file (hard links, or one path listed twice) must not be
// bordered twice.
#include <string>
#include <vector>

// Keeps the first name of every file (device and inode) and removes the later
// ones from paths, in place; returns the removed names, each with the name it
// is another name of. A name that cannot be looked at stays.
struct TSameFile {
    std::string name;
    std::string firstName;
};
std::vector<TSameFile> MergeHardLinks(std::vector<std::string>& paths);
