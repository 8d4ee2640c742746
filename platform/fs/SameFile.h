#pragma once
// Several names for one file: hard links, or a list that names a file twice
// (directly and through a link). Bordering each name would border the file
// once per name.
#include <cstddef>
#include <string>
#include <vector>

inline constexpr std::ptrdiff_t kFirstName = -1;

// For each path, the index of the earliest path before it that names the
// same file (same device and inode, links followed), or kFirstName when no
// earlier path does. A path that cannot be examined (gone, unreadable
// folder on the way) is a first name: its own load will say what is wrong.
std::vector<std::ptrdiff_t> FindSecondNames(const std::vector<std::string>& paths);
