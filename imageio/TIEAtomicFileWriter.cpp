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

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

constexpr const char* kChangedText = "The name no longer refers to the file loaded; it was left alone";

std::string CreateRefusedText(const std::string& target, const char* why) {
    return "Cannot create file \"" + target + "\". " + why;
}

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

void (*gSaveStepHook)(TSaveStep step, const std::string& target) = nullptr;

TIEAtomicFileWriter::TIEAtomicFileWriter(const std::string& target) : target_(target), realTarget_(target) {
    // A file the run holds open is replaced through its folder's descriptor.
    if (const TFileAt* at = HeldFileTarget(target)) {
        InitAt(*at);
        return;
    }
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
    name_ = BaseName(realTarget_);
    folder_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) throw EFCreateError(IEFileCreateErrorText(target, errno));
    OpenTemp();
}

TIEAtomicFileWriter::TIEAtomicFileWriter(const TFileAt& target) : target_(target.shown) { InitAt(target); }

void TIEAtomicFileWriter::InitAt(const TFileAt& target) {
    realTarget_ = target.shown;
    dir_ = DirName(target.shown);
    name_ = target.name;
    at_ = target;
    anchored_ = true;
    Step(TSaveStep::started);
    folder_ = ::fcntl(target.folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) throw EFCreateError(IEFileCreateErrorText(target_, errno));
    struct stat lst {};
    if (::fstatat(folder_, name_.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(lst.st_mode))
            throw EFCreateError(CreateRefusedText(target_, at_.pinned ? kChangedText : "It is a symbolic link"));
        if (S_ISDIR(lst.st_mode)) throw EFCreateError(IEFileCreateErrorText(target_, EISDIR));
        if (!S_ISREG(lst.st_mode)) throw EFCreateError(CreateRefusedText(target_, "It is not a regular file"));
        if (at_.pinned) {
            original_ = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (original_ < 0 || ::fstat(original_, &st_) != 0 || st_.st_dev != at_.dev || st_.st_ino != at_.ino)
                throw EFCreateError(CreateRefusedText(target_, kChangedText));
            if (::faccessat(folder_, name_.c_str(), W_OK, 0) != 0)
                throw EFCreateError(IEFileCreateErrorText(target_, errno));
            existed_ = true;
            copyOver_ = st_.st_nlink > 1;
        }
        // A copy's old file is replaced by name: neither its inode nor its
        // attributes are taken over.
    } else if (errno != ENOENT) {
        throw EFCreateError(IEFileCreateErrorText(target_, errno));
    } else if (at_.pinned) {
        throw EFCreateError(CreateRefusedText(target_, kChangedText));
    }
    OpenTemp();
}

void TIEAtomicFileWriter::Step(TSaveStep step) const {
    if (gSaveStepHook) gSaveStepHook(step, target_);
}

bool TIEAtomicFileWriter::StillTheFile() const {
    return !at_.pinned || NameStillIs(folder_, name_, at_.dev, at_.ino);
}

int TIEAtomicFileWriter::CreateTempBeside() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = BaseName(NewTempFilePath(dir_));
        int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            tempName_ = name;
            tempPath_ = JoinPath(dir_, name);
            tempBeside_ = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

void TIEAtomicFileWriter::OpenTemp() {
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) fd = CreateTempBeside();
    if (fd < 0) {
        int err = errno;
        if (existed_ && (err == EACCES || err == EPERM || err == EROFS)) {
            // The folder may not be written but the file may: build the new
            // image elsewhere and copy it over the file once complete.
            fd = CreateTempFile(SystemTempFolder(), tempPath_);
            if (fd >= 0) copyOver_ = true;
        }
        if (fd < 0) throw EFCreateError(IEFileCreateErrorText(target_, err));
    }
    stream_ = std::make_unique<TIEWideFileStream>(fd, target_);
}

