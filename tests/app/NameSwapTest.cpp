// A run replaces only the file it loaded: a name swapped for a link to
// another file at any step of the save leaves that file as it was.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/TBatchRun.h"
#include "app/TViewFileSteps.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIEAtomicFileWriter.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "views/TImageView.h"
#include "tests/support/QuietRunHost.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;
using quillet::detail::gSaveStepHook;
using quillet::detail::TSaveStep;
using ::testing::HasSubstr;

namespace {

// The step at which the test's user swaps a.tif for a link to the secret.
TSaveStep gSwapAt;
fs::path gFolder, gSecret;
int gSwaps = 0;

void SwapName(TSaveStep step, const std::string&) {
    if (step != gSwapAt || gSwaps++ > 0) return;
    fs::rename(gFolder / "a.tif", gFolder / "moved.tif");
    fs::create_symlink(gSecret, gFolder / "a.tif");
}

class FailHost : public TQuietRunHost {
public:
    void FileFailed(const std::string&, const std::string& reason) override { reasons.push_back(reason); }
    std::vector<std::string> reasons;
};

std::string Width(const fs::path& p) { return RunCommand("identify -format %w " + Quote(p) + " 2>/dev/null"); }

struct NameSwapTest : ::testing::Test {
    static void SetUpTestSuite() {
        IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();
    }
    void TearDown() override { gSaveStepHook = nullptr; }
    TempDir dir;
    TImageView view1, view2;
    TBorderSettings settings{2, 2, 2, 2, true, 0x0000FF};
    TViewFileSteps steps{view1, view2, [this] { return settings; }};
    FailHost host;
};

}  // namespace

TEST_F(NameSwapTest, ANameSwappedAtAnyStepOfTheSaveLeavesTheOtherFileAlone) {
    struct Case {
        TSaveStep step;
        bool hardLinked;  // a second name makes the save copy in place
        const char* name;
    };
    const Case cases[] = {
        {TSaveStep::started, false, "after the load"},
        {TSaveStep::written, false, "after the temporary is written"},
        {TSaveStep::replacing, false, "before the rename"},
        {TSaveStep::started, true, "after the load, copy in place"},
        {TSaveStep::replacing, true, "before the copy in place"},
        {TSaveStep::copying, true, "during the copy in place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scene;
        gFolder = scene / "w";
        gSecret = scene / "secret.tif";
        fs::create_directories(gFolder);
        RunCommand("convert -size 40x30 xc:green -compress none " + Quote(gFolder / "a.tif"));
        RunCommand("convert -size 50x20 xc:blue -compress none " + Quote(gSecret));
        if (c.hardLinked) fs::create_hard_link(gFolder / "a.tif", scene / "second.tif");
        const std::string secret = ReadFileBytes(gSecret), original = ReadFileBytes(gFolder / "a.tif");
        gSwapAt = c.step;
        gSwaps = 0;
        gSaveStepHook = SwapName;
        host.reasons.clear();

        TBatchRun run(steps, host, /*continueOnFileErrors=*/true);
        TRunSummary s;
        run.ProcessEntry((gFolder / "a.tif").string(), s);
        gSaveStepHook = nullptr;

        EXPECT_EQ(gSwaps, 1);
        EXPECT_EQ(ReadFileBytes(gSecret), secret);
        EXPECT_TRUE(fs::is_symlink(gFolder / "a.tif"));
        if (c.step == TSaveStep::copying) {
            // The copy writes into the file it opened: the one loaded, under its new name.
            EXPECT_EQ(s.processed, 1);
            EXPECT_EQ(Width(gFolder / "moved.tif"), "44");
        } else {
            EXPECT_EQ(s.failed, 1);
            ASSERT_EQ(host.reasons.size(), 1u);
            EXPECT_THAT(host.reasons[0], HasSubstr("no longer refers to the file loaded"));
            EXPECT_EQ(ReadFileBytes(gFolder / "moved.tif"), original);
        }
        // Nothing of the save stays behind.
        for (const auto& e : fs::directory_iterator(gFolder))
            EXPECT_EQ(e.path().filename().string().rfind(".quillet-", 0), std::string::npos) << e.path();
    }
}

// A link, a pipe or a folder given as a file is refused before anything reads it.
TEST_F(NameSwapTest, OnlyARegularFileIsOpenedAndNeverThroughALink) {
    RunCommand("convert -size 50x20 xc:blue -compress none " + Quote(dir / "secret.tif"));
    const std::string secret = ReadFileBytes(dir / "secret.tif");
    fs::create_symlink(dir / "secret.tif", dir / "link.tif");
    RunCommand("mkfifo " + Quote(dir / "pipe.tif"));
    fs::create_directory(dir / "folder.tif");
    TBatchRun run(steps, host, true);
    TRunSummary s;
    for (const char* name : {"link.tif", "pipe.tif", "folder.tif"}) run.ProcessEntry((dir / name).string(), s);
    EXPECT_EQ(s.failed, 3);
    EXPECT_EQ(s.processed, 0);
    ASSERT_EQ(host.reasons.size(), 3u);
    EXPECT_THAT(host.reasons[0], HasSubstr("symbolic link"));
    EXPECT_THAT(host.reasons[1], HasSubstr("not a regular file"));
    EXPECT_THAT(host.reasons[2], HasSubstr("Is a directory"));
    EXPECT_EQ(ReadFileBytes(dir / "secret.tif"), secret);
}
