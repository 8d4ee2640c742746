#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>

namespace quillet::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Path of a name inside the folder.
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// tests/data: real files written by other software (see its README).
std::filesystem::path TestDataDir();

// Copies a file of tests/data (relative to TestDataDir) into dir; returns the copy's path.
std::filesystem::path CopyTestDataFile(const std::string& relative, const std::filesystem::path& dir);

// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

// A small file at p, its folders made as needed.
void MakeFile(const std::filesystem::path& p, const std::string& bytes = "x");
// MakeFile for each relative name below root: a folder tree in one line.
void MakeFiles(const std::filesystem::path& root, std::initializer_list<const char*> names,
               const std::string& bytes = "x");

}  // namespace quillet::test
