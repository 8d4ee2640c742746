#pragma once
// Replacing a file so that a failed or interrupted save never costs the
// original: the new bytes go to a temporary file in the target's folder and
// take the target's place only when complete (by rename, or by a copy in
// place that a later run finishes when it was interrupted).
#include <memory>
#include <string>
#include <sys/stat.h>

#include "imageio/TIEWideFileStream.h"
#include "platform/fs/FileAt.h"

namespace quillet::detail {

// The steps of a save at which a test may change the target's name under it.
enum class TSaveStep {
    started,    // the writer exists: the file was loaded
    written,    // the new bytes are complete, nothing replaced yet
    replacing,  // just before the name is checked and replaced
    copying,    // the target is open for a copy in place, nothing copied yet
};
// Called at each step when set; only tests set it.
extern void (*gSaveStepHook)(TSaveStep step, const std::string& target);

class TIEAtomicFileWriter {
public:
    // Raises EFCreateError ("Cannot create file \"%s\". %s", with target) when
    // the target may not be written or its folder does not exist.
    // A target held by a TFileAtScope is written as the TFileAt below.
    explicit TIEAtomicFileWriter(const std::string& target);
    // The same for a target held by its folder's descriptor: no link is
    // followed, a link is refused, and a pinned target whose name no longer
    // refers to the file loaded is left alone (raised here, or Commit fails).
    explicit TIEAtomicFileWriter(const TFileAt& target);
    // Without Commit the temporary file is removed and the target untouched.
    ~TIEAtomicFileWriter();
    TIEAtomicFileWriter(const TIEAtomicFileWriter&) = delete;
    TIEAtomicFileWriter& operator=(const TIEAtomicFileWriter&) = delete;

    TStream& Stream() { return *stream_; }
    // Puts the written bytes in place of the target, keeping its permission
    // bits, owner, group and extended attributes. False when that failed; the
    // target is then as it was, except when a copy in place failed part-way:
    // the complete new file then stays as a temporary with the record of its
    // target, and the next run finishes the copy. A pinned target whose
    // name changed under the save raises EFCreateError and is left alone.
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
    void InitAt(const TFileAt& target);
    void OpenTemp();
    // A new file with a temporary's name in the target's folder, or -1.
    int CreateTempBeside();
    // False when a pinned target's name no longer refers to the file loaded.
    bool StillTheFile() const;
    void Step(TSaveStep step) const;

    std::string target_;      // as given, for messages
    std::string realTarget_;  // symbolic links resolved
    std::string dir_;
    int folder_ = -1;         // dir_ held open: every name below is relative to it
    std::string name_;        // the target's name in it
    TFileAt at_;              // the identity of a pinned target
    int original_ = -1;       // the file replaced, opened for its attributes
    std::string tempPath_;    // a named temporary file, when one had to be used
    bool tempBeside_ = false; // tempPath_ is in the target's folder (as tempName_)
    std::string tempName_;
    int tempFd_ = -1;         // a second temporary, named, when the first could not be
    bool anchored_ = false;   // built from a TFileAt
    bool changed_ = false;    // a pinned target's name changed under the save
    bool direct_ = false;     // not a regular file: written in place
    bool copyOver_ = false;   // hard links, another user's file, or a folder we may not write
    bool existed_ = false;
    bool done_ = false;
    struct stat st_ {};
    std::unique_ptr<TIEWideFileStream> stream_;
};

}  // namespace quillet::detail