TIEAtomicFileWriter::~TIEAtomicFileWriter() {
    if (!done_) Discard();
    if (original_ >= 0) ::close(original_);
    if (folder_ >= 0) ::close(folder_);
}

void TIEAtomicFileWriter::Discard() {
    done_ = true;
    stream_.reset();
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        tempFd_ = -1;
    }
    if (!tempPath_.empty()) {
        if (tempBeside_)
            ::unlinkat(folder_, tempName_.c_str(), 0);
        else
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
    // Through the descriptor when there is one: the name may have changed.
    const char* from = realTarget_.c_str();
    auto list = [&](char* buf, size_t n) { return original_ >= 0 ? ::flistxattr(original_, buf, n) : ::listxattr(from, buf, n); };
    auto get = [&](const char* name, void* buf, size_t n) {
        return original_ >= 0 ? ::fgetxattr(original_, name, buf, n) : ::getxattr(from, name, buf, n);
    };
    ssize_t len = list(nullptr, 0);
    if (len <= 0) return true;
    std::vector<char> names(static_cast<size_t>(len));
    len = list(names.data(), names.size());
    if (len <= 0) return true;
    for (size_t i = 0; i < static_cast<size_t>(len);) {
        const char* name = names.data() + i;
        size_t nameLen = std::char_traits<char>::length(name);
        ssize_t vlen = get(name, nullptr, 0);
        if (vlen >= 0) {
            std::vector<char> value(static_cast<size_t>(vlen) + 1);
            vlen = get(name, value.data(), static_cast<size_t>(vlen));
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
        const bool written = stream_->FlushWrites();
        stream_.reset();
        return written;
    }
    // A write the stream gathered and the system then refused fails the save here.
    if (!stream_->FlushWrites()) {
        Discard();
        return false;
    }
    Step(TSaveStep::written);
    int fd = stream_->Handle();
    // Another user's file keeps its owner only when it keeps its inode.
    if (!copyOver_ && !CopyAttributes(fd)) copyOver_ = true;
    if (!(copyOver_ ? CommitByCopy(fd) : CommitByRename(fd))) {
        Discard();
        if (changed_) throw EFCreateError(CreateRefusedText(target_, kChangedText));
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
        const std::string name = BaseName(NewTempFilePath(dir_));
        if (::linkat(AT_FDCWD, proc, folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempName_ = name;
            tempPath_ = JoinPath(dir_, name);
            tempBeside_ = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

bool TIEAtomicFileWriter::CommitByRename(int fd) {
    if (::fsync(fd) != 0) return false;
    if (!NameTemp(fd)) {
        // No /proc: copy in place instead, but never into whatever holds a copy's name.
        return anchored_ && !at_.pinned ? false : CommitByCopy(fd);
    }
    Step(TSaveStep::replacing);
    // What a swap after this check and before the rename can do is to have
    // its own entry replaced by name: nothing is written through it.
    if (!StillTheFile()) {
        changed_ = true;
        return false;
    }
    if (::renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0) return false;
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
    Step(TSaveStep::replacing);
    int out = ::openat(folder_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat os {};
    if (out >= 0 && ::fstat(out, &os) != 0) {
        ::close(out);
        return false;
    }
    if (at_.pinned && (out < 0 ? errno == ELOOP || errno == ENOENT : os.st_dev != at_.dev || os.st_ino != at_.ino)) {
        if (out >= 0) ::close(out);
        changed_ = true;
        return false;
    }
    if (out < 0 || !S_ISREG(os.st_mode)) {
        if (out >= 0) ::close(out);
        return false;
    }
    Step(TSaveStep::copying);
    TCopyRecord record;
    // Whole, so that a run from another working folder finds it.
    if (char* resolved = ::realpath(dir_.c_str(), nullptr)) {
        record.target = JoinPath(resolved, name_);
        std::free(resolved);
    }
    record.size = ts.st_size;
    record.dev = os.st_dev;
    record.ino = os.st_ino;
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
