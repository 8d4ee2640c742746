// A whole run meets a damaged TIFF: it is counted as damaged and left byte
// for byte as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

TEST(TiffRun, ADamagedTiffIsLeftUntouched) {
    TempDir dir;
    const auto file = dir / "run" / "cut.TIF";
    std::filesystem::create_directories(file.parent_path());
    // Pillow puts the directory first, so the cut takes only pixel data.
    int status = -1;
    RunCommand("/usr/bin/python3 -c \"from PIL import Image; "
               "Image.effect_noise((64, 48), 50).convert('L').save('" + file.string() + "')\"",
               &status);
    ASSERT_EQ(status, 0);
    std::string bytes = ReadFileBytes(file);
    bytes.resize(bytes.size() - 64 * 10);
    WriteFileBytes(file, bytes);

    TBorderSettings s;
    s.left = s.right = s.top = s.bottom = 5;
    TRun run(s);
    const TRunSummary sum = run.Go(dir / "run");
    EXPECT_EQ(sum.processed, 0);
    EXPECT_EQ(sum.skipped, 1);
    EXPECT_EQ(run.host.SkippedNames(), std::vector<std::string>{"damaged cut.TIF"});
    EXPECT_EQ(ReadFileBytes(file), bytes);
}
