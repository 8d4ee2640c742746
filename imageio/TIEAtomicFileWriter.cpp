#include "imageio/TIEAtomicFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/fs/CopyJournal.h"
#include "platform/fs/InPlaceCopy.h"
#include "platform/fs/TempFileNames.h"

namespace quillet::detail {

namespace {

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

TIEAtomicFileWriter::TIEAtomicFileWriter(const std::string& target) : target_(target), realTarget_(target) {
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // Replace the file the link points to, not the link.
        char* resolved = ::realpath(target.c_str(), nullptr);
        if (resolved) {
            realTarget_ = resolved;
            std::free(resolved);
        } else {
            direct_ = true;  // a dangling link: create through it as before
        }
    }
    if (!direct_) {
        if (::stat(realTarget_.c_str(), &st_) == 0) {
            if (S_ISDIR(st_.st_mode)) throw EFCreateError(IEFileCreateErrorText(target, EISDIR));
            if (!S_ISREG(st_.st_mode)) {
                direct_ = true;  // a device or pipe: nothing to replace
            } else {
                if (::access(realTarget_.c_str(), W_OK) != 0) throw EFCreateError(IEFileCreateErrorText(target, errno));
                existed_ = true;
                copyOver_ = st_.st_nlink > 1;
            }
        } else if (errno != ENOENT) {
            throw EFCreateError(IEFileCreateErrorText(target, errno));
        }
    }
    if (direct_) {
        stream_ = std::make_unique<TIEWideFileStream>(target, fmCreate);
        return;
    }
    dir_ = DirName(realTarget_);
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) fd = CreateTempFile(dir_, tempPath_);
    if (fd < 0) {
        int err = errno;
        if (existed_ && (err == EACCES || err == EPERM || err == EROFS)) {
            // The folder may not be written but the file may: build the new
            // image elsewhere and copy it over the file once complete.
            fd = CreateTempFile(SystemTempFolder(), tempPath_);
            if (fd >= 0) copyOver_ = true;
        }
        if (fd < 0) throw EFCreateError(IEFileCreateErrorText(target, err));
    }
    stream_ = std::make_unique<TIEWideFileStream>(fd, target);
}

TIEAtomicFileWriter::~TIEAtomicFileWriter() {
    if (!done_) Discard();
}

void TIEAtomicFileWriter::Discard() {
    done_ = true;
    stream_.reset();
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        tempFd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

bool TIEAtomicFileWriter::CopyAttributes(int fd) {
    if (!existed_) {
        ::fchmod(fd, 0666 & ~CurrentUmask());
        return true;
    }
    // Owner first: changing it may clear the set-id bits that chmod restores.
    // A file that cannot be given the original's owner and group must not
    // take its place.
    if (::fchown(fd, st_.st_uid, st_.st_gid) != 0) return false;
    ::fchmod(fd, st_.st_mode & 07777);
    // Extended attributes, ACLs among them (after chmod, which would reset the ACL mask).
    ssize_t len = ::listxattr(realTarget_.c_str(), nullptr, 0);
    if (len <= 0) return true;
    std::vector<char> names(static_cast<size_t>(len));
    len = ::listxattr(realTarget_.c_str(), names.data(), names.size());
    if (len <= 0) return true;
    for (size_t i = 0; i < static_cast<size_t>(len);) {
        const char* name = names.data() + i;
        size_t nameLen = std::char_traits<char>::length(name);
        ssize_t vlen = ::getxattr(realTarget_.c_str(), name, nullptr, 0);
        if (vlen >= 0) {
            std::vector<char> value(static_cast<size_t>(vlen) + 1);
            vlen = ::getxattr(realTarget_.c_str(), name, value.data(), static_cast<size_t>(vlen));
            if (vlen >= 0) (void)::fsetxattr(fd, name, value.data(), static_cast<size_t>(vlen), 0);
        }
        i += nameLen + 1;
    }
    return true;
}

bool TIEAtomicFileWriter::Commit() {
    if (done_) return false;
    if (direct_) {
        done_ = true;
        stream_.reset();
        return true;
    }
    int fd = stream_->Handle();
    // Another user's file keeps its owner only when it keeps its inode.
    if (!copyOver_ && !CopyAttributes(fd)) copyOver_ = true;
    if (!(copyOver_ ? CommitByCopy(fd) : CommitByRename(fd))) {
        Discard();
        return false;
    }
    done_ = true;
    stream_.reset();
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        tempFd_ = -1;
    }
    return true;
}

bool TIEAtomicFileWriter::NameTemp(int fd) {
    if (!tempPath_.empty()) return true;
    // Until this moment an interrupted save leaves nothing behind.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = NewTempFilePath(dir_);
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempPath_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

bool TIEAtomicFileWriter::CommitByRename(int fd) {
    if (::fsync(fd) != 0) return false;
    if (!NameTemp(fd)) return CommitByCopy(fd);  // no /proc: copy in place instead
    if (::rename(tempPath_.c_str(), realTarget_.c_str()) != 0) return false;
    tempPath_.clear();
    return true;
}

bool TIEAtomicFileWriter::CommitByCopy(int fd) {
    // The copy overwrites the original from its first byte: before it starts,
    // the complete new file must be on disk under a name, with the record of
    // its target, for a later run to finish what a kill interrupts.
    int from = fd;
    if (!NameTemp(fd)) {
        from = CreateTempFile(SystemTempFolder(), tempPath_);
        if (from < 0) return false;
        tempFd_ = from;
        if (CopyOver(fd, from) != TCopyOverResult::done) return false;
    }
    if (::fsync(from) != 0) return false;
    struct stat ts {};
    if (::fstat(from, &ts) != 0) return false;
    int out = ::open(realTarget_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) return false;
    struct stat os {};
    TCopyRecord record;
    // Whole, so that a run from another working folder finds it.
    if (char* resolved = ::realpath(realTarget_.c_str(), nullptr)) {
        record.target = resolved;
        std::free(resolved);
    }
    record.size = ts.st_size;
    if (::fstat(out, &os) == 0) {
        record.dev = os.st_dev;
        record.ino = os.st_ino;
    }
    if (!WriteCopyJournal(tempPath_, record)) {
        ::close(out);
        return false;
    }
    TCopyOverResult result = CopyOver(from, out);
    ::close(out);
    if (result == TCopyOverResult::broken) {
        // The temporary and its record are the file now: a later run
        // finishes the copy.
        tempPath_.clear();
        return false;
    }
    if (result != TCopyOverResult::done) {
        ::unlink(CopyJournalPath(tempPath_).c_str());
        return false;
    }
    EndCopyJournal(tempPath_);
    tempPath_.clear();
    return true;
}

}  // namespace quillet::detail
