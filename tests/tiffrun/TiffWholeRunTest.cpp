// Whole runs over folders of TIFF files made by other software: every page
// comes back bordered, in its own layout, exact inside the border, and the
// files the run cannot write back whole are left byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/tiffrun/RunFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/GeoTiff.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/TiffPages.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

constexpr int kTop = 3, kLeft = 5, kRight = 2, kBottom = 4;

// A shell command that fills the second half of a page's last strip with
// 0xFF bytes: codes beyond the LZW table, which a reader must call damaged.
std::string SpoilStrip(const std::string& name, int page) {
    return "/usr/bin/python3 -c \"from PIL import Image\n"
           "im = Image.open('" + name + "'); im.seek(" + std::to_string(page) + ")\n"
           "o, n = im.tag_v2[273][-1], im.tag_v2[279][-1]; im.close()\n"
           "f = open('" + name + "', 'r+b'); f.seek(o + n // 2); f.write(b'\\xff' * (n - n // 2))\"";
}

TBorderSettings Border(TColor colour) { return TBorderSettings{kTop, kLeft, kRight, kBottom, false, colour}; }

struct LayoutCase {
    const char* name;
    const char* make;  // shell command writing `name`
};

// Every layout an archive holds; each keeps its compression, photometric
// interpretation, bits, samples and predictor.
const LayoutCase kLayouts[] = {
    {"g4.tif",
     "convert -size 200x120 xc:white -fill black -draw 'rectangle 20,20 80,60' -draw 'circle 150,60 170,90' "
     "-monochrome -compress Group4 g4.tif"},
    {"g3fill2.tif",
     "convert -size 130x70 xc:white -fill black -draw 'rectangle 9,9 50,40' -monochrome -compress Group4 t.tif && "
     "tiffcp -f lsb2msb -c g3:2d t.tif g3fill2.tif && rm t.tif"},
    {"gray_lzw.tif", "convert rose: -colorspace Gray -depth 8 -compress LZW -define tiff:predictor=2 gray_lzw.tif"},
    {"gray_be.tif", "convert rose: -colorspace Gray -depth 8 t.tif && tiffcp -B -c packbits t.tif gray_be.tif && rm t.tif"},
    {"rgb_lzw.tif", "convert rose: -density 118.11 -units PixelsPerCentimeter -compress LZW rgb_lzw.tif"},
    {"rgb_deflate.tif", "convert rose: -compress Zip rgb_deflate.tif"},
    {"rgb_tiled.tif", "convert rose: t.tif && tiffcp -c lzw:2 -t -w 32 -l 32 t.tif rgb_tiled.tif && rm t.tif"},
    {"gray16.tif", "convert -size 64x48 gradient:black-white -colorspace Gray -depth 16 -compress Zip gray16.tif"},
    {"rgb16.tif", "convert rose: -depth 16 -compress None rgb16.tif"},
    {"cmyk.tif", "convert rose: -colorspace CMYK -compress LZW cmyk.tif"},
    {"palette4.tif", "convert rose: -colors 16 -type Palette -compress RLE palette4.tif"},
    {"lab.tif", "convert rose: -colorspace Lab -depth 8 lab.tif"},
    {"multi.tif",
     "convert -size 90x40 xc:white -fill black -draw 'rectangle 5,5 30,30' -monochrome -compress Group4 a.tif && "
     "convert rose: -colorspace Gray -compress LZW b.tif && convert rose: -compress LZW c.tif && "
     "tiffcp a.tif b.tif c.tif multi.tif && rm a.tif b.tif c.tif"},
};

// The border is black in every photometric interpretation, as libtiff's
// RGBA reading shows it.
void ExpectBlackBorder(const TTiffPage& out, const std::string& what) {
    ASSERT_FALSE(out.rgba.empty()) << what;
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            const bool inside = x >= uint32_t(kLeft) && x < out.width - kRight && y >= uint32_t(kTop) &&
                                y < out.height - kBottom;
            if (inside) continue;
            ASSERT_LE(out.R(x, y) + out.G(x, y) + out.B(x, y), 6) << what << " at " << x << "," << y;
        }
}

