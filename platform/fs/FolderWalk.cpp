#include "platform/fs/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/PathText.h"

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*") return true;
    std::string pattern = "*." + mask;
    return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// One folder: its sub-folders and its regular files, each list in byte
// order. Returns 0, or the errno of the first thing that could not be read.
int ReadFolder(const std::string& folder, std::vector<std::string>& dirs, std::vector<std::string>& files) {
    const std::string open = folder.empty() ? std::string("/") : folder;
    std::unique_ptr<DIR, DirCloser> dir(opendir(open.c_str()));
    if (!dir) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    int problem = 0;
    const int fd = dirfd(dir.get());
    for (;;) {
        errno = 0;
        dirent* e = readdir(dir.get());
        if (!e) {
            if (errno != 0 && problem == 0) problem = errno;
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Never follow a link: a link to a parent would loop, and a link
        // leads out of the folder the user chose.
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed is no fault; anything else hides a file.
            if (errno != ENOENT && problem == 0) problem = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (name[0] != '.') dirs.push_back(std::move(name));
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(std::move(name));
        }
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    return problem;
}

}  // namespace

void CollectFolderFiles(const std::string& folder, std::vector<std::string>& list, const std::string& mask,
                        std::vector<TUnreadableFolder>* unreadable) {
    std::vector<std::string> dirs, files;
    const int problem = ReadFolder(folder, dirs, files);
    for (const std::string& d : dirs) CollectFolderFiles(folder + "/" + d, list, mask, unreadable);
    if (problem != 0 && unreadable)
        unreadable->push_back({folder.empty() ? std::string("/") : folder, problem, list.size()});
    for (const std::string& f : files)
        if (MatchesMask(f, mask)) list.push_back(folder + "/" + f);
}

std::string FolderWalkProblem(const std::string& folder) {
    const std::string path = folder.empty() ? std::string("/") : folder;
    const std::string shown = DisplayPath(path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return "no such folder: " + shown;
        if (errno == ENOTDIR) return "not a folder: " + shown;  // a file on the way
        return "cannot read folder: " + shown + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return "not a folder: " + shown;
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) return "cannot read folder: " + shown + ": " + std::strerror(errno);
    return {};
}
