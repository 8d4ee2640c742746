#include "platform/fs/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

TFileLock::TFileLock(const std::string& path) {
    // The run before us may have replaced the file (a new inode under the
    // same name) while we waited on the old one: then the new one is locked,
    // so that we load what that run wrote.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return;
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return;
        }
        int r = ::flock(fd, LOCK_EX | LOCK_NB);
        if (r != 0 && errno == EWOULDBLOCK) {
            waited_ = true;
            do {
                r = ::flock(fd, LOCK_EX);
            } while (r != 0 && errno == EINTR);
        }
        struct stat now {};
        if (r != 0) {
            ::close(fd);
            return;  // no locks on this file system: go on as before
        }
        if (::stat(path.c_str(), &now) == 0 && SameFile(now, held)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

TFileLock::~TFileLock() {
    if (fd_ >= 0) ::close(fd_);
}
