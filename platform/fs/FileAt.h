#pragma once
// Files named relative to a folder held open. A run as root must not be led
// by a symbolic link, or by a name swapped between two of its steps, into
// writing a file it was not given: each name is looked up once, without
// following a link, and checked again before it is replaced.
#include <string>
#include <sys/types.h>

// Where a save goes: one name in an open folder.
struct TFileAt {
    int folder = -1;    // the folder's descriptor (not owned)
    std::string name;   // one component
    std::string shown;  // the whole path, for messages and records
    // Set for a file replaced in place: the name must still be this file
    // when it is replaced. Unset for a new copy: whatever holds the name is
    // replaced by name, never written through.
    bool pinned = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// True while the entry name of folder is the file dev/ino itself (not a link to it).
bool NameStillIs(int folder, const std::string& name, dev_t dev, ino_t ino);

// A file opened once, for reading, relative to its folder: the name's last
// component is not followed when it is a link, and a pipe or device is
// refused before anything waits on it.
class TOpenedFile {
public:
    // Raises EFOpenError ("Cannot open file \"%s\". %s") when the folder or
    // the file cannot be opened, or the name is a link or no regular file.
    explicit TOpenedFile(const std::string& path);
    ~TOpenedFile();
    TOpenedFile(const TOpenedFile&) = delete;
    TOpenedFile& operator=(const TOpenedFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return target_.shown; }
    // The file as a save target in place: pinned to what was opened.
    const TFileAt& Target() const { return target_; }

private:
    int fd_ = -1;
    TFileAt target_;
};

// Opens the folder relative (folders joined by "/") below the open folder
// base, making the missing ones, without following a link on the way.
// Returns its descriptor, or -1 with errno set and failedAt naming the
// component that failed (ELOOP or ENOTDIR for a link or a file there).
int OpenFoldersBelow(int base, const std::string& relative, std::string& failedAt);

// While a scope lives, the files of this process that name its path reach
// what it holds instead of looking the name up again: a read opens a copy
// of its descriptor (when it has one), a save goes to its target. Scopes
// nest; the newest wins.
class TFileAtScope {
public:
    TFileAtScope(const TFileAt& target, int readFd = -1);
    ~TFileAtScope();
    TFileAtScope(const TFileAtScope&) = delete;
    TFileAtScope& operator=(const TFileAtScope&) = delete;

private:
    TFileAt target_;
    int readFd_;
};

// The target held for path, or null.
const TFileAt* HeldFileTarget(const std::string& path);
// A new descriptor (close-on-exec, at offset 0) for reading the file held
// for path; -1 when none is held.
int HeldFileReadFd(const std::string& path);
