#pragma once
// An advisory lock on the file a path names, held while a run loads,
// borders and replaces it, so that runs over the same file (from overlapping
// folders or lists) take turns instead of each writing over the other's
// border. The lock is taken on the file itself, so no lock file is left in
// the user's folders, and it belongs to the open file, so closing another
// descriptor of the same file (as loads and saves do) does not drop it.
#include <string>

class TFileLock {
public:
    // Waits until the file is free. A file that cannot be opened for reading
    // (missing, not readable, not a regular file) is not locked: its load
    // fails on its own.
    explicit TFileLock(const std::string& path);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Another holder had to be waited for: it may have been killed with
    // the file half rewritten.
    bool Waited() const { return waited_; }

private:
    int fd_ = -1;
    bool waited_ = false;
};
