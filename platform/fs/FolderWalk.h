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
// listed (a FIFO would hang the run). A folder that cannot be read adds
// nothing; no error is reported. An empty folder text names the root.
//
// mask is the text after "*." of the file pattern: "*" takes every file,
// anything else the names ending in "." + mask, in any letter case.
void CollectFolderFiles(const std::string& folder, std::vector<std::string>& list,
                        const std::string& mask = "*");

// Why a walk cannot start at folder (as CollectFolderFiles takes it), or
// empty when it can: "no such folder: P", "not a folder: P" or "cannot read
// folder: P: reason".
std::string FolderWalkProblem(const std::string& folder);
