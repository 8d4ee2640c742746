// --jpeg-quality on JPEG-compressed TIFF pages, every page of a file:
// quality N, or each page's own quantisation tables, as Pillow's JPEG
// reader finds them in the pages' first strips.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::Quote;
using quillet::test::RunCommand;
using quillet::test::TempDir;

namespace {

// For each page: the quantisation tables of its first strip, with the
// page's JPEGTables put in front when it has them.
constexpr const char* kTablesScript = R"(import io, sys
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
for page in ImageSequence.Iterator(im):
    t = page.tag_v2
    with open(sys.argv[1], 'rb') as f:
        f.seek(t[273][0]); data = f.read(t[279][0])
    if 347 in t:
        data = bytes(t[347])[:-2] + data[2:]
    j = Image.open(io.BytesIO(data)); j.load()
    print(sorted((k, list(v)) for k, v in j.quantization.items()))
)";

std::string Tables(const fs::path& script, const fs::path& file) {
    return RunCommand("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " 2>&1");
}

TEST(TiffJpegQuality, QualityAndSourceTablesReachEveryJpegPage) {
    TempDir dir;
    const std::string program = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
    const fs::path script = dir.path() / "tables.py";
    std::ofstream(script) << kTablesScript;
    fs::create_directories(dir.path() / "pristine");
    int status = 0;
    RunCommand("cd " + Quote(dir.path()) + " && convert rose: rgb.tif && convert rose: -colorspace CMYK cmyk.tif && "
                   "tiffcp -c jpeg:37 -r 16 rgb.tif cmyk.tif pristine/two.tif && "
                   "tiffcp -c jpeg:95 -r 16 rgb.tif cmyk.tif at95.tif 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::string original = Tables(script, dir.path() / "pristine" / "two.tif");
    ASSERT_EQ(std::count(original.begin(), original.end(), '\n'), 2) << original;

    const struct {
        const char* option;
        std::string want;  // the pages' tables; empty: not the original's
    } cases[] = {
        {"", ""},
        {"--jpeg-quality source", original},
        {"--jpeg-quality 95", Tables(script, dir.path() / "at95.tif")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const fs::path run = dir.path() / "run";
        fs::remove_all(run);
        fs::copy(dir.path() / "pristine", run);
        RunCommand(program + " " + c.option + " --width 4 " + Quote(run) + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        const std::string got = Tables(script, run / "two.tif");
        if (c.want.empty())
            EXPECT_NE(got, original);
        else
            EXPECT_EQ(got, c.want);
    }
}

}  // namespace