// Inside the border every stored sample is the original's (for a palette,
// every colour, since the palette itself may grow).
void ExpectSamePicture(const TTiffPage& in, const TTiffPage& out, const std::string& what) {
    ASSERT_EQ(out.width, in.width + kLeft + kRight) << what;
    ASSERT_EQ(out.height, in.height + kTop + kBottom) << what;
    if (in.photometric == 3) {
        for (uint32_t y = 0; y < in.height; ++y)
            for (uint32_t x = 0; x < in.width; ++x)
                ASSERT_EQ(in.rgba[size_t(y) * in.width + x], out.rgba[size_t(y + kTop) * out.width + x + kLeft])
                    << what << " at " << x << "," << y;
        return;
    }
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (int s = 0; s < in.samples; ++s)
                ASSERT_EQ(in.Sample(x, y, s), out.Sample(x + kLeft, y + kTop, s))
                    << what << " sample " << s << " at " << x << "," << y;
}

// The data is cut as the original's was: the same planar configuration,
// the same tiles, or strips of the same rows (a page in one strip stays in
// one strip).
void ExpectSameBlocks(const TTiffPage& in, const TTiffPage& out, const std::string& what) {
    EXPECT_EQ(out.planar, in.planar) << what;
    ASSERT_EQ(out.tiled, in.tiled) << what;
    if (in.tiled) {
        EXPECT_EQ(out.tileWidth, in.tileWidth) << what;
        EXPECT_EQ(out.tileLength, in.tileLength) << what;
    } else if (in.rowsPerStrip >= in.height) {
        EXPECT_GE(out.rowsPerStrip, out.height) << what;
        EXPECT_EQ(out.blocks, uint32_t(in.planar == 2 ? in.samples : 1)) << what;
    } else {
        EXPECT_EQ(out.rowsPerStrip, in.rowsPerStrip) << what;
    }
}

TEST(TiffWholeRun, EveryLayoutComesBackBorderedInItsOwnLayoutAndExactInside) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    for (const auto& c : kLayouts) MakeFixture(originals, c.make);
    fs::copy(originals, run);

    TRun r(Border(clBlack));
    const TRunSummary s = r.Go(run);
    EXPECT_EQ(s.processed, int(std::size(kLayouts)));
    EXPECT_EQ(s.skipped + s.failed, 0);

    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.name);
        const auto in = ReadTiffPages(originals / c.name), out = ReadTiffPages(run / c.name);
        ASSERT_FALSE(in.empty());
        ASSERT_EQ(out.size(), in.size()) << "every page comes back";
        for (size_t p = 0; p < in.size(); ++p) {
            const std::string what = std::string(c.name) + " page " + std::to_string(p);
            ASSERT_TRUE(out[p].decoded) << what;
            EXPECT_EQ(out[p].compression, in[p].compression) << what;
            EXPECT_EQ(out[p].photometric, in[p].photometric) << what;
            EXPECT_EQ(out[p].samples, in[p].samples) << what;
            EXPECT_EQ(out[p].predictor, in[p].predictor) << what;
            EXPECT_EQ(out[p].fillOrder, in[p].fillOrder) << what;
            if (in[p].photometric != 3) {
                EXPECT_EQ(out[p].bits, in[p].bits) << what;
            }
            EXPECT_NEAR(out[p].xResolution * (out[p].resolutionUnit == 3 ? 2.54 : 1),
                        in[p].xResolution * (in[p].resolutionUnit == 3 ? 2.54 : 1), 0.01)
                << what;
            ExpectSameBlocks(in[p], out[p], what);
            ExpectSamePicture(in[p], out[p], what);
            ExpectBlackBorder(out[p], what);
        }
    }
}

