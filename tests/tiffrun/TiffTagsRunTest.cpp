// quillet-batch over TIFF pages, judged by tools we did not write: each
// width lands on the edge the user sees whatever the page's Orientation
// (Pillow turns the page upright), and every tag the page held comes back
// with its value, moved only where the border moves it (tiffdump, exiftool).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tiffrun/RunFixtures.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

const std::string kBatch = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
// The widths asked for: top, left, right, bottom.
constexpr int kTop = 3, kLeft = 5, kRight = 2, kBottom = 4;

void Border(const fs::path& dir, const std::string& colour) {
    int status = 0;
    const std::string out = RunCommand(kBatch + " --top " + std::to_string(kTop) + " --left " + std::to_string(kLeft) +
                                           " --right " + std::to_string(kRight) + " --bottom " +
                                           std::to_string(kBottom) + " --color " + colour + " " + Quote(dir) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("failed 0"), std::string::npos) << out;
    ASSERT_NE(out.find("skipped 0"), std::string::npos) << out;
}

// ---------------------------------------------------------------- orientation

// Pillow's upright view of a page: its size and the widths of the black
// band on each side, "W x H top left right bottom". The stored raster is read
// from a copy stating Orientation 1 (Pillow versions differ in whether a load
// turns the page) and turned here by the page's own Orientation.
std::string ShownBorder(const fs::path& file) {
    const std::string copy = file.string() + ".stored";
    return RunCommand("cp " + Quote(file) + " " + Quote(copy) + " && tiffset -s 274 1 " + Quote(copy) +
                      " && /usr/bin/python3 -c \"from PIL import Image\n"
                      "o = Image.open('" + file.string() + "').tag_v2.get(274, 1)\n"
                      "im = Image.open('" + copy + "').convert('L')\n"
                      "T = Image.Transpose\n"
                      "turn = {2: T.FLIP_LEFT_RIGHT, 3: T.ROTATE_180, 4: T.FLIP_TOP_BOTTOM, 5: T.TRANSPOSE,\n"
                      "        6: T.ROTATE_270, 7: T.TRANSVERSE, 8: T.ROTATE_90}\n"
                      "if o in turn: im = im.transpose(turn[o])\n"
                      "w, h = im.size; px = im.load()\n"
                      "row = lambda y: any(px[x, y] > 40 for x in range(w))\n"
                      "col = lambda x: any(px[x, y] > 40 for y in range(h))\n"
                      "t = next(y for y in range(h) if row(y)); b = next(y for y in range(h) if row(h - 1 - y))\n"
                      "l = next(x for x in range(w) if col(x)); r = next(x for x in range(w) if col(w - 1 - x))\n"
                      "print(w, 'x', h, t, l, r, b)\" 2>&1");
}

TEST(TiffTagsRun, EachWidthLandsOnTheEdgeShownForEveryOrientationOfAFaxAndAnRgbPage) {
    struct Kind {
        const char* name;
        const char* make;  // writes k.tif, 40 x 30, no black in its first or last rows and columns
    } kinds[] = {
        {"g4", "convert -size 40x30 xc:white -fill black -draw 'rectangle 8,7 20,15' -monochrome -compress Group4 k.tif"},
        {"rgb", "convert -size 40x30 xc:red -fill blue -draw 'rectangle 8,7 20,15' -alpha off -depth 8 -compress LZW k.tif"},
    };
    TempDir dir;
    std::map<std::string, std::string> want;
    for (const Kind& k : kinds)
        for (int o = 1; o <= 8; ++o) {
            const std::string name = std::string(k.name) + "_" + std::to_string(o) + ".tif";
            MakeFixture(dir.path(), std::string(k.make) + " && tiffset -s 274 " + std::to_string(o) + " k.tif && mv k.tif " + name);
            // Shown turned a quarter, the 40 x 30 page stands 30 wide.
            const bool sideways = o >= 5;
            std::ostringstream w;
            w << (sideways ? 30 : 40) + kLeft + kRight << " x " << (sideways ? 40 : 30) + kTop + kBottom << " " << kTop
              << " " << kLeft << " " << kRight << " " << kBottom << "\n";
            want[name] = w.str();
        }
    Border(dir.path(), "black");
    for (const auto& [name, shown] : want) EXPECT_EQ(ShownBorder(dir.path() / name), shown) << name;
}

