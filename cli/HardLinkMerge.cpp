#include "cli/HardLinkMerge.h"

#include <map>
#include <sys/stat.h>
#include <utility>

std::vector<TSameFile> MergeHardLinks(std::vector<std::string>& paths) {
    std::vector<TSameFile> merged;
    std::map<std::pair<dev_t, ino_t>, size_t> seen;  // file -> index of its first name
    std::vector<std::string> kept;
    kept.reserve(paths.size());
    for (std::string& path : paths) {
        struct stat st {};
        // Not only hard links: a list may name one file twice, or spell it twice.
        if (::stat(path.c_str(), &st) == 0) {
            auto [it, first] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), kept.size());
            if (!first) {
                merged.push_back({std::move(path), kept[it->second]});
                continue;
            }
        }
        kept.push_back(std::move(path));
    }
    paths = std::move(kept);
    return merged;
}
