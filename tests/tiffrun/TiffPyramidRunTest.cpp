// Pyramids written by libvips and GDAL through whole runs, judged by
// libtiff: the structure comes back (pages, SubIFDs, kinds, layouts), every
// full-size image is bordered, and every reduced one is the area average of
// its bordered full image at the ratio the file had; a damaged block in any
// level leaves the file byte for byte.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/RunFixtures.h"
#include "tests/tiffrun/TiffPages.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

constexpr int kWidth = 6;
constexpr uint32_t kRed = 0x30, kGreen = 0x80, kBlue = 0xC0;

// An RGB picture with detail at every scale, of a size no level divides.
const char* const kSource = "convert -seed 7 -size 301x203 plasma:fractal -depth 8 -compress None src.tif";

struct TPyramidCase {
    const char* name;
    const char* make;  // from src.tif
};

const TPyramidCase kPyramids[] = {
    {"chain.tif", "vips tiffsave src.tif chain.tif --pyramid --tile --tile-width 64 --tile-height 64 "
                  "--compression deflate"},
    {"cog.tif", "gdal_translate -q -of COG -co COMPRESS=LZW -co BLOCKSIZE=128 src.tif cog.tif"},
    {"sub16.tif", "convert src.tif -depth 16 src16.tif && vips tiffsave src16.tif sub16.tif --pyramid --subifd "
                  "--tile --tile-width 64 --tile-height 64 --compression lzw && rm src16.tif"},
    {"bigsub.tif", "vips tiffsave src.tif bigsub.tif --pyramid --subifd --bigtiff --tile --tile-width 64 "
                   "--tile-height 64"},
    // Two pages, each with its SubIFDs: the second's images hang off the second.
    {"pages.tif", "convert src.tif -crop 301x202+0+0 +repage half.tif && vips tiffsave half.tif pages.tif --pyramid "
                  "--subifd --page-height 101 --tile --tile-width 32 --tile-height 32 --compression deflate && "
                  "rm half.tif"},
    // A page with its transparency mask, both reduced twice: GDAL's internal masks.
    {"mask.tif",
     "convert src.tif \\( -size 301x203 xc:black -fill white -draw 'circle 150 100 150 10' \\) -alpha off "
     "-compose copy_opacity -composite -depth 8 rgba.tif && gdal_translate -q -b 1 -b 2 -b 3 -mask 4 -co TILED=YES "
     "-co BLOCKXSIZE=32 -co BLOCKYSIZE=32 -co COMPRESS=DEFLATE --config GDAL_TIFF_INTERNAL_MASK YES rgba.tif mask.tif "
     "&& gdaladdo -q -r average --config GDAL_TIFF_INTERNAL_MASK YES mask.tif 2 4 && rm rgba.tif"},
};

// One image of a file as libtiff reads it, and where it hangs.
struct TLevel {
    TTiffPage image;
    int page = 0;
    int sub = -1;
    bool Reduced() const { return (image.subfileType & 1) != 0; }
    bool Mask() const { return (image.subfileType & 4) != 0; }
};

// Each page of the chain, then the images its SubIFDs hold.
std::vector<TLevel> Levels(const fs::path& file) {
    std::vector<TLevel> levels;
    const std::vector<TTiffPage> pages = ReadTiffPages(file);
    for (size_t p = 0; p < pages.size(); ++p) {
        levels.push_back({pages[p], int(p), -1});
        const std::vector<TTiffPage> subs = ReadTiffSubImages(file, int(p));
        for (size_t s = 0; s < subs.size(); ++s) levels.push_back({subs[s], int(p), int(s)});
    }
    return levels;
}

// The image a reduced level was made from: the nearest full-size one of its
// kind before it.
size_t FullOf(const std::vector<TLevel>& levels, size_t i) {
    for (size_t k = i; k-- > 0;)
        if (!levels[k].Reduced() && levels[k].Mask() == levels[i].Mask()) return k;
    ADD_FAILURE() << "level " << i << " has no full-size image before it";
    return 0;
}

