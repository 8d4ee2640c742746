/*
 * Gives each test a fresh folder, made by mkdtemp and removed with its contents by the destructor,
 * plus whole-file read and write helpers and copies of tests/data files.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quillet::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, which is why the template lives in a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Every step takes an error_code: a destructor must not throw, and anything left behind is
// ignored.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignore;
        // Symlinks are skipped because permissions follows them to their target, which may lie
        // outside the folder. A directory gains read and execute before the iterator enters it, so
        // its contents can be listed and removed.
        if (!it->is_symlink(ignore))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignore);
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TestDataDir() {
    return std::filesystem::path(QUILLET_TEST_DATA_DIR);
}

std::filesystem::path CopyTestDataFile(const std::string& relative, const std::filesystem::path& dir) {
    std::filesystem::path src = TestDataDir() / relative;
    std::filesystem::path dst = dir / src.filename();
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    // The copy may keep a read-only mode from the data tree; adding owner write lets tests change
    // it.
    std::filesystem::permissions(dst, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return dst;
}

std::string ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    WriteFileBytes(p, bytes);
}

void MakeFiles(const std::filesystem::path& root, std::initializer_list<const char*> names, const std::string& bytes) {
    for (const char* n : names) MakeFile(root / n, bytes);
}

}  // namespace quillet::test
