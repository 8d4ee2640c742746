#include "imageio/TIEWideFileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/FileAt.h"

namespace {

std::string FileErrorText(const char* verb, const std::string& fileName, int errnum) {
    return std::string("Cannot ") + verb + " file \"" + fileName + "\". " + std::strerror(errnum);
}

// open(2), tried again when a signal interrupts it.
int OpenRetrying(const std::string& fileName, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(fileName.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Moves count bytes with as many system calls as it takes; io(done, n)
// transfers at most n bytes at offset done. A signal's interruption is
// tried again; an error or the end of the file stops with what was moved.
template <class Io>
int64_t TransferAll(int64_t count, Io io) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = io(done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Writes are gathered up to this; larger ones go straight through.
constexpr size_t kGatherBytes = 256 * 1024;

}  // namespace

std::string IEFileOpenErrorText(const std::string& fileName, int errnum) {
    return FileErrorText("open", fileName, errnum);
}

std::string IEFileCreateErrorText(const std::string& fileName, int errnum) {
    return FileErrorText("create", fileName, errnum);
}

TIEWideFileStream::TIEWideFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        fd_ = OpenRetrying(fileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw EFCreateError(IEFileCreateErrorText(fileName, errno));
        return;
    }
    if ((mode & 0x3) == fmOpenRead) {
        // A file the run holds open is read from what it opened, not looked up again.
        fd_ = HeldFileReadFd(fileName);
        if (fd_ >= 0) return;
    }
    int flags = O_CLOEXEC;
    switch (mode & 0x3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    fd_ = OpenRetrying(fileName, flags, 0);
    if (fd_ < 0) throw EFOpenError(IEFileOpenErrorText(fileName, errno));
    // A folder opens read-only on POSIX, but it is no file to read.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(IEFileOpenErrorText(fileName, EISDIR));
    }
}

TIEWideFileStream::TIEWideFileStream(int fd, const std::string& fileName) : fd_(fd), fileName_(fileName) {}

TIEWideFileStream::~TIEWideFileStream() {
    if (fd_ >= 0) {
        FlushWrites();
        ::close(fd_);
    }
}

bool TIEWideFileStream::FlushWrites() {
    if (!pending_.empty()) {
        const int64_t size = static_cast<int64_t>(pending_.size());
        const uint8_t* p = pending_.data();
        if (TransferAll(size, [&](int64_t done, size_t n) { return ::write(fd_, p + done, n); }) != size)
            writeFailed_ = true;
        pending_.clear();
    }
    return !writeFailed_;
}

int64_t TIEWideFileStream::Read(void* buffer, int64_t count) {
    if (!FlushWrites()) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    return TransferAll(count, [&](int64_t done, size_t n) { return ::read(fd_, p + done, n); });
}

int64_t TIEWideFileStream::Write(const void* buffer, int64_t count) {
    if (writeFailed_ || count <= 0) return 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    if (pending_.size() + static_cast<size_t>(count) > kGatherBytes && !FlushWrites()) return 0;
    if (static_cast<size_t>(count) >= kGatherBytes) {
        const int64_t done = TransferAll(count, [&](int64_t d, size_t n) { return ::write(fd_, p + d, n); });
        if (done != count) writeFailed_ = true;
        return done;
    }
    if (pending_.empty()) {
        const off_t here = ::lseek(fd_, 0, SEEK_CUR);
        if (here < 0) return 0;
        pendingAt_ = here;
        pending_.reserve(kGatherBytes);
    }
    pending_.insert(pending_.end(), p, p + count);
    return count;
}

int64_t TIEWideFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Asking where the stream is costs no write.
    if (origin == soCurrent && offset == 0 && !pending_.empty())
        return pendingAt_ + static_cast<int64_t>(pending_.size());
    FlushWrites();
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) {
        // Only a target before the start fails here; like the other streams, stop at 0.
        r = errno == EINVAL ? ::lseek(fd_, 0, SEEK_SET) : ::lseek(fd_, 0, SEEK_CUR);
    }
    return static_cast<int64_t>(r);
}

int64_t TIEWideFileStream::Size() {
    FlushWrites();
    struct stat st;
    if (::fstat(fd_, &st) == 0) return static_cast<int64_t>(st.st_size);
    return TStream::Size();
}

bool TIEWideFileStream::Truncate() {
    if (!FlushWrites()) return false;
    off_t here = ::lseek(fd_, 0, SEEK_CUR);
    return here >= 0 && ::ftruncate(fd_, here) == 0;
}

bool TIEWideFileStream::Flush() { return FlushWrites() && ::fsync(fd_) == 0; }