// ---------------------------------------------------------------- tags

// tiffdump's entries of the first directory: tag number to the rest of the line.
std::map<int, std::string> DumpedTags(const fs::path& file) {
    std::map<int, std::string> out;
    std::istringstream lines(RunCommand("tiffdump " + Quote(file) + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory 1", 0) == 0) break;
        const size_t open = line.find(" ("), close = line.find(") ");
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        int tag = 0;
        if (std::sscanf(line.c_str() + open + 2, "%d", &tag) != 1) continue;
        out[tag] = line.substr(close + 2);
    }
    return out;
}

// exiftool's numeric value of a tag, "" when the page has none.
std::string Exif(const fs::path& file, const std::string& tag) {
    std::string v = RunCommand("exiftool -n -s3 -" + tag + " " + Quote(file) + " 2>&1");
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

std::vector<double> Numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (double d; in >> d;) out.push_back(d);
    return out;
}

void ExpectNumbers(const fs::path& file, const std::string& tag, const std::vector<double>& want) {
    const std::vector<double> got = Numbers(Exif(file, tag));
    ASSERT_EQ(got.size(), want.size()) << tag << ": " << Exif(file, tag);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << tag << " value " << i;
}

// Entries the border changes, or whose data lies elsewhere in a new file.
const std::set<int> kMovedByTheBorder = {256, 257, 273, 278, 279, 280, 281, 286, 287, 340, 341};

// Pillow writes a page holding the tags given ("tag:type:value[,value]"),
// at 100 dots per inch unless the tags say otherwise.
std::string PillowPage(const std::string& name, const std::string& mode, const std::string& tags) {
    return "/usr/bin/python3 -c \"from PIL import Image, TiffImagePlugin\n"
           "from fractions import Fraction\n"
           "im = Image.linear_gradient('L').resize((40, 30)).point(lambda v: 20 + v * 180 // 255)\n"
           "if '" + mode + "' == 'RGB': im = Image.merge('RGB', (im, im.point(lambda v: v + 10), im.point(lambda v: v + 20)))\n"
           "ifd = TiffImagePlugin.ImageFileDirectory_v2()\n"
           "for t in '" + tags + "'.split():\n"
           "    tag, typ, vals = t.split(':'); tag = int(tag); typ = int(typ)\n"
           "    vals = [Fraction(v) if typ == 5 else int(v) for v in vals.split(',')]\n"
           "    ifd[tag] = vals[0] if len(vals) == 1 else tuple(vals); ifd.tagtype[tag] = typ\n"
           "im.save('" + name + "', tiffinfo=ifd)\"";
}

TEST(TiffTagsRun, EveryTagThePageHeldComesBackWithItsValueMovedOnlyWhereTheBorderMovesIt) {
    struct Case {
        const char* name;
        std::string make;
        const char* colour;
        // exiftool tag, the numbers it must read after the run
        std::vector<std::pair<std::string, std::vector<double>>> want;
    } cases[] = {
        {"gray_defaults.tif",
         PillowPage("gray_defaults.tif", "L",
                    "274:3:1 266:3:1 284:3:1 263:3:1 339:3:1 280:3:20 281:3:200 286:5:390333/100000 287:5:52/100 "
                    "282:5:100 283:5:100 296:3:2"),
         "black",
         {{"Orientation", {1}}, {"FillOrder", {1}}, {"PlanarConfiguration", {1}}, {"Thresholding", {1}},
          {"SampleFormat", {1}},
          // black takes the minimum down to 0; the maximum holds
          {"MinSampleValue", {0}}, {"MaxSampleValue", {200}},
          // 5 and 3 pixels at 100 per inch in front of the old picture
          {"XPosition", {3.90333 - 0.05}}, {"YPosition", {0.52 - 0.03}}}},
        {"rgb_centimetres.tif",
         PillowPage("rgb_centimetres.tif", "RGB",
                    "274:3:1 284:3:1 339:3:1,1,1 280:3:20,30,40 281:3:200,210,220 286:5:390333/100000 "
                    "287:5:1/100 282:5:40 283:5:40 296:3:3"),
         "white",
         {{"Orientation", {1}}, {"PlanarConfiguration", {1}}, {"SampleFormat", {1, 1, 1}},
          // white takes every maximum up to 255
          {"MinSampleValue", {20, 30, 40}}, {"MaxSampleValue", {255, 255, 255}},
          // in centimetres at 40 per centimetre; the top would go above the sheet: 0
          {"XPosition", {3.90333 - 5.0 / 40}}, {"YPosition", {0}}, {"ResolutionUnit", {3}}}},
        {"g4.tif",
         "convert -size 64x40 xc:white -fill black -draw 'rectangle 9,9 30,20' -monochrome -compress Group4 g4.tif",
         "black",
         {{"Orientation", {1}}, {"FillOrder", {1}}, {"PlanarConfiguration", {1}}, {"T6Options", {0}}, {"T4Options", {}}}},
        {"g3.tif",
         "convert -size 64x40 xc:white -fill black -draw 'rectangle 9,9 30,20' -monochrome -compress Group4 t.tif && "
         "tiffcp -f lsb2msb -c g3:2d t.tif g3.tif && rm t.tif",
         "black",
         {{"FillOrder", {2}}, {"PlanarConfiguration", {1}}, {"T4Options", {1}}, {"T6Options", {}}}},
        {"rgb_lzw.tif", "convert rose: -density 118.11 -units PixelsPerCentimeter -compress LZW rgb_lzw.tif", "black",
         {{"Orientation", {1}}, {"FillOrder", {1}}, {"PlanarConfiguration", {1}}}},
        {"gray_zip.tif", "convert rose: -colorspace Gray -depth 8 -compress Zip gray_zip.tif", "white",
         {{"Orientation", {1}}, {"FillOrder", {1}}, {"PlanarConfiguration", {1}}}},
    };
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    fs::create_directories(run);
    for (const Case& c : cases) {
        fs::create_directories(run / c.colour);
        MakeFixture(originals, c.make);
        fs::copy_file(originals / c.name, run / c.colour / c.name);
    }
    Border(run / "black", "black");
    Border(run / "white", "white");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = run / c.colour / c.name;
        const std::map<int, std::string> before = DumpedTags(originals / c.name), after = DumpedTags(out);
        ASSERT_FALSE(before.empty());
        for (const auto& [tag, value] : before) {
            // Each fax coding keeps only its own options tag.
            if ((tag == 292 && std::string(c.name) == "g4.tif") || (tag == 293 && std::string(c.name) == "g3.tif"))
                continue;
            if (after.count(tag) == 0) {
                ADD_FAILURE() << "tag " << tag << " lost";
                continue;
            }
            // Short values are compared as they are (a size may come back as a LONG).
            if (kMovedByTheBorder.count(tag) == 0 && value.find("SHORT") != std::string::npos) {
                EXPECT_EQ(after.at(tag), value) << "tag " << tag;
            }
        }
        for (const auto& [tag, numbers] : c.want) ExpectNumbers(out, tag, numbers);
        // libtiff knows every field it reads.
        const std::string warnings = RunCommand("tiffinfo " + Quote(out) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.find("Unknown field"), std::string::npos) << warnings;
    }
}

}  // namespace