// Sample s of the area average of `full` over the cell of output pixel
// (x, y) at ratios rx, ry: each source pixel weighted by the part of it
// inside the cell.
double AreaMean(const TTiffPage& full, double rx, double ry, uint32_t x, uint32_t y, int s) {
    const double x0 = x * rx, x1 = std::min((x + 1) * rx, double(full.width));
    const double y0 = y * ry, y1 = std::min((y + 1) * ry, double(full.height));
    double sum = 0, area = 0;
    for (uint32_t v = uint32_t(y0); v < y1 && v < full.height; ++v) {
        const double h = std::min(y1, v + 1.0) - std::max(y0, double(v));
        for (uint32_t u = uint32_t(x0); u < x1 && u < full.width; ++u) {
            const double w = std::min(x1, u + 1.0) - std::max(x0, double(u));
            sum += w * h * full.Sample(u, v, s);
            area += w * h;
        }
    }
    return sum / area;
}

// The border colour in the image's samples: show for a mask.
uint32_t BorderSample(const TTiffPage& p, int s) {
    if (p.photometric == PHOTOMETRIC_MASK) return 1;
    const uint32_t v = s == 0 ? kRed : s == 1 ? kGreen : kBlue;
    return p.bits == 16 ? v * 257 : v;
}

void ExpectBordered(const TTiffPage& in, const TTiffPage& out, const std::string& what) {
    ASSERT_EQ(out.width, in.width + 2 * kWidth) << what;
    ASSERT_EQ(out.height, in.height + 2 * kWidth) << what;
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (int s = 0; s < out.samples; ++s) {
                const bool inside = x >= kWidth && y >= kWidth && x < in.width + kWidth && y < in.height + kWidth;
                const uint32_t want = inside ? in.Sample(x - kWidth, y - kWidth, s) : BorderSample(out, s);
                ASSERT_EQ(out.Sample(x, y, s), want) << what << " at " << x << "," << y << " sample " << s;
            }
}

void ExpectReducedFrom(const TTiffPage& fullIn, const TTiffPage& in, const TTiffPage& fullOut, const TTiffPage& out,
                       const std::string& what) {
    const double rx = double(fullIn.width) / in.width, ry = double(fullIn.height) / in.height;
    ASSERT_EQ(out.width, uint32_t(std::ceil(fullOut.width / rx - 1e-9))) << what;
    ASSERT_EQ(out.height, uint32_t(std::ceil(fullOut.height / ry - 1e-9))) << what;
    // A bilevel mean may fall either side of one half only when it is one half.
    const double tolerance = out.bits == 1 ? 0.5 : 1.0;
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (int s = 0; s < out.samples; ++s) {
                const double want = AreaMean(fullOut, rx, ry, x, y, s);
                ASSERT_LE(std::abs(out.Sample(x, y, s) - want), tolerance)
                    << what << " at " << x << "," << y << " sample " << s << ": " << out.Sample(x, y, s) << " for "
                    << want;
            }
}

std::string RunBatch(const fs::path& dir) {
    return RunCommand(std::string(QUILLET_BINARY_DIR) + "/quillet-batch -j 1 --width " + std::to_string(kWidth) +
                      " --color '#3080c0' " + Quote(dir) + " 2>&1");
}

TEST(TiffPyramidRun, EveryLevelComesBackBorderedOrMadeAgainFromItsBorderedImage) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    MakeFixture(originals, kSource);
    for (const TPyramidCase& c : kPyramids) MakeFixture(originals, c.make);
    fs::remove(originals / "src.tif");
    fs::copy(originals, run);
    const std::string out = RunBatch(run);
    EXPECT_NE(out.find("processed 6, skipped 0, failed 0"), std::string::npos) << out;

    for (const TPyramidCase& c : kPyramids) {
        SCOPED_TRACE(c.name);
        const std::vector<TLevel> before = Levels(originals / c.name), after = Levels(run / c.name);
        ASSERT_GE(before.size(), 3u);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            const TTiffPage &in = before[i].image, &o = after[i].image;
            const std::string what = std::string(c.name) + " level " + std::to_string(i);
            // The same place, kind and layout.
            EXPECT_EQ(after[i].page, before[i].page) << what;
            EXPECT_EQ(after[i].sub, before[i].sub) << what;
            EXPECT_EQ(o.subIFDs, in.subIFDs) << what;
            EXPECT_EQ(o.subfileType, in.subfileType) << what;
            EXPECT_EQ(o.compression, in.compression) << what;
            EXPECT_EQ(o.photometric, in.photometric) << what;
            EXPECT_EQ(o.bits, in.bits) << what;
            EXPECT_EQ(o.samples, in.samples) << what;
            EXPECT_EQ(o.tiled, in.tiled) << what;
            EXPECT_EQ(o.tileWidth, in.tileWidth) << what;
            ASSERT_TRUE(o.decoded) << what;
            if (before[i].Reduced()) {
                const size_t f = FullOf(before, i);
                ExpectReducedFrom(before[f].image, in, after[f].image, o, what);
            } else {
                ExpectBordered(in, o, what);
            }
        }
    }
    // A BigTIFF's SubIFDs hold 8-byte offsets, a classic file's 4-byte ones.
    EXPECT_NE(RunCommand("tiffdump " + Quote(run / "bigsub.tif")).find("SubIFD (330) IFD8 (18) 3<"),
              std::string::npos);
    EXPECT_NE(RunCommand("tiffdump " + Quote(run / "sub16.tif")).find("SubIFD (330) IFD (13) 3<"), std::string::npos);
}

