#pragma once
// --output: bordered copies in a mirror of the source tree, originals left.
#include <string>
#include <vector>

class TOutputMirror {
public:
    // root: the folder the sources are mirrored from; output: where to.
    TOutputMirror(const std::string& root, const std::string& output);

    // Why the mirror cannot be made (output equal to or inside root), or
    // empty when it can.
    std::string Problem() const;
    // The first source not under root, or empty when every one is.
    std::string OutsideRoot(const std::vector<std::string>& sources) const;
    // Where a source's bordered copy goes.
    std::string TargetOf(const std::string& source) const;
    // The output folder, and a source's copy's path below it.
    const std::string& Output() const { return output_; }
    std::string Below(const std::string& source) const;

private:
    std::string root_;    // absolute, normal, without a trailing "/"
    std::string output_;  // the same
};
