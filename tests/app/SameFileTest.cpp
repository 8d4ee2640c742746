#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/SameFile.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::MakeFile;
using quillet::test::TempDir;
using ::testing::ElementsAre;

// Each later name points at the first name of its file, not at the name
// just before it; a link given by path counts as the file it leads to; a
// name that cannot be looked at is a first name.
TEST(SameFile, LaterNamesPointAtTheFirstNameOfTheirFile) {
    TempDir t;
    MakeFile(t / "a.jpg");
    MakeFile(t / "b.jpg", "x");  // same bytes, another file
    fs::create_hard_link(t / "a.jpg", t / "a2.jpg");
    fs::create_hard_link(t / "a.jpg", t / "a3.jpg");
    fs::create_symlink(t / "b.jpg", t / "b-link.jpg");
    const std::vector<std::string> paths = {
        (t / "a.jpg").string(),  (t / "b.jpg").string(),       (t / "a2.jpg").string(), (t / "gone.jpg").string(),
        (t / "a3.jpg").string(), (t / "b-link.jpg").string(), (t / "gone.jpg").string(), (t / "a.jpg").string(),
    };
    EXPECT_THAT(FindSecondNames(paths), ElementsAre(kFirstName, kFirstName, 0, kFirstName, 0, 1, kFirstName, 0));
    EXPECT_THAT(FindSecondNames({}), ElementsAre());
}
