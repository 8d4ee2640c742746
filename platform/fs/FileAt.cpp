/*
 * Opens files and folders relative to descriptors held open, without following links, and keeps a
 * process-wide stack of held save targets. TOpenedFile pins a file's folder descriptor, name and
 * device/inode, so a later save can check with NameStillIs that the name still holds that file.
 * TFileAtScope pushes its own copy of a target on construction and removes it on destruction.
 * HeldFileTarget and HeldFileReadFd search that stack newest first by shown path.
 */
#include "platform/fs/FileAt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/TStream.h"

namespace {

std::string OpenErrorText(const std::string& path, const std::string& why) {
    return "Cannot open file \"" + path + "\". " + why;
}

}  // namespace

bool NameStillIs(int folder, const std::string& name, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

TOpenedFile::TOpenedFile(const std::string& path) {
    target_.shown = path;
    const size_t slash = path.find_last_of('/');
    // "a.jpg" opens folder "." and "/a.jpg" opens folder "/". A path ending in "/" leaves the name
    // empty and is refused as a folder.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    target_.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (target_.name.empty()) throw EFOpenError(OpenErrorText(path, std::strerror(EISDIR)));
    target_.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target_.folder < 0) throw EFOpenError(OpenErrorText(path, std::strerror(errno)));
    // Non-blocking: opening a pipe would otherwise wait for a writer for ever.
    fd_ = ::openat(target_.folder, target_.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // The first failure wins: the open's errno, then fstat's errno, then EISDIR for a folder. The
    // next line turns any other non-regular file into EINVAL. O_NOFOLLOW makes a link fail with
    // ELOOP.
    int err = fd_ < 0 ? errno : ::fstat(fd_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err == 0 && !S_ISREG(st.st_mode)) err = EINVAL;
    if (err != 0) {
        // A throwing constructor runs no destructor, so both descriptors are closed here.
        if (fd_ >= 0) ::close(fd_);
        ::close(target_.folder);
        if (err == ELOOP) throw EFOpenError(OpenErrorText(path, "It is a symbolic link"));
        if (err == EINVAL) throw EFOpenError(OpenErrorText(path, "It is not a regular file"));
        throw EFOpenError(OpenErrorText(path, std::strerror(err)));
    }
    // Reads block again from here on.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    target_.pinned = true;
    target_.dev = st.st_dev;
    target_.ino = st.st_ino;
}

TOpenedFile::~TOpenedFile() {
    ::close(fd_);
    ::close(target_.folder);
}

int OpenFoldersBelow(int base, const std::string& relative, std::string& failedAt) {
    // Works on a duplicate, so closing each step's descriptor never closes the caller's base. An
    // empty relative returns that duplicate.
    int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    std::string done;
    for (size_t at = 0; fd >= 0 && at <= relative.size();) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        // failedAt grows with each component, skipping empty and "." parts. For "a//b/./c" failing
        // at b, it reads "a/b".
        done += done.empty() ? part : "/" + part;
        int next = -1;
        if (part == "..") {
            errno = EINVAL;
        } else {
            if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
                next = -1;
            } else {
                next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // O_DIRECTORY answers a link with ENOTDIR: say what is there.
                struct stat st {};
                if (next < 0 && errno == ENOTDIR && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode))
                    errno = ELOOP;
            }
        }
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        fd = next;
        if (fd < 0) {
            failedAt = done;
            errno = err;
        }
    }
    return fd;
}

namespace {

struct THeld {
    const TFileAt* target;
    int readFd;
};

std::vector<THeld>& Held() {
    static std::vector<THeld> held;
    return held;
}

const THeld* Find(const std::string& path) {
    const std::vector<THeld>& held = Held();
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        if (it->target->shown == path) return &*it;
    return nullptr;
}

}  // namespace

TFileAtScope::TFileAtScope(const TFileAt& target, int readFd) : target_(target), readFd_(readFd) {
    // Registers a pointer to the scope's own copy of the target. The entry stays valid exactly
    // while the scope lives, and the scope cannot be copied.
    Held().push_back({&target_, readFd_});
}

TFileAtScope::~TFileAtScope() {
    std::vector<THeld>& held = Held();
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        if (it->target == &target_) {
            // std::next(it).base() is the forward iterator to the same element, so the newest
            // entry for this scope is the one erased.
            held.erase(std::next(it).base());
            break;
        }
}

const TFileAt* HeldFileTarget(const std::string& path) {
    const THeld* h = Find(path);
    return h ? h->target : nullptr;
}

int HeldFileReadFd(const std::string& path) {
    const THeld* h = Find(path);
    if (!h || h->readFd < 0) return -1;
    // Not dup: a descriptor of its own, with its own position.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", h->readFd);
    // Opening through /proc gives a new open file description with its own offset. The dup
    // fallback shares its offset with readFd, so the lseek rewinds both.
    int fd = ::open(proc, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fd = ::fcntl(h->readFd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
    }
    return fd;
}
