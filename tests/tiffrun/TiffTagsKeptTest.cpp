// A bordered TIFF page keeps every tag it held, as libtiff's tiffdump lists
// them: the same tags with the same values, but for those the border moves
// (the size, where the data lies, the placement) and those a rule of the
// colours may change (a palette that grows).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tiffrun/RunFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

// One directory as tiffdump shows it: tag number to "count<values>" (long
// arrays cut short by tiffdump itself; the type is left out, since a size
// that outgrows a SHORT may come back as a LONG).
using TDumpPage = std::map<int, std::string>;

std::vector<TDumpPage> Dump(const fs::path& file) {
    std::vector<TDumpPage> pages;
    std::istringstream lines(RunCommand("tiffdump " + Quote(file) + " 2>&1"));
    static const std::regex entry(R"(^.* \((\d+)\) [A-Z0-9]+ \(\d+\) (\d+<.*)$)");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory ", 0) == 0) {
            pages.emplace_back();
            continue;
        }
        std::smatch m;
        if (!pages.empty() && std::regex_match(line, m, entry)) pages.back()[std::stoi(m[1])] = m[2];
    }
    return pages;
}

int Value(const TDumpPage& page, int tag, int otherwise) {
    const auto it = page.find(tag);
    if (it == page.end()) return otherwise;
    const size_t open = it->second.find('<');
    return std::atoi(it->second.c_str() + open + 1);
}

// What the border itself changes: the size, the data's place and amount,
// the placement on the page or the ground, and pointers to other directories.
const std::set<int> kMovedByTheBorder = {256, 257, 273, 279, 324, 325, 286, 287, 33922, 34264,
                                         34665, 34853, 40965, 330};
// Re-encoded JPEG data carries new tables; a palette may take the border's
// colour; a widened sample range takes in the border.
const std::set<int> kChangedByReencoding = {347, 513, 514};
const std::set<int> kChangedByColourRules = {258, 320, 280, 281, 340, 341};

// Layouts no test file in tests/data has, made by the tools an archive's
// files come from.
const std::pair<const char*, const char*> kVariants[] = {
    {"rows7.tif", "convert rose: -compress None t.tif && tiffcp -c lzw:2 -r 7 t.tif rows7.tif"},
    {"tiled_sep.tif", "convert rose: t.tif && tiffcp -p separate -t -w 32 -l 32 -c zip t.tif tiled_sep.tif"},
    {"strips_sep.tif", "convert rose: t.tif && tiffcp -p separate -r 10 -c packbits t.tif strips_sep.tif"},
    {"gray_tiled.tif", "convert rose: -colorspace Gray t.tif && tiffcp -t -w 16 -l 16 -c lzw t.tif gray_tiled.tif"},
    {"g4_sideways.tif",
     "convert -size 64x40 xc:white -fill black -draw 'rectangle 5,5 20,30' -monochrome -compress Group4 "
     "g4_sideways.tif && tiffset -s 274 6 g4_sideways.tif && tiffset -s 266 1 g4_sideways.tif"},
    {"g3.tif",
     "convert -size 64x40 xc:white -fill black -draw 'rectangle 5,5 20,30' -monochrome -compress Group4 t.tif && "
     "tiffcp -c g3:2d t.tif g3.tif"},
    {"placed.tif",
     "convert rose: -compress LZW placed.tif && tiffset -s 286 3.90333 placed.tif && tiffset -s 287 0.52 placed.tif "
     "&& tiffset -s 263 1 placed.tif"},
    {"rgba.tif", "convert rose: -alpha set -channel A -fx 0.5 +channel -compress LZW rgba.tif"},
    {"gray_alpha.tif", "convert rose: -colorspace Gray -alpha set -channel A -fx 0.75 +channel gray_alpha.tif"},
    {"cmyk_jpeg.tif", "convert rose: -colorspace CMYK t.tif && tiffcp -c jpeg -t -w 32 -l 32 t.tif cmyk_jpeg.tif"},
};

TEST(TiffTagsKept, EveryTagOfEveryPageComesBackWithItsValue) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run", scratch = dir.path() / "scratch";
    fs::create_directories(originals);
    fs::create_directories(scratch);
    for (const auto& entry : fs::recursive_directory_iterator(TestDataDir())) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".tif" || ext == ".tiff")
            fs::copy_file(entry.path(), originals / (entry.path().stem().string() + ".tif"));
    }
    for (const auto& [name, make] : kVariants) {
        MakeFixture(scratch, make);
        fs::rename(scratch / name, originals / name);
    }
    fs::copy(originals, run);
    TRun r(TBorderSettings{3, 5, 2, 4, false, clBlack});
    r.Go(run);

    int compared = 0;
    for (const auto& entry : fs::directory_iterator(originals)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const bool variant = std::any_of(std::begin(kVariants), std::end(kVariants),
                                         [&](const auto& v) { return name == v.first; });
        if (ReadFileBytes(run / name) == ReadFileBytes(entry.path())) {
            EXPECT_FALSE(variant) << "every made layout is bordered";
            continue;  // a test data file the run cannot write back whole, left and reported
        }
        const auto in = Dump(entry.path()), out = Dump(run / name);
        ASSERT_EQ(out.size(), in.size());
        for (size_t p = 0; p < in.size(); ++p) {
            const TDumpPage &a = in[p], &b = out[p];
            const bool palette = Value(a, 262, -1) == 3;
            const bool jpeg = Value(a, 259, 1) == 6 || Value(a, 259, 1) == 7;
            const int height = Value(a, 257, 0);
            for (const auto& [tag, value] : a) {
                SCOPED_TRACE("page " + std::to_string(p) + " tag " + std::to_string(tag));
                const bool oldStyleTag = tag >= 512 && tag <= 521 && Value(b, 259, 1) == 7;
                if (!b.count(tag)) {
                    if (!oldStyleTag) ADD_FAILURE() << "the tag is lost";
                    continue;
                }
                if (kMovedByTheBorder.count(tag) || kChangedByColourRules.count(tag)) continue;
                if (jpeg && kChangedByReencoding.count(tag)) continue;
                // Old-style JPEG that libtiff could not read back becomes JPEG with tables.
                const bool oldToNew = Value(a, 259, 1) == 6 && Value(b, 259, 1) == 7;
                if (oldToNew && (tag == 259 || (tag >= 512 && tag <= 521))) continue;
                if (palette && tag == 258) continue;
                // One strip of the whole page stays one strip of the bordered page.
                if (tag == 278 && Value(a, 278, 0) >= height) {
                    EXPECT_GE(Value(b, 278, 0), Value(b, 257, 0));
                    continue;
                }
                EXPECT_EQ(b.at(tag), value);
            }
            ++compared;
        }
    }
    EXPECT_GE(compared, 20);
}

}  // namespace
