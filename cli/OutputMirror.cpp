/*
 * Maps source paths under a root folder to the same relative paths under an output folder, working
 * on absolute, lexically normalised strings without trailing slashes. The constructor fixes both
 * folders; Problem then checks, following links, that output is not root or inside it. OutsideRoot
 * and TargetOf rely on every source lying strictly below root.
 */
#include "cli/OutputMirror.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string Absolute(const std::string& path) {
    std::error_code ec;
    std::string s = fs::absolute(path, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Resolves the links of the part that exists, so that a link to the source
// does not pass for another folder.
std::string Resolved(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    std::string s = ec ? Absolute(path) : p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool Inside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    // The added "/" keeps "/a/bc" from counting as inside "/a/b"; root "/" already ends in one.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TOutputMirror::TOutputMirror(const std::string& root, const std::string& output)
    : root_(Absolute(root.empty() ? "/" : root)), output_(Absolute(output)) {}

std::string TOutputMirror::Problem() const {
    if (Inside(Resolved(output_), Resolved(root_)))
        return "--output " + output_ + " is the source folder or inside it: " + root_;
    return {};
}

std::string TOutputMirror::OutsideRoot(const std::vector<std::string>& sources) const {
    for (const std::string& s : sources) {
        const std::string a = Absolute(s);
        if (a == root_ || !Inside(a, root_)) return s;
    }
    return {};
}

std::string TOutputMirror::Below(const std::string& source) const {
    const std::string a = Absolute(source);
    // For example, root "/src" and source "/src/x/y.jpg" give skip 5 and "x/y.jpg".
    const size_t skip = root_ == "/" ? 1 : root_.size() + 1;
    return a.substr(skip);
}

std::string TOutputMirror::TargetOf(const std::string& source) const { return output_ + "/" + Below(source); }
