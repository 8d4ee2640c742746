#include "cli/WorkerCount.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kWorkerOverhead = int64_t{8} << 20;

// Reads a file's bytes at fixed offsets, in either byte order.
class THeaderBytes {
public:
    // Only a regular file is read: opening a pipe would wait for a writer.
    explicit THeaderBytes(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~THeaderBytes() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    void SetBigEndian(bool big) { big_ = big; }
    // An unsigned value of n bytes at offset; false past the end.
    bool Read(uint64_t offset, int n, uint64_t& value) const {
        unsigned char b[8];
        if (n > 8 || ::pread(fd_, b, static_cast<size_t>(n), static_cast<off_t>(offset)) != n) return false;
        value = 0;
        for (int i = 0; i < n; ++i) value |= uint64_t{b[big_ ? i : n - 1 - i]} << (8 * (n - 1 - i));
        return true;
    }

private:
    int fd_;
    bool big_ = true;
};

int64_t JpegDecodedBytes(const THeaderBytes& f) {
    uint64_t at = 2, v = 0;
    for (int markers = 0; markers < 1000; ++markers) {
        if (!f.Read(at, 1, v) || v != 0xFF) return 0;
        uint64_t m = 0xFF;
        while (m == 0xFF && f.Read(++at, 1, m)) {
        }
        ++at;
        if (m == 0xD9 || m == 0xDA) return 0;  // no frame header before the scan
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        uint64_t length = 0;
        if (!f.Read(at, 2, length) || length < 2) return 0;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            uint64_t h = 0, w = 0, components = 0;
            if (!f.Read(at + 3, 2, h) || !f.Read(at + 5, 2, w) || !f.Read(at + 7, 1, components)) return 0;
            // Gray is widened to RGB; four components stay ink.
            return static_cast<int64_t>(w * h * (components == 4 ? 4 : 3));
        }
        at += length;
    }
    return 0;
}

int64_t TiffDecodedBytes(THeaderBytes& f, bool big) {
    f.SetBigEndian(big);
    uint64_t version = 0, ifd = 0, count = 0;
    if (!f.Read(2, 2, version)) return 0;
    const bool bigTiff = version == 43;
    const int countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12, valueSize = bigTiff ? 8 : 4;
    if (!f.Read(bigTiff ? 8 : 4, bigTiff ? 8 : 4, ifd) || !f.Read(ifd, countSize, count)) return 0;
    uint64_t width = 0, height = 0, samples = 1, bits = 1;
    for (uint64_t i = 0; i < std::min<uint64_t>(count, 4096); ++i) {
        const uint64_t e = ifd + static_cast<uint64_t>(countSize) + i * static_cast<uint64_t>(entrySize);
        uint64_t tag = 0, type = 0, n = 0, value = 0;
        if (!f.Read(e, 2, tag) || !f.Read(e + 2, 2, type) || !f.Read(e + 4, bigTiff ? 8 : 4, n)) return 0;
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || n == 0) continue;
        uint64_t where = e + 4 + static_cast<uint64_t>(bigTiff ? 8 : 4);
        if (n * static_cast<uint64_t>(size) > static_cast<uint64_t>(valueSize) && !f.Read(where, valueSize, where))
            return 0;
        if (!f.Read(where, size, value)) return 0;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
        if (tag == 258) bits = value;
        if (tag == 277) samples = value;
    }
    if (width > (1u << 31) || height > (1u << 31)) return INT64_MAX;
    return static_cast<int64_t>((width * samples * bits + 7) / 8 * height);
}

int64_t AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

int Cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

int64_t HeaderDecodedBytes(const std::string& path) {
    THeaderBytes f(path);
    uint64_t magic = 0;
    if (!f.Open() || !f.Read(0, 2, magic)) return 0;
    if (magic == 0xFFD8) return JpegDecodedBytes(f);
    if (magic == 0x4949 || magic == 0x4D4D) return TiffDecodedBytes(f, magic == 0x4D4D);
    return 0;
}

int WorkerCountFor(int cores, int64_t availableBytes, int64_t largestDecoded, size_t files) {
    int64_t n = std::max(1, cores);
    if (availableBytes > 0) {
        const int64_t perWorker = (largestDecoded > INT64_MAX / 4 ? INT64_MAX / 2 : 2 * largestDecoded) +
                                  kWorkerOverhead;
        n = std::min(n, std::max<int64_t>(1, availableBytes / perWorker));
    }
    n = std::min<int64_t>(n, static_cast<int64_t>(std::max<size_t>(files, 1)));
    return static_cast<int>(n);
}

int DefaultWorkerCount(const std::vector<std::string>& files, int64_t maxImageBytes) {
    const int cores = Cores();
    if (cores <= 1 || files.size() <= 1) return 1;
    int64_t largest = 0;
    for (const std::string& path : files) largest = std::max(largest, std::min(HeaderDecodedBytes(path), maxImageBytes));
    return WorkerCountFor(cores, AvailableMemory(), largest, files.size());
}
