#pragma once
// Overwriting a file with another one's bytes from its first byte: the way
// to replace a file whose inode must stay (hard links, another user's file,
// a folder we may not write).

enum class TCopyOverResult {
    done,       // the target holds the new bytes, on disk
    untouched,  // failed before the target's first byte changed
    broken,     // failed part-way: the target is neither old nor new
};

// Copies the whole of the file open as from (read from offset 0) over the
// file open for writing as to, truncates it to that length and syncs it.
// Space is claimed first, so that a full disk or a size limit stops the copy
// before the first byte of the target is overwritten.
TCopyOverResult CopyOver(int from, int to);
