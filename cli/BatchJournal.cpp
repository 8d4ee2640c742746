#include "cli/BatchJournal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr char kVersion[] = "quillet-journal-1";

// Names may hold any byte but NUL: tab, newline and backslash are escaped so
// a line is one record.
std::string Escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

bool Unescape(const std::string& text, std::string& path) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            path += text[i];
            continue;
        }
        if (++i >= text.size()) return false;
        const char c = text[i];
        if (c == '\\') path += '\\';
        else if (c == 't') path += '\t';
        else if (c == 'n') path += '\n';
        else return false;
    }
    return true;
}

// "version \t path \t device \t inode \t size \t mtime \t crc"; a torn or
// foreign line is no record.
bool ParseLine(const std::string& line, std::string& path, TJournalIdentity& id) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    if (f.size() != 7 || f[0] != kVersion || !Unescape(f[1], path)) return false;
    char* end = nullptr;
    auto number = [&](const std::string& s, int base, auto& out) {
        errno = 0;
        const unsigned long long v = std::strtoull(s.c_str(), &end, base);
        if (s.empty() || *end || errno) return false;
        out = static_cast<std::remove_reference_t<decltype(out)>>(v);
        return true;
    };
    return number(f[2], 10, id.device) && number(f[3], 10, id.inode) && number(f[4], 10, id.size) &&
           number(f[5], 10, id.mtimeNs) && number(f[6], 16, id.crc);
}

// flock, tried again when a signal interrupts it.
bool Lock(int fd, int how) {
    int r;
    do {
        r = ::flock(fd, how);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace

bool JournalIdentity(const std::string& path, TJournalIdentity& id) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = st.st_size;
        id.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        uLong crc = crc32(0, nullptr, 0);
        std::vector<unsigned char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
        }
        id.crc = static_cast<uint32_t>(crc);
    }
    ::close(fd);
    return ok;
}

TBatchJournal::~TBatchJournal() {
    if (fd_ >= 0) ::close(fd_);
}

bool TBatchJournal::Open(const std::string& file, std::string& problem) {
    file_ = file;
    fd_ = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        errno = EINVAL;
    }
    if (fd_ < 0) {
        problem = "cannot open journal " + file + ": " + std::strerror(errno);
        return false;
    }
    // Read under a shared lock: a line another run appends is whole or absent.
    if (!Lock(fd_, LOCK_SH)) {
        problem = "cannot lock journal " + file + ": " + std::strerror(errno);
        return false;
    }
    std::string text, chunk(1 << 16, '\0');
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk.data(), static_cast<size_t>(n));
        at += n;
    }
    Lock(fd_, LOCK_UN);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string path;
        TJournalIdentity id;
        if (ParseLine(text.substr(start, nl - start), path, id)) done_[path] = id;
    }
    return true;
}

bool TBatchJournal::AlreadyBordered(const std::string& path, const std::string& written) const {
    const auto it = done_.find(path);
    if (it == done_.end()) return false;
    // The cheap fields first: a file not in the journal is never read for its CRC.
    struct stat st {};
    if (::lstat(written.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const TJournalIdentity& was = it->second;
    if (st.st_dev != was.device || st.st_ino != was.inode || st.st_size != was.size) return false;
    TJournalIdentity now;
    return JournalIdentity(written, now) && now == was;
}

bool TBatchJournal::Record(const std::string& path, const std::string& written, std::string& problem) {
    TJournalIdentity id;
    if (!JournalIdentity(written, id)) {
        problem = "cannot read the bordered file for the journal: " + written;
        return false;
    }
    char fields[128];
    std::snprintf(fields, sizeof fields, "\t%" PRIu64 "\t%" PRIu64 "\t%" PRId64 "\t%" PRId64 "\t%08" PRIx32 "\n",
                  id.device, id.inode, id.size, id.mtimeNs, id.crc);
    std::string line = std::string(kVersion) + "\t" + Escape(path) + fields;
    if (!Lock(fd_, LOCK_EX)) {
        problem = "cannot lock journal " + file_ + ": " + std::strerror(errno);
        return false;
    }
    // A run killed mid-line left a torn record: ours starts on a line of its own.
    struct stat st {};
    char last = '\n';
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    // One write with O_APPEND: the line lands whole at the end, after every
    // other run's.
    ssize_t n;
    do {
        n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    const bool ok = n == static_cast<ssize_t>(line.size()) && ::fsync(fd_) == 0;
    if (!ok) problem = "cannot write journal " + file_ + ": " + std::strerror(errno ? errno : EIO);
    Lock(fd_, LOCK_UN);
    if (ok) done_[path] = id;
    return ok;
}
