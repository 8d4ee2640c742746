#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/FolderWalk.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::MakeFile;
using quillet::test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> Walk(const std::string& folder, const std::string& mask = "*") {
    std::vector<std::string> list;
    CollectFolderFiles(folder, list, mask);
    return list;
}

// The list relative to root, for readable expectations.
std::vector<std::string> Relative(const std::vector<std::string>& list, const fs::path& root) {
    std::vector<std::string> out;
    for (const std::string& p : list) out.push_back(p.substr(root.string().size() + 1));
    return out;
}

}  // namespace

TEST(FolderWalk, SubFoldersComeFirstDeepestFilesFirst) {
    TempDir t;
    const fs::path r = t.path();
    MakeFile(r / "a.jpg");
    MakeFile(r / "s1/x.jpg");
    MakeFile(r / "s2/y.jpg");
    MakeFile(r / "s1/deep/deeper/z.jpg");
    MakeFile(r / "s1/deep/w.txt");
    MakeFile(r / "y.tif/x.jpg");  // a folder with an image's name
    EXPECT_THAT(Relative(Walk(r.string()), r),
                ElementsAre("s1/deep/deeper/z.jpg", "s1/deep/w.txt", "s1/x.jpg", "s2/y.jpg", "y.tif/x.jpg", "a.jpg"));
}

TEST(FolderWalk, EntriesComeInByteOrderOfTheirNames) {
    TempDir t;
    // Created in another order than the expected one; ext4 would give hash order.
    for (const char* n : {"b.jpg", "\xC3\xA9.jpg", "Z.jpg", "a.jpg", "B.jpg", "10.jpg", "9.jpg"}) MakeFile(t / n);
    EXPECT_THAT(Relative(Walk(t.path().string()), t.path()),
                ElementsAre("10.jpg", "9.jpg", "B.jpg", "Z.jpg", "a.jpg", "b.jpg", "\xC3\xA9.jpg"));
}

TEST(FolderWalk, HiddenFoldersAreSkippedHiddenFilesListed) {
    TempDir t;
    MakeFile(t / ".git/objects/a.jpg");
    MakeFile(t / ".cache.jpg/b.jpg");
    MakeFile(t / "visible/.hidden.jpg");
    MakeFile(t / ".jpg");
    EXPECT_THAT(Relative(Walk(t.path().string()), t.path()), ElementsAre("visible/.hidden.jpg", ".jpg"));
}

TEST(FolderWalk, SymbolicLinksAreNeitherFollowedNorListed) {
    TempDir t;
    TempDir outside;
    MakeFile(outside / "far.jpg");
    MakeFile(t / "in/a.jpg");
    fs::create_directory_symlink(t.path(), t / "in/loop");        // a loop back to the top
    fs::create_directory_symlink(outside.path(), t / "in/away");  // out of the tree
    fs::create_symlink(t / "in/a.jpg", t / "in/alias.jpg");       // a second name for a file
    fs::create_symlink(t / "missing.jpg", t / "dangling.jpg");
    EXPECT_THAT(Relative(Walk(t.path().string()), t.path()), ElementsAre("in/a.jpg"));
}

TEST(FolderWalk, StartFolderMayItselfBeALink) {
    TempDir t;
    MakeFile(t / "real/sub/a.jpg");
    fs::create_directory_symlink(t / "real", t / "link");
    EXPECT_THAT(Walk((t / "link").string()), ElementsAre((t / "link/sub/a.jpg").string()));
}

TEST(FolderWalk, OnlyRegularFilesAreListed) {
    TempDir t;
    MakeFile(t / "a.jpg");
    ASSERT_EQ(mkfifo((t / "pipe.jpg").c_str(), 0600), 0);  // opening it would hang the run
    EXPECT_THAT(Relative(Walk(t.path().string()), t.path()), ElementsAre("a.jpg"));
}

TEST(FolderWalk, NamesThatAreNotUtf8KeepTheirBytes) {
    TempDir t;
    const std::string name = "bad\xFF\xFE.jpg";
    MakeFile(t / name);
    auto list = Walk(t.path().string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], t.path().string() + "/" + name);
    EXPECT_TRUE(fs::exists(list[0]));
}

TEST(FolderWalk, MissingOrEmptyFolderAddsNothing) {
    TempDir t;
    fs::create_directories(t / "empty/also-empty");
    EXPECT_THAT(Walk((t / "missing").string()), IsEmpty());
    EXPECT_THAT(Walk((t / "empty").string()), IsEmpty());
    // A file given as the folder is not a folder.
    MakeFile(t / "file.jpg");
    EXPECT_THAT(Walk((t / "file.jpg").string()), IsEmpty());
}

TEST(FolderWalk, UnreadableFolderAddsNothingAndTheWalkGoesOn) {
    TempDir t;
    MakeFile(t / "a/locked/x.jpg");
    MakeFile(t / "b/y.jpg");
    for (const char* d : {"", "a", "b"}) fs::permissions(t / d, fs::perms(0755));
    fs::permissions(t / "b/y.jpg", fs::perms(0644));
    ASSERT_EQ(chmod((t / "a/locked").c_str(), 0), 0);
    const std::vector<std::string> expected = {(t / "b/y.jpg").string()};
    if (geteuid() != 0) {
        EXPECT_EQ(Walk(t.path().string()), expected);
        return;
    }
    // Permissions do not bind root: walk as an ordinary user in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(Walk(t.path().string()) == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become an ordinary user; 1: wrong list";
}

TEST(FolderWalk, AppendsToWhatTheListHolds) {
    TempDir t;
    MakeFile(t / "a.jpg");
    std::vector<std::string> list = {"earlier"};
    CollectFolderFiles(t.path().string(), list);
    EXPECT_THAT(list, ElementsAre("earlier", (t / "a.jpg").string()));
}

TEST(FolderWalk, MaskTakesOneExtensionInAnyCase) {
    TempDir t;
    for (const char* n : {"a.jpg", "B.JPG", "c.jpeg", "d.tif", "jpg"}) MakeFile(t / n);
    MakeFile(t / "sub/e.Jpg");
    EXPECT_THAT(Relative(Walk(t.path().string(), "jpg"), t.path()), ElementsAre("sub/e.Jpg", "B.JPG", "a.jpg"));
}
