/*
 * Maps each path to the index of the first earlier path with the same device and inode. A hash map
 * from FileId to the first index seen provides the lookup.
 */
#include "platform/fs/SameFile.h"

#include <unordered_map>
#include <sys/stat.h>

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const {
        // Mixes inode and device into one value; a collision only costs an extra comparison, since
        // equality checks both fields.
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.inode) * 31u +
                                               static_cast<unsigned long long>(id.device));
    }
};

}  // namespace

std::vector<std::ptrdiff_t> FindSecondNames(const std::vector<std::string>& paths) {
    std::vector<std::ptrdiff_t> first(paths.size(), kFirstName);
    std::unordered_map<FileId, std::ptrdiff_t, FileIdHash> seen;
    seen.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st;
        if (stat(paths[i].c_str(), &st) != 0) continue;
        auto [at, added] = seen.emplace(FileId{st.st_dev, st.st_ino}, static_cast<std::ptrdiff_t>(i));
        // emplace keeps the first index. Paths where 0 and 2 name one file and 1 names another
        // give {-1, -1, 0}.
        if (!added) first[i] = at->second;
    }
    return first;
}