// Strips and tiles, chunky and in separate planes, with every lossless
// compression, as libtiff's tiffcp makes them: each page keeps its
// compression, planes, tiles or rows per strip, and its samples.
TEST(TiffWholeRun, StripsTilesAndPlanesComeBackAsTheyWere) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    MakeFixture(originals, "convert rose: rgb.tif && convert rose: -colorspace Gray -depth 8 gray.tif");
    std::vector<std::string> names;
    std::string commands;
    for (const char* source : {"rgb", "gray"})
        for (const char* planes : {"contig", "separate"})
            for (const char* blocks : {"-r 7", "-t -w 32 -l 16"})
                for (const char* codec : {"none", "lzw", "zip", "packbits"}) {
                    const std::string name = std::string(source) + "_" + planes +
                                             (blocks[1] == 't' ? "_tiles_" : "_strips_") + codec + ".tif";
                    commands += std::string(" && tiffcp -p ") + planes + " " + blocks + " -c " + codec + " " + source +
                                ".tif " + name;
                    names.push_back(name);
                }
    // With the predictor (per plane for separate planes), 16-bit planes
    // (which tiffcp cannot make), a page in one strip, tiles whose edge
    // ones are mostly padding, and fax data in strips and tiles.
    MakeFixture(originals, "true" + commands +
                        " && tiffcp -p separate -c lzw:2 -t -w 48 -l 48 rgb.tif pred_tiles.tif"
                        " && tiffcp -p separate -c zip:2 -r 10 rgb.tif pred_strips.tif"
                        " && convert rose: -depth 16 -interlace plane -define tiff:tile-geometry=32x32 -compress Zip "
                        "rgb16_tiles.tif"
                        " && convert rose: -depth 16 -interlace plane -define tiff:rows-per-strip=9 -compress LZW "
                        "rgb16_strips.tif"
                        " && tiffcp -c zip -r 1000 rgb.tif one_strip.tif"
                        " && tiffcp -p separate -c packbits -r 1000 rgb.tif one_strip_planes.tif"
                        " && tiffcp -t -w 64 -l 64 -c lzw gray.tif big_tiles.tif"
                        " && convert -size 150x90 xc:white -fill black -draw 'rectangle 20,20 80,60' -monochrome "
                        "-compress Group4 bw.tif"
                        " && tiffcp -c g4 -r 16 bw.tif g4_strips.tif"
                        " && tiffcp -c g3:2d -t -w 64 -l 32 bw.tif g3_tiles.tif"
                        // Extra samples, ink and Lab in separate planes.
                        " && convert rose: -alpha set -channel A -fx 0.5 +channel rgba.tif"
                        " && tiffcp -p separate -t -w 32 -l 32 -c lzw rgba.tif rgba_planes_tiles.tif"
                        " && convert rose: -colorspace Gray -alpha set -channel A -fx 0.75 +channel ga.tif"
                        " && tiffcp -p separate -r 8 -c zip ga.tif gray_alpha_planes.tif"
                        " && convert rose: -colorspace CMYK cmyk.tif"
                        " && tiffcp -p separate -t -w 16 -l 16 -c packbits cmyk.tif cmyk_planes_tiles.tif"
                        " && convert rose: -colorspace Lab -depth 8 lab.tif && tiffcp -p separate -r 5 lab.tif lab_planes.tif"
                        " && rm rgb.tif gray.tif bw.tif rgba.tif ga.tif cmyk.tif lab.tif");
    for (const char* n : {"pred_tiles.tif", "pred_strips.tif", "rgb16_tiles.tif", "rgb16_strips.tif", "one_strip.tif",
                          "one_strip_planes.tif", "big_tiles.tif", "g4_strips.tif", "g3_tiles.tif",
                          "rgba_planes_tiles.tif", "gray_alpha_planes.tif", "cmyk_planes_tiles.tif", "lab_planes.tif"})
        names.push_back(n);
    fs::copy(originals, run);

    TRun r(Border(clBlack));
    const TRunSummary s = r.Go(run);
    EXPECT_EQ(s.processed, int(names.size()));
    EXPECT_EQ(s.skipped + s.failed, 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto in = ReadTiffPages(originals / name), out = ReadTiffPages(run / name);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_TRUE(in[0].decoded);
        ASSERT_TRUE(out[0].decoded);
        EXPECT_EQ(out[0].compression, in[0].compression);
        EXPECT_EQ(out[0].photometric, in[0].photometric);
        EXPECT_EQ(out[0].bits, in[0].bits);
        EXPECT_EQ(out[0].samples, in[0].samples);
        if (in[0].predictor == 2) {
            EXPECT_EQ(out[0].predictor, 2);
        }
        ExpectSameBlocks(in[0], out[0], name);
        ExpectSamePicture(in[0], out[0], name);
        // libtiff shows no Lab in separate planes; its samples are judged above.
        if (!in[0].rgba.empty()) ExpectBlackBorder(out[0], name);
    }
}

