#include "tests/support/DeepFolders.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Shell.h"

namespace quillet::test {

std::filesystem::path MakeDeepFolders(const std::filesystem::path& root, const std::string& leaf) {
    const std::string name(200, 'd');
    // Each step relative to the last folder's descriptor: the whole path
    // would soon be refused.
    int fd = open(root.c_str(), O_DIRECTORY | O_RDONLY);
    size_t length = root.string().size();
    while (fd >= 0 && length <= PATH_MAX + name.size()) {
        mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
        close(fd);
        fd = next;
        length += 1 + name.size();
    }
    if (fd >= 0) {
        const int file = openat(fd, leaf.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (file >= 0) {
            if (write(file, "x", 1) != 1) {}
            close(file);
        }
        close(fd);
    }
    return root / name;
}

// rm walks by descriptors too.
void RemoveDeepFolders(const std::filesystem::path& top) { RunCommand("rm -rf " + Quote(top)); }

}  // namespace quillet::test
