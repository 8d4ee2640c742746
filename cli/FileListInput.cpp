/*
 * Reads the list of paths to process, split on newline or NUL, from a named file or from standard
 * input, and gives a reason when the read fails.
 */
#include "cli/FileListInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>

void ReadFileList(std::istream& in, bool nul, std::vector<std::string>& paths) {
    const char end = nul ? '\0' : '\n';
    for (std::string entry; std::getline(in, entry, end);)
        if (!entry.empty()) paths.push_back(entry);
}

bool ReadFileListFrom(const std::string& source, bool nul, std::istream& standardInput,
                      std::vector<std::string>& paths, std::string& error) {
    if (source == "-") {
        ReadFileList(standardInput, nul, paths);
        // bad() rather than fail(): getline stopping at end of input sets failbit and eofbit,
        // which is the normal end; only badbit means the read broke.
        if (!standardInput.bad()) return true;
        error = "cannot read the list from standard input";
        return false;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = "cannot read list " + source + ": " + std::strerror(errno);
        return false;
    }
    ReadFileList(in, nul, paths);
    if (!in.bad()) return true;
    error = "cannot read list " + source + ": " + std::strerror(errno);
    return false;
}
