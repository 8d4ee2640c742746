#pragma once
// The record that makes an in-place rewrite safe to kill. Such a rewrite
// overwrites the original from its first byte, so a kill in the middle
// leaves neither the original nor the new file. Before the first byte is
// overwritten, the complete new file is on disk as a temporary and this
// record beside it (the temporary's name + ".copy") names the target; it is
// removed only when the copy has ended. A later run that finds the record
// of a process that is gone finishes the copy.
#include <string>
#include <sys/types.h>

struct TCopyRecord {
    std::string target;  // the file overwritten, symbolic links resolved
    dev_t dev = 0;       // and its identity: a file put in its place since is not touched
    ino_t ino = 0;
    off_t size = 0;      // the temporary's length
};

std::string CopyJournalPath(const std::string& temp);

// Writes the record of a copy from temp, synced with its folder; false when
// it could not be (the copy must then not start).
bool WriteCopyJournal(const std::string& temp, const TCopyRecord& record);

// False when the record is missing or was cut short (its writer was killed
// before the copy could start).
bool ReadCopyJournal(const std::string& journal, TCopyRecord& record);

// After the copy has ended: the record, then the temporary.
void EndCopyJournal(const std::string& temp);

// Finishes the copy that the record journal describes and removes record and
// temporary; only records of a process that is gone may be passed. A record
// whose target has been replaced or removed since is dropped with its
// temporary; one whose target may not be written here is left for a run
// that may. Unless targetLocked (the caller holds the target's lock), the
// target's lock is taken for the copy.
void FinishInterruptedCopy(const std::string& journal, bool targetLocked = false);
