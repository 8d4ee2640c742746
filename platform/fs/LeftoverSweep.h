#pragma once
// What a run does before it touches any file: finish the in-place copies
// that a killed run left half done, and remove the temporaries that killed
// runs left behind. Only files of this machine whose process has ended are
// touched; a save in progress elsewhere keeps its files.
#include <string>
#include <vector>

// One folder (not its sub-folders): interrupted copies recorded there are
// finished, then every other leftover is removed. A temporary whose copy
// could not be finished here stays with its record.
void SweepLeftovers(const std::string& folder);

// The folders that hold the files of list, and the system's temporary folder;
// entries of list that were leftovers and are gone now are taken out of it.
void RecoverInterruptedSaves(std::vector<std::string>& list);

// With the lock on path held after waiting for it: finishes the copies over
// path that a holder killed meanwhile left, recorded beside the file or in
// the system's temporary folder.
void FinishInterruptedCopiesOf(const std::string& path);
