// quillet-batch over TIFFs whose chain of directories is broken, looping or
// very long: no page is ever lost. A chain that leads outside the file is
// damage and the file is left byte for byte; a loop ends the chain; a chain
// of thousands of pages comes back whole, and one of too many is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/RunFixtures.h"
#include "tests/tiffrun/TiffBytePatch.h"
#include "tests/tiffrun/TiffPages.h"

namespace fs = std::filesystem;
using namespace quillet::test;
using ::testing::HasSubstr;

namespace {

// Three pages of different sizes, as libtiff's tiffcp chains them.
const char* kThreePages =
    "convert -size 30x20 xc:red -depth 8 a.tif && convert rose: -compress LZW b.tif && "
    "convert -size 20x10 xc:blue -colorspace Gray -depth 8 c.tif && tiffcp a.tif b.tif c.tif three.tif && "
    "rm a.tif b.tif c.tif";

// n pages of two gray pixels each (0x80, 0x40), sharing one strip: the
// smallest directories a chain can have.
std::string TinyPages(int n) {
    std::string b = "II*";
    b += '\0';
    b.append(4, '\0');
    const uint32_t strip = uint32_t(b.size());
    b += std::string("\x80\x40", 2);
    PutLE32(b, 4, uint32_t(b.size()));
    const uint32_t tags[][4] = {{256, 3, 1, 2}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1},   {262, 3, 1, 1},
                                {273, 4, 1, strip}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 2}};
    const size_t dirSize = 2 + 12 * std::size(tags) + 4;
    b.reserve(b.size() + dirSize * size_t(n));
    for (int i = 0; i < n; ++i) {
        const size_t at = b.size();
        b.resize(at + dirSize, '\0');
        PutLE16(b, at, uint32_t(std::size(tags)));
        for (size_t t = 0; t < std::size(tags); ++t) {
            const size_t e = at + 2 + 12 * t;
            PutLE16(b, e, tags[t][0]);
            PutLE16(b, e + 2, tags[t][1]);
            PutLE32(b, e + 4, tags[t][2]);
            if (tags[t][1] == 3)
                PutLE16(b, e + 8, tags[t][3]);
            else
                PutLE32(b, e + 8, tags[t][3]);
        }
        PutLE32(b, at + dirSize - 4, i + 1 < n ? uint32_t(at + dirSize) : 0);
    }
    return b;
}

TEST(TiffChainRun, AChainLeadingOutsideTheFileIsDamageAndTheFileIsLeftByteForByte) {
    TempDir dir;
    MakeFixture(dir.path(), kThreePages);
    const std::string three = ReadFileBytes(dir.path() / "three.tif");
    const std::vector<uint32_t> d = Directories(three);
    ASSERT_EQ(d.size(), 3u);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    // Cut inside the second directory's entries.
    cases.push_back({"cut_second.tif", three.substr(0, d[1] + 2 + 12 * 4 + 5)});
    // Cut inside the last directory's next offset: the file ends two bytes early.
    cases.push_back({"cut_last.tif", three.substr(0, NextLinkAt(three, d[2]) + 2)});
    std::string past = three;
    PutLE32(past, NextLinkAt(past, d[1]), uint32_t(three.size() + 100));
    cases.push_back({"past_end.tif", past});
    std::string header = three;
    PutLE32(header, NextLinkAt(header, d[0]), 4);
    cases.push_back({"into_header.tif", header});
    fs::remove(dir.path() / "three.tif");
    for (const Case& c : cases) WriteFileBytes(dir.path() / c.name, c.bytes);

    const TBatchExit r = BlackBorderRun(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("processed 0, skipped 4, failed 0")) << r.out;
    for (const Case& c : cases) {
        EXPECT_THAT(r.out, HasSubstr("skipped (damaged): " + (dir.path() / c.name).string())) << c.name;
        EXPECT_EQ(ReadFileBytes(dir.path() / c.name), c.bytes) << c.name;
    }
}

TEST(TiffChainRun, ALoopEndsTheChainAndEveryPageBeforeItComesBack) {
    TempDir dir;
    MakeFixture(dir.path(), kThreePages);
    const std::string three = ReadFileBytes(dir.path() / "three.tif");
    const std::vector<TTiffPage> before = ReadTiffPages(dir.path() / "three.tif");
    const std::vector<uint32_t> d = Directories(three);
    ASSERT_EQ(d.size(), 3u);
    ASSERT_EQ(before.size(), 3u);
    // The last directory names the second again, or itself.
    for (int back : {1, 2}) {
        std::string loop = three;
        PutLE32(loop, NextLinkAt(loop, d[2]), d[size_t(back)]);
        WriteFileBytes(dir.path() / ("loop" + std::to_string(back) + ".tif"), loop);
    }
    fs::remove(dir.path() / "three.tif");

    const TBatchExit r = BlackBorderRun(dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("processed 2, skipped 0, failed 0")) << r.out;
    for (const char* name : {"loop1.tif", "loop2.tif"}) {
        const std::vector<TTiffPage> after = ReadTiffPages(dir.path() / name);
        ASSERT_EQ(after.size(), 3u) << name;
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_TRUE(after[p].decoded) << name << " page " << p;
            EXPECT_EQ(after[p].width, before[p].width + 4) << name << " page " << p;
            EXPECT_EQ(after[p].height, before[p].height + 4) << name << " page " << p;
        }
    }
}

TEST(TiffChainRun, AChainOfMoreThan65536PagesIsRefusedAndLeftByteForByte) {
    TempDir dir;
    const std::string many = TinyPages(65537);
    WriteFileBytes(dir.path() / "many.tif", many);
    const TBatchExit r = BlackBorderRun(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("skipped (too many pages): " + (dir.path() / "many.tif").string()));
    EXPECT_EQ(ReadFileBytes(dir.path() / "many.tif"), many);
}

TEST(TiffChainRun, TenThousandPagesComeBackEveryOne) {
    TempDir dir;
    WriteFileBytes(dir.path() / "pages.tif", TinyPages(10000));
    const TBatchExit r = BlackBorderRun(dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<TTiffPage> after = ReadTiffPages(dir.path() / "pages.tif");
    ASSERT_EQ(after.size(), 10000u);
    for (size_t p : {size_t(0), size_t(4999), size_t(9999)}) {
        EXPECT_TRUE(after[p].decoded) << p;
        ASSERT_EQ(after[p].width, 6u) << p;
        ASSERT_EQ(after[p].height, 5u) << p;
        EXPECT_EQ(after[p].G(2, 2), 0x80) << p;
        EXPECT_EQ(after[p].G(3, 2), 0x40) << p;
        EXPECT_EQ(after[p].G(1, 2), 0) << p;
    }
}

}  // namespace
