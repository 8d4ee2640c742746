#pragma once
// The folder walk of a run: every regular file under a folder, depth-first,
// each folder's own files after everything found in its sub-folders.
#include <string>
#include <vector>

// Appends to list the full path of every file under folder. Within one folder
// entries come in byte order of their names, so runs are repeatable whatever
// order the file system enumerates in. A sub-folder whose name starts with "."
// is hidden and not descended; a hidden file is listed like any other.
// Symbolic links are neither followed nor listed, and only regular files are
// listed (a FIFO would hang the run). A folder that cannot be read, or not
// wholly, adds what it could and is appended to unreadable (when given); a
// folder that vanished during the walk, or a start that is missing or not a
// folder, is not unreadable. An empty folder text names the root.
//
// mask is the text after "*." of the file pattern: "*" takes every file,
// anything else the names ending in "." + mask, in any letter case.
struct TUnreadableFolder {
    std::string path;
    int error = 0;        // errno of the first failure in that folder
    size_t position = 0;  // the list's size when the walk came to the folder's own files
};
void CollectFolderFiles(const std::string& folder, std::vector<std::string>& list,
                        const std::string& mask = "*", std::vector<TUnreadableFolder>* unreadable = nullptr);

// Why a walk cannot start at folder (as CollectFolderFiles takes it), or
// empty when it can: "no such folder: P", "not a folder: P" or "cannot read
// folder: P: reason".
std::string FolderWalkProblem(const std::string& folder);
