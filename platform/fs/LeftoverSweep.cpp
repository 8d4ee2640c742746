/*
 * Finds the temporaries of ended processes in one folder and finishes the in-place copies that
 * their ".copy" records describe. It then unlinks the other leftovers unless a journal still names
 * them. RecoverInterruptedSaves runs this over every folder of a file list and the system
 * temporary folder. FinishInterruptedCopiesOf does the same for one target after its lock was won.
 */
#include "platform/fs/LeftoverSweep.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/CopyJournal.h"
#include "platform/fs/TempFileNames.h"

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A bare name lives in the current folder; "/x" lives in the root, so the folder is "/" and
    // Join then avoids "//x".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    // Join("/", "a") gives "/a"; Join("d", "a") gives "d/a".
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// The leftovers of ended processes in folder: copy records and the rest.
void FindLeftovers(const std::string& folder, std::vector<std::string>& records, std::vector<std::string>& others) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Temporaries of live processes or of other machines are skipped and keep their files.
        if (!IsTempFileName(name) || !IsLeftoverOfGoneProcess(name)) continue;
        TTempFileOwner owner;
        std::string suffix;
        // The result is not checked because IsLeftoverOfGoneProcess has already parsed this name
        // successfully.
        ParseTempFileName(name, owner, suffix);
        (suffix == ".copy" ? records : others).push_back(Join(folder, name));
    }
    ::closedir(d);
}

}  // namespace

void SweepLeftovers(const std::string& folder) {
    std::vector<std::string> records, others;
    FindLeftovers(folder, records, others);
    // Records first: their temporaries are the only complete copy of a file.
    for (const std::string& record : records) FinishInterruptedCopy(record);
    // A temporary that still has its journal is the only complete copy an unfinished record needs,
    // so it stays.
    for (const std::string& path : others)
        if (!Exists(CopyJournalPath(path))) ::unlink(path.c_str());
}

void RecoverInterruptedSaves(std::vector<std::string>& list) {
    std::set<std::string> folders;
    for (const std::string& path : list) folders.insert(FolderOf(path));
    for (const std::string& folder : folders) SweepLeftovers(folder);
    // The temporary folder is swept even when list is empty.
    SweepLeftovers(SystemTempFolder());
    // Only entries that were temporaries and were removed by the sweep drop out; surviving
    // temporaries stay in list.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::string& p) { return IsTempFileName(NameOf(p)) && !Exists(p); }),
               list.end());
}

void FinishInterruptedCopiesOf(const std::string& path) {
    // A path that cannot be resolved has nothing to finish; otherwise the record's target is
    // compared with the resolved path.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return;
    const std::string target = resolved;
    std::free(resolved);
    std::vector<std::string> records, others;
    FindLeftovers(FolderOf(target), records, others);
    FindLeftovers(SystemTempFolder(), records, others);
    for (const std::string& record : records) {
        TCopyRecord r;
        // Records of other targets are left for a later sweep.
        if (ReadCopyJournal(record, r) && r.target == target) FinishInterruptedCopy(record, /*targetLocked=*/true);
    }
}
