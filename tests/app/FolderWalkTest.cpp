#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/FolderWalk.h"
#include "tests/support/DeepFolders.h"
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

namespace {

// What a walk found: the files and the folders it could not read.
struct WalkResult {
    std::vector<std::string> files;
    std::vector<std::tuple<std::string, int, size_t>> unreadable;  // path, errno, position
    bool operator==(const WalkResult&) const = default;
};

WalkResult WalkReporting(const std::string& folder) {
    WalkResult r;
    std::vector<TUnreadableFolder> folders;
    CollectFolderFiles(folder, r.files, "*", &folders);
    for (const TUnreadableFolder& f : folders)
        r.unreadable.emplace_back(f.path, f.error, f.position);
    return r;
}

}  // namespace

// A folder its walker may not open, and one it may list but not look into
// (read without search permission): both are reported where their files
// would have come, and the walk goes on.
TEST(FolderWalk, UnreadableFoldersAreReportedAndTheWalkGoesOn) {
    TempDir t;
    MakeFile(t / "a/locked/x.jpg");
    MakeFile(t / "a/listonly/z.jpg");
    MakeFile(t / "a/w.jpg");
    MakeFile(t / "b/y.jpg");
    for (const char* d : {"", "a", "b"}) fs::permissions(t / d, fs::perms(0755));
    for (const char* f : {"a/w.jpg", "b/y.jpg"}) fs::permissions(t / f, fs::perms(0644));
    ASSERT_EQ(chmod((t / "a/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod((t / "a/listonly").c_str(), 0444), 0);
    const WalkResult expected = {
        {(t / "a/w.jpg").string(), (t / "b/y.jpg").string()},
        {{(t / "a/listonly").string(), EACCES, 0}, {(t / "a/locked").string(), EACCES, 0}},
    };
    if (geteuid() != 0) {
        EXPECT_EQ(WalkReporting(t.path().string()), expected);
        return;
    }
    // Permissions do not bind root: walk as an ordinary user in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const WalkResult got = WalkReporting(t.path().string());
        // The walk without a report list still lists what it can.
        std::vector<std::string> plain;
        CollectFolderFiles(t.path().string(), plain);
        _exit(got == expected && plain == expected.files ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become an ordinary user; 1: wrong list";
}

// A folder whose path is longer than the system takes cannot be opened by
// it: reported, with the files found before and after it in their places.
TEST(FolderWalk, AFolderBeyondTheLongestPathIsReported) {
    TempDir t;
    MakeFile(t / "a.jpg");
    MakeFile(t / "e/b.jpg");
    const fs::path top = quillet::test::MakeDeepFolders(t / "e", "deep.jpg");
    const WalkResult r = WalkReporting(t.path().string());
    quillet::test::RemoveDeepFolders(top);
    EXPECT_THAT(r.files, ElementsAre((t / "e/b.jpg").string(), (t / "a.jpg").string()));
    ASSERT_EQ(r.unreadable.size(), 1u);
    const auto& [folder, error, position] = r.unreadable[0];
    EXPECT_EQ(folder.rfind(top.string() + "/", 0), 0u) << folder;
    EXPECT_GE(folder.size(), size_t(PATH_MAX));
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_EQ(position, 0u);
}

// Gone or never there is no read failure.
TEST(FolderWalk, AMissingStartIsNotAnUnreadableFolder) {
    TempDir t;
    MakeFile(t / "file.jpg");
    for (const fs::path& p : {t / "missing", t / "file.jpg", t / "file.jpg/x"})
        EXPECT_EQ(WalkReporting(p.string()), WalkResult{}) << p;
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
