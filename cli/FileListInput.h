#pragma once
// The list of files that --files-from gives instead of a folder walk.
#include <istream>
#include <string>
#include <vector>

// Reads paths from in: each ended by a newline (nothing else is taken off: a
// name may hold blanks or a carriage return), or by NUL when nul is set, for
// names holding newlines. Empty entries are dropped; order is kept.
void ReadFileList(std::istream& in, bool nul, std::vector<std::string>& paths);

// The list from source: a file name, or "-" for standard input. False with
// the reason in error when the file cannot be read.
bool ReadFileListFrom(const std::string& source, bool nul, std::istream& standardInput,
                      std::vector<std::string>& paths, std::string& error);
