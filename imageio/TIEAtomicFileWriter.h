#pragma once
// Replacing a file so that a failed or interrupted save never costs the
// original: the new bytes go to a temporary file in the target's folder and
// take the target's place only when complete (by rename, or by a copy in
// place that a later run finishes when it was interrupted).
#include <memory>
#include <string>
#include <sys/stat.h>

#include "imageio/TIEWideFileStream.h"

namespace quillet::detail {

class TIEAtomicFileWriter {
public:
    // Raises EFCreateError ("Cannot create file \"%s\". %s", with target) when
    // the target may not be written or its folder does not exist.
    explicit TIEAtomicFileWriter(const std::string& target);
    // Without Commit the temporary file is removed and the target untouched.
    ~TIEAtomicFileWriter();
    TIEAtomicFileWriter(const TIEAtomicFileWriter&) = delete;
    TIEAtomicFileWriter& operator=(const TIEAtomicFileWriter&) = delete;

    TStream& Stream() { return *stream_; }
    // Puts the written bytes in place of the target, keeping its permission
    // bits, owner, group and extended attributes. False when that failed; the
    // target is then as it was, except when a copy in place failed part-way:
    // the complete new file then stays as a temporary with the record of its
    // target, and the next run finishes the copy.
    bool Commit();
    // Drops the new bytes; the target stays as it was.
    void Discard();

private:
    bool CommitByRename(int fd);
    // In place, keeping the inode: hard links, another user's file, a folder
    // we may not write.
    bool CommitByCopy(int fd);
    // Gives an unnamed temporary a name in the target's folder.
    bool NameTemp(int fd);
    // False when the original's owner and group could not be given.
    bool CopyAttributes(int fd);

    std::string target_;      // as given, for messages
    std::string realTarget_;  // symbolic links resolved
    std::string dir_;
    std::string tempPath_;    // a named temporary file, when one had to be used
    int tempFd_ = -1;         // a second temporary, named, when the first could not be
    bool direct_ = false;     // not a regular file: written in place
    bool copyOver_ = false;   // hard links, another user's file, or a folder we may not write
    bool existed_ = false;
    bool done_ = false;
    struct stat st_ {};
    std::unique_ptr<TIEWideFileStream> stream_;
};

}  // namespace quillet::detail