// Where the last tile of a level is stored, as libtiff finds it.
std::pair<uint64_t, uint64_t> LastTile(const fs::path& file, int page, int sub) {
    std::pair<uint64_t, uint64_t> at{0, 0};
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return at;
    bool found = TIFFSetDirectory(tif, tdir_t(page));
    if (found && sub >= 0) {
        uint16_t count = 0;
        toff_t* subs = nullptr;
        found = TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &subs) && sub < count;
        if (found) found = TIFFSetSubDirectory(tif, subs[sub]);
    }
    const uint32_t n = found ? TIFFNumberOfTiles(tif) : 0;
    if (n > 0) at = {TIFFGetStrileOffset(tif, n - 1), TIFFGetStrileByteCount(tif, n - 1)};
    TIFFClose(tif);
    return at;
}

TEST(TiffPyramidRun, ADamagedBlockInAnyLevelLeavesTheFileByteForByte) {
    struct TDamage {
        const char* name;
        int page, sub;
    };
    // A reduced page of the chain, a reduced SubIFD, a reduced mask.
    const TDamage cases[] = {{"chain.tif", 2, -1}, {"sub16.tif", 0, 1}, {"mask.tif", 5, -1}};
    TempDir dir;
    MakeFixture(dir.path(), kSource);
    std::vector<std::string> before;
    for (const TDamage& d : cases) {
        for (const TPyramidCase& c : kPyramids)
            if (std::string(c.name) == d.name) MakeFixture(dir.path(), c.make);
        const auto [offset, count] = LastTile(dir.path() / d.name, d.page, d.sub);
        ASSERT_GT(count, 4u) << d.name;
        {
            std::fstream f(dir.path() / d.name, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(offset + count / 2));
            const std::string junk(count - count / 2, '\xff');
            f.write(junk.data(), std::streamsize(junk.size()));
        }
        before.push_back(ReadFileBytes(dir.path() / d.name));
    }
    fs::remove(dir.path() / "src.tif");
    const std::string out = RunBatch(dir.path());
    EXPECT_NE(out.find("processed 0, skipped 3"), std::string::npos) << out;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReadFileBytes(dir.path() / cases[i].name), before[i]) << cases[i].name;
}

