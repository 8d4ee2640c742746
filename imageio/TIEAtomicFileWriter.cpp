#include "imageio/TIEAtomicFileWriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace quillet::detail {

namespace {

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string RandomSuffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= (static_cast<uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 10; ++i) {
        s.push_back(digits[x % 36]);
        x /= 36;
    }
    return s;
}

// A named temporary file in dir (hidden, no image extension: a folder walk
// running meanwhile does not take it for an image).
int MakeNamedTemp(const std::string& dir, std::string& path) {
    std::string templ = dir + "/.quillet-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) path = buf.data();
    return fd;
}

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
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
    if (fd >= 0) anonymous_ = true;
#endif
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) fd = MakeNamedTemp(dir_, tempPath_);
    if (fd < 0) {
        int err = errno;
        if (existed_ && (err == EACCES || err == EPERM || err == EROFS)) {
            // The folder may not be written but the file may: build the new
            // image elsewhere and copy it over the file once complete.
            std::error_code ec;
            std::string tmp = std::filesystem::temp_directory_path(ec).string();
            if (tmp.empty()) tmp = "/tmp";
            fd = MakeNamedTemp(tmp, tempPath_);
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
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

void TIEAtomicFileWriter::CopyAttributes(int fd) {
    if (!existed_) {
        ::fchmod(fd, 0666 & ~CurrentUmask());
        return;
    }
    // Owner first: changing it may clear the set-id bits that chmod restores.
    if (::fchown(fd, st_.st_uid, st_.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st_.st_gid);
    ::fchmod(fd, st_.st_mode & 07777);
    // Extended attributes, ACLs among them (after chmod, which would reset the ACL mask).
    ssize_t len = ::listxattr(realTarget_.c_str(), nullptr, 0);
    if (len <= 0) return;
    std::vector<char> names(static_cast<size_t>(len));
    len = ::listxattr(realTarget_.c_str(), names.data(), names.size());
    if (len <= 0) return;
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
}

bool TIEAtomicFileWriter::Commit() {
    if (done_) return false;
    if (direct_) {
        done_ = true;
        stream_.reset();
        return true;
    }
    int fd = stream_->Handle();
    bool ok = copyOver_ ? CommitByCopy(fd) : CommitByRename(fd);
    if (!ok) {
        Discard();
        return false;
    }
    done_ = true;
    stream_.reset();
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());  // after a copy; a rename took the name already
        tempPath_.clear();
    }
    return true;
}

bool TIEAtomicFileWriter::CommitByRename(int fd) {
    CopyAttributes(fd);
    if (::fsync(fd) != 0) return false;
    std::string from = tempPath_;
    if (anonymous_) {
        // Give the unnamed file a name for the rename; until this moment an
        // interrupted save leaves nothing behind.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = dir_ + "/.quillet-" + RandomSuffix();
            if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                from = name;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (from.empty()) return CommitByCopy(fd);  // no /proc: copy in place instead
        tempPath_ = from;
    }
    if (::rename(from.c_str(), realTarget_.c_str()) != 0) return false;
    tempPath_.clear();
    return true;
}

bool TIEAtomicFileWriter::CommitByCopy(int fd) {
    struct stat ts {};
    if (::fstat(fd, &ts) != 0) return false;
    const off_t newSize = ts.st_size;
    int out = ::open(realTarget_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) return false;
    struct stat os {};
    ::fstat(out, &os);
    const off_t oldSize = os.st_size;
    // Claim the space first, so a full disk stops us before the first byte
    // of the original is overwritten.
    if (newSize > oldSize) {
        int r = ::posix_fallocate(out, oldSize, newSize - oldSize);
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
            (void)::ftruncate(out, oldSize);
            ::close(out);
            return false;
        }
    }
    std::vector<uint8_t> buf(1 << 20);
    bool ok = true;
    for (off_t at = 0; at < newSize && ok;) {
        ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        ok = WriteAll(out, buf.data(), static_cast<size_t>(n), at);
        at += n;
    }
    if (ok) ok = ::ftruncate(out, newSize) == 0;
    if (ok) ok = ::fsync(out) == 0;
    if (::close(out) != 0) ok = false;
    return ok;
}

}  // namespace quillet::detail