// Pillow, a second reader, decodes every page of the common layouts we
// wrote: gives "width x height" per page.
std::string PillowSizes(const fs::path& file) {
    return RunCommand("/usr/bin/python3 -c \"from PIL import Image, ImageSequence\n"
                      "im = Image.open('" + file.string() + "')\n"
                      "for page in ImageSequence.Iterator(im):\n"
                      "    page.load(); print('%d x %d' % page.size)\" 2>&1");
}

TEST(TiffWholeRun, PillowReadsEveryPageWeWrote) {
    TempDir dir;
    for (const auto& c : kLayouts) MakeFixture(dir.path(), c.make);
    std::map<std::string, std::string> before;
    for (const auto& c : kLayouts) before[c.name] = PillowSizes(dir.path() / c.name);
    TRun r(Border(clBlack));
    ASSERT_EQ(r.Go(dir.path()).processed, int(std::size(kLayouts)));
    for (const char* name : {"g4.tif", "g3fill2.tif", "gray_lzw.tif", "gray_be.tif", "rgb_lzw.tif", "rgb_deflate.tif",
                             "rgb_tiled.tif", "cmyk.tif", "palette4.tif", "multi.tif"}) {
        std::string want;
        std::istringstream lines(before[name]);
        for (std::string line; std::getline(lines, line);) {
            int w = 0, h = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d x %d", &w, &h), 2) << name << ": " << line;
            want += std::to_string(w + kLeft + kRight) + " x " + std::to_string(h + kTop + kBottom) + "\n";
        }
        EXPECT_EQ(PillowSizes(dir.path() / name), want) << name;
    }
}

// What a coloured border does to pages that cannot show it as they are.
TEST(TiffWholeRun, AColouredBorderWidensGrayAndTurnsBlackOnBilevelPages) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    MakeFixture(originals, kLayouts[0].make);  // g4.tif
    MakeFixture(originals, kLayouts[2].make);  // gray_lzw.tif
    MakeFixture(originals, kLayouts[7].make);  // gray16.tif
    fs::copy(originals, run);

    TRun r(Border(0x0000FF));  // red
    EXPECT_EQ(r.Go(run).processed, 3);
    EXPECT_THAT(r.host.messages, ::testing::Contains(std::string(TRunTexts::bilevelBorder)));

    // Bilevel: red is darker than half, so the border is black; still G4.
    const auto g4 = ReadTiffPages(run / "g4.tif");
    ASSERT_EQ(g4.size(), 1u);
    EXPECT_EQ(g4[0].compression, 4);
    ExpectBlackBorder(g4[0], "g4");

    // Gray 8: the picture's levels and red fit a palette; every level stays.
    const auto gin = ReadTiffPages(originals / "gray_lzw.tif"), gout = ReadTiffPages(run / "gray_lzw.tif");
    ASSERT_EQ(gout.size(), 1u);
    EXPECT_EQ(gout[0].photometric, 3);
    EXPECT_EQ(gout[0].compression, 5);
    for (uint32_t y = 0; y < gin[0].height; ++y)
        for (uint32_t x = 0; x < gin[0].width; ++x)
            ASSERT_EQ(gin[0].rgba[size_t(y) * gin[0].width + x],
                      gout[0].rgba[size_t(y + kTop) * gout[0].width + x + kLeft]);
    EXPECT_EQ(gout[0].R(0, 0), 255);
    EXPECT_EQ(gout[0].G(0, 0), 0);

    // Gray 16: widened to 16-bit RGB, every level kept in all three samples.
    const auto hin = ReadTiffPages(originals / "gray16.tif"), hout = ReadTiffPages(run / "gray16.tif");
    ASSERT_EQ(hout.size(), 1u);
    EXPECT_EQ(hout[0].photometric, 2);
    EXPECT_EQ(hout[0].bits, 16);
    EXPECT_EQ(hout[0].samples, 3);
    for (uint32_t y = 0; y < hin[0].height; ++y)
        for (uint32_t x = 0; x < hin[0].width; ++x)
            for (int s = 0; s < 3; ++s) ASSERT_EQ(hout[0].Sample(x + kLeft, y + kTop, s), hin[0].Sample(x, y, 0));
    EXPECT_EQ(hout[0].Sample(0, 0, 0), 65535u);
    EXPECT_EQ(hout[0].Sample(0, 0, 1), 0u);
}

