/*
 * Runs shell commands through popen for the tests, quotes paths for the shell, and turns the
 * meta-diff script's output into lines.
 */
#include "tests/support/Shell.h"

#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace quillet::test {

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

std::string Quote(const std::filesystem::path& p) {
    std::string s = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so a'b gives 'a'\''b'.
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

std::vector<std::string> MetaDiff(const std::filesystem::path& before, const std::filesystem::path& after) {
    int status = 0;
    const std::string out = RunCommand(std::string(QUILLET_SOURCE_DIR) + "/scripts/meta-diff " + Quote(before) + " " +
                                           Quote(after) + " 2>&1",
                                       &status);
    // Exit 0 or 1 are the script's answers; a failed start, a signal or a higher exit code becomes
    // one failure line.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return {"meta-diff failed (status " + std::to_string(status) + "): " + out};
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace quillet::test
