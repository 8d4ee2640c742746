// quillet-batch over TIFF pages whose layout entries hold a count their tag
// does not allow, or data outside the file: the values read would not be the
// writer's, so the page is unusable and the file is left byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/RunFixtures.h"
#include "tests/tiffrun/TiffBytePatch.h"

namespace fs = std::filesystem;
using namespace quillet::test;
using ::testing::HasSubstr;

namespace {

constexpr int64_t kKeep = -1;

struct PatchCase {
    const char* name;
    const char* base;  // "tiled" or "strips"
    uint16_t tag;
    int64_t count;  // new count, kKeep, kPlusOne or kMinusOne
    int64_t value;  // new value field, or kKeep
};

// The stored count plus or minus one.
constexpr int64_t kPlusOne = -2, kMinusOne = -3;

const PatchCase kCases[] = {
    {"width_count_max", "tiled", 256, 0xFFFFFFFF, kKeep},
    {"width_count_3", "tiled", 256, 3, kKeep},
    {"length_count_2", "tiled", 257, 2, kKeep},
    {"bits_count_2", "tiled", 258, 2, kKeep},
    {"compression_count_2", "tiled", 259, 2, kKeep},
    {"photometric_count_0", "tiled", 262, 0, kKeep},
    {"samples_count_3", "tiled", 277, 3, kKeep},
    {"planar_count_2", "tiled", 284, 2, kKeep},
    {"tile_width_count_2", "tiled", 322, 2, kKeep},
    {"tile_length_count_2", "tiled", 323, 2, kKeep},
    {"tile_offsets_fewer", "tiled", 324, kMinusOne, kKeep},
    {"tile_counts_more", "tiled", 325, kPlusOne, kKeep},
    {"rows_count_2", "strips", 278, 2, kKeep},
    {"strip_offsets_fewer", "strips", 273, kMinusOne, kKeep},
    {"strip_counts_more", "strips", 279, kPlusOne, kKeep},
    // Data past the end of the file, for a layout tag and for any other.
    {"strip_counts_outside", "strips", 279, kKeep, 0x7FFFFF00},
    {"software_outside", "strips", 305, kKeep, 0x7FFFFF00},
};

TEST(TiffEntryCountRun, ALayoutCountItsTagDoesNotAllowOrDataOutsideTheFileLeavesTheFileAlone) {
    TempDir dir;
    const fs::path make = dir.path() / "make", run = dir.path() / "run";
    fs::create_directories(make);
    fs::create_directories(run);
    // A tiled RGB page and a page of several strips, as libtiff writes them.
    MakeFixture(make, "convert -size 156x70 gradient:red-blue -depth 8 t.tif && "
                      "tiffcp -c none -t -w 32 -l 32 t.tif tiled.tif && "
                      "tiffcp -c none -r 8 t.tif strips.tif && tiffset -s 305 'a scanner of old' strips.tif");
    std::vector<std::pair<std::string, std::string>> patched;
    for (const PatchCase& c : kCases) {
        std::string b = ReadFileBytes(make / (std::string(c.base) + ".tif"));
        const size_t e = EntryOf(b, Directories(b).at(0), c.tag);
        ASSERT_NE(e, 0u) << c.name;
        const uint32_t count = LE32(b, e + 4);
        if (c.count == kPlusOne) PutLE32(b, e + 4, count + 1);
        else if (c.count == kMinusOne) PutLE32(b, e + 4, count - 1);
        else if (c.count != kKeep) PutLE32(b, e + 4, uint32_t(c.count));
        if (c.value != kKeep) PutLE32(b, e + 8, uint32_t(c.value));
        const std::string name = std::string(c.name) + ".tif";
        WriteFileBytes(run / name, b);
        patched.emplace_back(name, b);
    }
    // The same pages unpatched come back bordered: only the patch refuses them.
    fs::copy_file(make / "tiled.tif", run / "tiled.tif");
    fs::copy_file(make / "strips.tif", run / "strips.tif");

    const TBatchExit r = BlackBorderRun(run);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("processed 2, skipped " + std::to_string(std::size(kCases)) + ", failed 0"));
    for (const auto& [name, bytes] : patched) {
        EXPECT_THAT(r.out, HasSubstr("skipped (load failed): " + (run / name).string())) << name;
        EXPECT_EQ(ReadFileBytes(run / name), bytes) << name;
    }
}

}  // namespace