// Files the run cannot write back whole and exact are left byte for byte
// and reported; pages no pixel format holds come back in their own samples.
TEST(TiffWholeRun, DamagedAndUnsupportedFilesAreLeftByteForByte) {
    TempDir dir;
    const fs::path run = dir.path();
    MakeFixture(run, "convert rose: -colorspace CMYK -depth 16 cmyk16.tif");
    MakeFixture(run, "convert -size 64x48 gradient:black-white -colorspace Gray -depth 16 -define quantum:format=signed "
              "-compress Zip signed16.tif");
    MakeFixture(run, std::string(kLayouts[12].make) + " && cp multi.tif reduced.tif && tiffset -d 1 -s 254 1 reduced.tif");
    MakeFixture(run, "convert rose: -compress LZW cut.tif && " + SpoilStrip("cut.tif", 0));
    // A three-page file whose last page is damaged: nothing of it is written.
    MakeFixture(run, "cp multi.tif lastcut.tif && " + SpoilStrip("lastcut.tif", 2));
    // Valid files in a compression or sample format the reader does not take:
    // not supported, which is the truth, rather than a failed load.
    MakeFixture(run, "convert rose: -compress None next.tif && tiffset -s 259 32766 next.tif");
    MakeFixture(run, "/usr/bin/python3 -c \"from PIL import Image; Image.new('F', (32, 24), 0.5).save('float32.tif')\"");
    std::vector<std::pair<std::string, std::string>> before;
    for (const char* n : {"reduced.tif", "cut.tif", "lastcut.tif", "next.tif"})
        before.emplace_back(n, ReadFileBytes(run / n));
    TempDir kept;  // outside the run's folder
    const fs::path originals = kept.path();
    const char* ownSamples[] = {"cmyk16.tif", "signed16.tif", "float32.tif"};
    for (const char* n : ownSamples) fs::copy(run / n, originals / n);
    fs::rename(run / "multi.tif", dir.path() / "multi.keep");

    TRun r(Border(clBlack));
    const TRunSummary s = r.Go(run);
    EXPECT_EQ(s.processed, 3);
    EXPECT_EQ(s.skipped, 4);
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFileBytes(run / name), bytes) << name;
    // 16-bit CMYK, signed and floating-point samples: bordered, every sample
    // inside as it was.
    for (const char* n : ownSamples) {
        SCOPED_TRACE(n);
        const auto in = ReadTiffPages(originals / n), out = ReadTiffPages(run / n);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_TRUE(out[0].decoded);
        ASSERT_EQ(out[0].width, in[0].width + kLeft + kRight);
        ASSERT_EQ(out[0].height, in[0].height + kTop + kBottom);
        EXPECT_EQ(out[0].sampleFormat, in[0].sampleFormat);
        EXPECT_EQ(out[0].compression, in[0].compression);
        ASSERT_EQ(out[0].samples, in[0].samples);
        for (uint32_t y = 0; y < in[0].height; ++y)
            for (uint32_t x = 0; x < in[0].width; ++x)
                for (int c = 0; c < in[0].samples; ++c)
                    ASSERT_EQ(out[0].Raw(x + kLeft, y + kTop, c), in[0].Raw(x, y, c)) << x << "," << y;
    }
    std::vector<std::string> skipped;
    for (const auto& [path, why] : r.host.skipped)
        skipped.push_back(fs::path(path).filename().string() + (why == TLoadOutcome::damaged ? " damaged" : why == TLoadOutcome::unsupported ? " unsupported" : " failed"));
    EXPECT_THAT(skipped, ::testing::UnorderedElementsAre("reduced.tif unsupported", "cut.tif damaged",
                                                         "lastcut.tif damaged", "next.tif unsupported"));
}

}  // namespace

namespace {

std::string Tiepoint(const fs::path& file) {
    return RunCommand("/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + file.string() +
                      "').tag_v2[33922])\"");
}

}  // namespace

