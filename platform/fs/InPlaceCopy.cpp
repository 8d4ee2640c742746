/*
 * Copies one open file's bytes over another from offset zero, keeping the target's inode. CopyOver
 * first claims space, then moves 1 MiB blocks with pread and WriteAll's pwrite loop, then
 * truncates and syncs. The result tells the caller whether the target was changed at all.
 */
#include "platform/fs/InPlaceCopy.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        // A signal before any byte moved just retries; a zero count is treated as failure so the
        // loop cannot spin forever.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

}  // namespace

TCopyOverResult CopyOver(int from, int to) {
    struct stat fs {}, ts {};
    if (::fstat(from, &fs) != 0 || ::fstat(to, &ts) != 0) return TCopyOverResult::untouched;
    const off_t newSize = fs.st_size;
    const off_t oldSize = ts.st_size;
    if (newSize > oldSize) {
        // posix_fallocate returns an error number instead of setting errno; EOPNOTSUPP and EINVAL
        // let the copy go on without the reservation.
        int r = ::posix_fallocate(to, oldSize, newSize - oldSize);
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
            (void)::ftruncate(to, oldSize);
            return TCopyOverResult::untouched;
        }
    }
    std::vector<uint8_t> buf(1 << 20);
    bool written = false;
    // Positional reads and writes leave both descriptors' offsets alone, so from need not be
    // positioned at 0 beforehand.
    for (off_t at = 0; at < newSize;) {
        ssize_t n = ::pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return written ? TCopyOverResult::broken : TCopyOverResult::untouched;
        written = true;  // a failed write may have changed part of a block already
        if (!WriteAll(to, buf.data(), static_cast<size_t>(n), at)) return TCopyOverResult::broken;
        at += n;
    }
    // Truncation drops the old tail when the new file is shorter: 10 bytes copied over 25 leaves
    // 10.
    if (::ftruncate(to, newSize) != 0 || ::fsync(to) != 0) return TCopyOverResult::broken;
    return TCopyOverResult::done;
}
