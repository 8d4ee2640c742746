// quillet-batch over Deflate pages whose strip does not end with a valid
// checksum: the pixels may all be there, but they are not the writer's, and
// the file is left byte for byte. libtiff rejects the same files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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

TEST(TiffDeflateCheckRun, AStripWithAWrongChecksumOrACorruptBlockIsDamage) {
    TempDir dir;
    const fs::path run = dir.path();
    // One strip of the whole page, as libtiff writes it.
    MakeFixture(run, "convert rose: -depth 8 t.tif && tiffcp -c zip -r 1000 t.tif zip.tif && rm t.tif");
    const std::string zip = ReadFileBytes(run / "zip.tif");
    const uint32_t ifd = Directories(zip).at(0);
    ASSERT_EQ(LE32(zip, EntryOf(zip, ifd, 273) + 4), 1u);
    const uint32_t at = LE32(zip, EntryOf(zip, ifd, 273) + 8), size = LE32(zip, EntryOf(zip, ifd, 279) + 8);
    struct Case {
        const char* name;
        size_t byte;  // flipped
    } cases[] = {
        {"checksum.tif", at + size - 1},  // the Adler-32's last byte
        {"block.tif", at + size / 2},     // inflates to bytes, wrong ones
    };
    std::vector<std::pair<std::string, std::string>> before;
    for (const Case& c : cases) {
        std::string b = zip;
        b[c.byte] = char(b[c.byte] ^ 0x01);
        WriteFileBytes(run / c.name, b);
        before.emplace_back(c.name, b);
        // The fixture is really damaged: libtiff cannot read its strip either.
        const std::vector<TTiffPage> pages = ReadTiffPages(run / c.name);
        ASSERT_EQ(pages.size(), 1u) << c.name;
        EXPECT_FALSE(pages[0].decoded) << c.name;
    }

    const TBatchExit r = BlackBorderRun(run);
    EXPECT_EQ(r.status, 1) << r.out;
    // The intact page is bordered: only the flipped bytes refuse the others.
    EXPECT_THAT(r.out, HasSubstr("processed 1, skipped 2, failed 0"));
    for (const auto& [name, bytes] : before) {
        EXPECT_THAT(r.out, HasSubstr("skipped (damaged): " + (run / name).string())) << name;
        EXPECT_EQ(ReadFileBytes(run / name), bytes) << name;
    }
}

}  // namespace