TEST(TiffWholeRun, DescriptiveTagsExifAndGeoKeysSurviveAndTheMapStaysInPlace) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    {
        std::ofstream(dir.path() / "geo.py") << kGeoTiffScript;
    }
    MakeFixture(originals, "/usr/bin/python3 " + Quote(dir.path() / "geo.py") + " RGB 40 30 tiff_lzw geo.tif && exiftool -q -overwrite_original "
                    "-Artist=Ann -Make=Acme -Model='Scan 1' -Software='Scan Suite 2' -Copyright='(c) Archive' "
                    "-ModifyDate='2024:05:06 07:08:09' -ImageDescription='Map sheet 4' -HostComputer=Box geo.tif");
    MakeFixture(originals, "convert rose: -compress LZW exif.tif && exiftool -q -overwrite_original -Artist=Bo "
                    "-LensModel='Lens 50' -SerialNumber=SN123 -OffsetTime=+02:00 -DateTimeOriginal='2020:01:02 03:04:05' "
                    "-GPSLatitude=48.5 -GPSLatitudeRef=N -IPTC:Keywords=archive -IPTC:By-line=Ann "
                    "-XMP-dc:Title=Letter exif.tif");
    fs::copy(originals, run);
    TRun r(Border(clWhite));
    EXPECT_EQ(r.Go(run).processed, 2);
    // Nothing lost or changed but the tiepoint, which moves with the picture.
    EXPECT_THAT(MetaDiff(originals / "exif.tif", run / "exif.tif"), ::testing::IsEmpty());
    EXPECT_THAT(MetaDiff(originals / "geo.tif", run / "geo.tif"),
                ::testing::ElementsAre(::testing::StartsWith("changed  IFD0:ModelTiePoint:")));
    // The tiepoint's raster position moves by the left and top widths.
    EXPECT_EQ(Tiepoint(originals / "geo.tif"), "(0.0, 0.0, 0.0, 500000.0, 4000000.0, 0.0)\n");
    char shifted[96];
    std::snprintf(shifted, sizeof shifted, "(%d.0, %d.0, 0.0, 500000.0, 4000000.0, 0.0)\n", kLeft, kTop);
    EXPECT_EQ(Tiepoint(run / "geo.tif"), shifted);
}

// Every TIFF of the test data through one run: the real files of other
// software come back bordered, page for page and exact inside (JPEG pages,
// being re-encoded, close), or, when they cannot be read whole, untouched.
TEST(TiffWholeRun, EveryTestDataTiffIsBorderedExactlyOrLeftUntouched) {
    const std::set<std::string> untouched = {"crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif",
                                             "crash-1152ec2d1a1a71395b6f2ce6721c38924d025bf3.tif",
                                             "libtiff_segfault.tif", "logluv-3c-16b.tif", "seek_too_large.tif"};
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    for (const auto& entry : fs::recursive_directory_iterator(TestDataDir())) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".tif" && ext != ".tiff") continue;
        // The run takes .TIF names only.
        fs::copy_file(entry.path(), originals / (entry.path().stem().string() + ".tif"));
    }
    fs::copy(originals, run);
    TRun r(Border(clBlack));
    const TRunSummary s = r.Go(run);
    EXPECT_EQ(s.skipped + s.failed, int(untouched.size()));
    int bordered = 0;
    for (const auto& entry : fs::directory_iterator(originals)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        if (untouched.count(name)) {
            EXPECT_EQ(ReadFileBytes(run / name), ReadFileBytes(entry.path()));
            continue;
        }
        ++bordered;
        const auto in = ReadTiffPages(entry.path()), out = ReadTiffPages(run / name);
        ASSERT_EQ(out.size(), in.size());
        for (size_t p = 0; p < in.size(); ++p) {
            const std::string what = name + " page " + std::to_string(p);
            EXPECT_EQ(out[p].compression, in[p].compression) << what;
            EXPECT_EQ(out[p].photometric, in[p].photometric) << what;
            if (in[p].compression == 6 || in[p].compression == 7) {
                // Re-encoded: the picture stays close, the border is black.
                ASSERT_EQ(out[p].width, in[p].width + kLeft + kRight);
                double diff = 0;
                for (uint32_t y = 0; y < in[p].height; ++y)
                    for (uint32_t x = 0; x < in[p].width; ++x)
                        diff += std::abs(in[p].G(x, y) - out[p].G(x + kLeft, y + kTop));
                EXPECT_LT(diff / (double(in[p].width) * in[p].height), 6.0) << what;
                continue;
            }
            ExpectSameBlocks(in[p], out[p], what);
            ExpectSamePicture(in[p], out[p], what);
            ExpectBlackBorder(out[p], what);
        }
    }
    EXPECT_GE(bordered, 12);
}
