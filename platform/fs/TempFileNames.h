#pragma once
// Names of the temporary files a save keeps while it works:
// ".quillet-<host>-<boot id>-<pid>-<random>", with a suffix for the files that
// go with one (".copy" for the record of an in-place copy). The name says
// which process on which machine made it, so that a later run can tell the
// leftover of a process that has gone from the file of a save in progress,
// on this machine or on another one sharing the folder.
#include <string>
#include <string_view>

struct TTempFileOwner {
    std::string host;
    std::string boot;  // the kernel's boot id, without dashes
    long pid = 0;
};

// ".quillet-<host>-<boot id>-<pid>-" of this process, for a random part to follow.
std::string TempFilePrefix();

// True when name begins as every temporary's name does.
bool IsTempFileName(std::string_view name);

// The owner and the suffix (from the first "." after the random part, or
// empty) of a temporary's file name; false when name is not one.
bool ParseTempFileName(std::string_view name, TTempFileOwner& owner, std::string& suffix);

// True for a temporary made on this machine by a process that has ended
// (or ran before the machine last started): nobody will finish or remove it.
bool IsLeftoverOfGoneProcess(std::string_view name);

// The system's folder for temporary files ($TMPDIR, else /tmp).
std::string SystemTempFolder();

// Creates a new temporary file in folder, readable and writable by its owner
// only; returns its descriptor (close-on-exec) and sets path, or -1 with errno.
int CreateTempFile(const std::string& folder, std::string& path);

// A name for a temporary in folder that nothing holds yet (for naming an
// unnamed file with linkat).
std::string NewTempFilePath(const std::string& folder);