// A sample of any depth and kind as a number: unsigned, or IEEE floating
// point of 32 or 64 bits.
double Value(const TTiffPage& p, uint32_t x, uint32_t y, int s) {
    const uint64_t raw = p.Raw(x, y, s);
    if (p.sampleFormat != SAMPLEFORMAT_IEEEFP) return double(raw);
    if (p.bits == 64) {
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    const uint32_t bits = uint32_t(raw);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Pyramids whose pages no pixel format holds, as map servers and print
// masters keep them: a floating-point COG (GDAL) and 16-bit CMYK with
// overviews in the chain. Each full page is bordered in its own samples, and
// every reduced image is the area average of it, in those samples.
TEST(TiffPyramidRun, PyramidsInTheirOwnSamplesComeBackWithEveryLevel) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    MakeFixture(originals, "/usr/bin/python3 -c \"from PIL import Image\n"
                           "im = Image.new('F', (301, 203))\n"
                           "im.putdata([((x % 301) * 0.37 + (x // 301) ** 1.5 * 0.11) % 97.5 for x in range(301 * 203)])\n"
                           "im.save('f.tif')\" && "
                           "gdal_translate -q -of COG -co BLOCKSIZE=128 -co OVERVIEW_RESAMPLING=AVERAGE f.tif dem.tif && "
                           "rm f.tif");
    MakeFixture(originals, std::string(kSource) + " && convert src.tif -colorspace CMYK -depth 16 c.tif && "
                           "gdal_translate -q -co PHOTOMETRIC=CMYK -co TILED=YES -co BLOCKXSIZE=64 "
                           "-co BLOCKYSIZE=64 -co COMPRESS=LZW -co PREDICTOR=2 c.tif cmyk16.tif && "
                           "gdaladdo -q -r average cmyk16.tif 2 4 && rm c.tif src.tif");
    fs::copy(originals, run);
    const std::string out = RunBatch(run);
    EXPECT_NE(out.find("processed 2, skipped 0, failed 0"), std::string::npos) << out;
    for (const char* name : {"dem.tif", "cmyk16.tif"}) {
        SCOPED_TRACE(name);
        const std::vector<TTiffPage> before = ReadTiffPages(originals / name), after = ReadTiffPages(run / name);
        ASSERT_GE(before.size(), 3u);
        ASSERT_EQ(after.size(), before.size());
        const TTiffPage &fullIn = before[0], &full = after[0];
        ASSERT_TRUE(full.decoded);
        ASSERT_EQ(full.width, fullIn.width + 2 * kWidth);
        ASSERT_EQ(full.height, fullIn.height + 2 * kWidth);
        EXPECT_EQ(full.sampleFormat, fullIn.sampleFormat);
        EXPECT_EQ(full.samples, std::string(name) == "dem.tif" ? 3 : 4);
        for (uint32_t y = 0; y < full.height; ++y)
            for (uint32_t x = 0; x < full.width; ++x)
                for (int s = 0; s < full.samples; ++s) {
                    const bool inside = x >= kWidth && y >= kWidth && x < fullIn.width + kWidth &&
                                        y < fullIn.height + kWidth;
                    // A coloured border makes a gray page RGB of the same samples.
                    const int from = fullIn.samples == 1 ? 0 : s;
                    const uint64_t want = inside ? fullIn.Raw(x - kWidth, y - kWidth, from) : full.Raw(0, 0, s);
                    ASSERT_EQ(full.Raw(x, y, s), want) << x << "," << y << " sample " << s;
                }
        for (size_t i = 1; i < after.size(); ++i) {
            const TTiffPage &in = before[i], &o = after[i];
            const std::string what = "level " + std::to_string(i);
            ASSERT_TRUE(o.decoded) << what;
            EXPECT_EQ(o.subfileType, in.subfileType) << what;
            EXPECT_EQ(o.compression, in.compression) << what;
            EXPECT_EQ(o.sampleFormat, in.sampleFormat) << what;
            EXPECT_EQ(o.bits, in.bits) << what;
            EXPECT_EQ(o.samples, full.samples) << what;  // as its bordered page
            const double rx = double(fullIn.width) / in.width, ry = double(fullIn.height) / in.height;
            ASSERT_EQ(o.width, uint32_t(std::ceil(full.width / rx - 1e-9))) << what;
            ASSERT_EQ(o.height, uint32_t(std::ceil(full.height / ry - 1e-9))) << what;
            const bool real = o.sampleFormat == SAMPLEFORMAT_IEEEFP;
            for (uint32_t y = 0; y < o.height; ++y)
                for (uint32_t x = 0; x < o.width; ++x)
                    for (int s = 0; s < o.samples; ++s) {
                        const double x0 = x * rx, x1 = std::min((x + 1) * rx, double(full.width));
                        const double y0 = y * ry, y1 = std::min((y + 1) * ry, double(full.height));
                        double sum = 0, area = 0;
                        for (uint32_t v = uint32_t(y0); v < y1; ++v)
                            for (uint32_t u = uint32_t(x0); u < x1; ++u) {
                                const double w = (std::min(x1, u + 1.0) - std::max(x0, double(u))) *
                                                 (std::min(y1, v + 1.0) - std::max(y0, double(v)));
                                sum += w * Value(full, u, v, s);
                                area += w;
                            }
                        const double want = sum / area, got = Value(o, x, y, s);
                        ASSERT_LE(std::abs(got - want), real ? 1e-4 * std::max(1.0, std::abs(want)) : 1.0)
                            << what << " at " << x << "," << y << " sample " << s << ": " << got << " for " << want;
                    }
        }
    }
}

}  // namespace
