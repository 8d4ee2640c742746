#pragma once
// --journal FILE: what runs bordered, so that a re-run (a requeued array
// task, a retried script) borders nothing twice. One line per bordered file,
// appended and fsynced under an exclusive lock, so several runs may share a
// journal; a file is taken as already bordered only while its path and its
// identity (device, inode, size, modification time, CRC-32 of its bytes)
// still match what was recorded.
#include <cstdint>
#include <map>
#include <string>

struct TJournalIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtimeNs = 0;
    uint32_t crc = 0;
    bool operator==(const TJournalIdentity&) const = default;
};

// The identity of the regular file at path (a link is not followed: false).
bool JournalIdentity(const std::string& path, TJournalIdentity& id);

class TBatchJournal {
public:
    TBatchJournal() = default;
    ~TBatchJournal();
    TBatchJournal(const TBatchJournal&) = delete;
    TBatchJournal& operator=(const TBatchJournal&) = delete;

    // Opens the journal, creating it, and reads what it holds; false with the
    // problem in words. A link at its name is refused.
    bool Open(const std::string& file, std::string& problem);
    // The file listed as path was bordered and its result (written to
    // written: path itself, or the copy) is unchanged since.
    bool AlreadyBordered(const std::string& path, const std::string& written) const;
    // Records path with the identity of written; false, with the problem,
    // when the line could not be made durable.
    bool Record(const std::string& path, const std::string& written, std::string& problem);

private:
    int fd_ = -1;
    std::string file_;
    std::map<std::string, TJournalIdentity> done_;  // the last line of each path
};
