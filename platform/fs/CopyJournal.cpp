/*
 * Writes, reads and replays the record kept beside a temporary while that temporary is copied over
 * its target. The record is a fixed header line, a line of device, inode, size and target length,
 * then the target path and a closing "\nend\n", so a record cut short by a kill fails to parse.
 * WriteCopyJournal must succeed before the copy starts, and EndCopyJournal removes the record,
 * then the temporary. FinishInterruptedCopy replays a leftover record under the target's lock and
 * removes both files once the copy is done or cannot apply.
 */
#include "platform/fs/CopyJournal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/FileLock.h"
#include "platform/fs/InPlaceCopy.h"

namespace {

constexpr const char* kSuffix = ".copy";
constexpr const char* kHeader = "quillet in-place copy\n";
constexpr const char* kEnd = "\nend\n";

// "a.jpg" gives ".", "/a.jpg" gives "/", and "/x/a.jpg" gives "/x".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL counts as synced, since some file systems do not support fsync on a folder.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    // Reading stops once at least 64 KiB are held. A longer file then fails the exact length check
    // in ReadCopyJournal.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 16);) text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

void RemoveBoth(const std::string& journal, const std::string& temp) {
    ::unlink(journal.c_str());
    ::unlink(temp.c_str());
}

}  // namespace

std::string CopyJournalPath(const std::string& temp) { return temp + kSuffix; }

bool WriteCopyJournal(const std::string& temp, const TCopyRecord& r) {
    if (r.target.empty()) return false;
    char line[128];
    std::snprintf(line, sizeof line, "%" PRIuMAX " %" PRIuMAX " %" PRIdMAX " %zu\n", uintmax_t(r.dev),
                  uintmax_t(r.ino), intmax_t(r.size), r.target.size());
    const std::string text = std::string(kHeader) + line + r.target + kEnd;
    const std::string journal = CopyJournalPath(temp);
    // O_EXCL refuses to reuse an existing record. On any later failure the file is removed again,
    // so no half-synced record is left.
    int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    // The temporary's name and the record's must both be on disk.
    if (ok) ok = SyncFolder(FolderOf(journal));
    if (!ok) ::unlink(journal.c_str());
    return ok;
}

bool ReadCopyJournal(const std::string& journal, TCopyRecord& r) {
    const std::string text = ReadAll(journal);
    const size_t header = std::char_traits<char>::length(kHeader);
    if (text.compare(0, header, kHeader) != 0) return false;
    const size_t eol = text.find('\n', header);
    if (eol == std::string::npos) return false;
    uintmax_t dev = 0, ino = 0;
    intmax_t size = 0;
    size_t length = 0;
    if (std::sscanf(text.c_str() + header, "%" SCNuMAX " %" SCNuMAX " %" SCNdMAX " %zu", &dev, &ino, &size,
                    &length) != 4)
        return false;
    // Take target "/a/b.jpg", which has length 8. The text must be exactly the header, the number
    // line, the 8 target bytes and the 5 bytes of kEnd, so any extra or missing bytes reject it.
    if (text.size() != eol + 1 + length + std::char_traits<char>::length(kEnd)) return false;
    if (text.compare(eol + 1 + length, std::string::npos, kEnd) != 0) return false;
    r.target = text.substr(eol + 1, length);
    r.dev = static_cast<dev_t>(dev);
    r.ino = static_cast<ino_t>(ino);
    r.size = static_cast<off_t>(size);
    return !r.target.empty();
}

void EndCopyJournal(const std::string& temp) {
    // The record first: without it the temporary is a plain leftover.
    ::unlink(CopyJournalPath(temp).c_str());
    ::unlink(temp.c_str());
}

void FinishInterruptedCopy(const std::string& journal, bool targetLocked) {
    const size_t suffix = std::char_traits<char>::length(kSuffix);
    // Only names ending in ".copy" with something before it are handled; "/d/t.copy" gives the
    // temporary "/d/t".
    if (journal.size() <= suffix || journal.compare(journal.size() - suffix, suffix, kSuffix) != 0) return;
    const std::string temp = journal.substr(0, journal.size() - suffix);
    TCopyRecord r;
    if (!ReadCopyJournal(journal, r)) {
        // Cut short: its writer died before the copy could start.
        RemoveBoth(journal, temp);
        return;
    }
    // A run over the target waits, so that it loads the finished file.
    std::optional<TFileLock> lock;
    // The lock lives in the optional until the function returns, so it covers the checks below and
    // the copy.
    if (!targetLocked) lock.emplace(r.target);
    // Another run may have finished it while we waited.
    if (::access(journal.c_str(), F_OK) != 0) return;
    struct stat now {};
    // A target that is gone, or is now another inode, is not written; record and temporary are
    // dropped.
    if (::stat(r.target.c_str(), &now) != 0 || now.st_dev != r.dev || now.st_ino != r.ino) {
        RemoveBoth(journal, temp);
        return;
    }
    int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat ts {};
    if (in < 0 || ::fstat(in, &ts) != 0 || ts.st_size != r.size) {
        if (in >= 0) ::close(in);
        RemoveBoth(journal, temp);
        return;
    }
    // If the target cannot be opened for writing, or CopyOver does not report done, both files
    // stay for a later run.
    int out = ::open(r.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (out >= 0) {
        if (CopyOver(in, out) == TCopyOverResult::done) RemoveBoth(journal, temp);
        ::close(out);
    }
    ::close(in);
}
