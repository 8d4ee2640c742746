// Whole runs over pages with extra samples (alpha and others): each comes
// back with every extra sample, stored as it was and with its ExtraSamples
// value, or is left byte for byte as not supported. libtiff and Pillow judge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tiffrun/RunFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/TiffPages.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

constexpr int kTop = 3, kLeft = 5, kRight = 2, kBottom = 4;

// Our own little writer for layouts no tool writes: one uncompressed strip of
// random samples, an optional colour map, ExtraSamples as given.
// Arguments: name photometric bits samples extra[,extra...]|- [palette]
constexpr const char* kRawWriter = R"(import random, struct, sys
name, photometric, bits, spp, extra = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
W, H = 23, 17
random.seed(name)
data = bytes(random.randrange(256) for _ in range(W * H * spp * bits // 8))
def sh(*v): return struct.pack('<%dH' % len(v), *v)
def lg(*v): return struct.pack('<%dI' % len(v), *v)
tags = {256: (4, lg(W)), 257: (4, lg(H)), 258: (3, sh(*[bits] * spp)), 259: (3, sh(1)), 262: (3, sh(photometric)),
        273: (4, None), 277: (3, sh(spp)), 278: (4, lg(H)), 279: (4, lg(len(data)))}
if extra != '-': tags[338] = (3, sh(*[int(e) for e in extra.split(',')]))
if photometric == 3:
    n = 1 << bits
    tags[320] = (3, sh(*([i * 257 for i in range(n)] + [(255 - i) * 257 for i in range(n)] + [(i * 7 % 256) * 257 for i in range(n)])))
out = bytearray(b'II*\0\0\0\0\0') + data
entries = []
for tag in sorted(tags):
    typ, value = tags[tag]
    if value is None: value = lg(8)
    count = len(value) // (2 if typ == 3 else 4)
    if len(value) > 4:
        if len(out) % 2: out += b'\0'
        at = len(out); out += value; value = lg(at)
    entries.append(struct.pack('<HHI', tag, typ, count) + value.ljust(4, b'\0'))
if len(out) % 2: out += b'\0'
out[4:8] = lg(len(out))
out += sh(len(entries)) + b''.join(entries) + lg(0)
open(name, 'wb').write(out)
)";

std::string Raw(const std::string& name, int photometric, int bits, int spp, const std::string& extra) {
    return "/usr/bin/python3 raw.py " + name + " " + std::to_string(photometric) + " " + std::to_string(bits) + " " +
           std::to_string(spp) + " " + extra;
}

// ImageMagick's rose with an alpha ramp, as `alpha` (associated,
// unassociated, unspecified) says, in the colour model of `model`.
std::string Magick(const std::string& name, const std::string& model, const std::string& alpha) {
    std::string c = "convert rose: " + model;
    if (!alpha.empty()) c += " -alpha set -channel A -fx 'i/70' +channel -define tiff:alpha=" + alpha;
    return c + " " + name;
}

struct AlphaCase {
    std::string name, make;
    bool supported;
    // The page has a sample past its colours that ExtraSamples does not
    // declare: it goes back declared unspecified (0), as libtiff took it.
    bool undeclared = false;
};

// {gray 8, palette 8, RGB 8 and 16, CMYK 8} x {no extra sample, associated,
// unassociated, unspecified}, and two extra samples.
std::vector<AlphaCase> AlphaCases() {
    std::vector<AlphaCase> cases;
    const struct {
        const char* suffix;
        const char* magick;  // -define tiff:alpha=
        const char* raw;     // ExtraSamples for our writer
    } kinds[] = {{"none", "", "-"}, {"assoc", "associated", "1"}, {"unassoc", "unassociated", "2"},
                 {"unspec", "unspecified", "0"}};
    for (const auto& k : kinds) {
        const bool extra = std::string(k.raw) != "-";
        const std::string s = k.suffix;
        cases.push_back(
            {"gray_" + s + ".tif", Magick("gray_" + s + ".tif", "-colorspace Gray -depth 8", k.magick), true});
        cases.push_back({"palette_" + s + ".tif", Raw("palette_" + s + ".tif", 3, 8, extra ? 2 : 1, k.raw), true});
        cases.push_back({"rgb_" + s + ".tif", Magick("rgb_" + s + ".tif", "-depth 8 -compress LZW", k.magick), true});
        // 16-bit samples with alpha have no bitmap to go to: kept in their own samples.
        cases.push_back({"rgb16_" + s + ".tif", Magick("rgb16_" + s + ".tif", "-depth 16", k.magick), true});
        cases.push_back({"cmyk_" + s + ".tif", Magick("cmyk_" + s + ".tif", "-colorspace CMYK", k.magick), true});
    }
    cases.push_back({"palette_untagged.tif", Raw("palette_untagged.tif", 3, 8, 2, "-"), true, true});
    // A second extra sample has no bitmap to go to: kept in the page's own samples.
    cases.push_back({"rgb_two.tif", Raw("rgb_two.tif", 2, 8, 5, "2,0"), true});
    cases.push_back({"gray_two.tif", Raw("gray_two.tif", 1, 8, 3, "1,0"), true});
    return cases;
}

// Inside the border every stored sample is the original's; a palette index
// may move with the palette, so there its colour counts.
void ExpectSameSamples(const TTiffPage& in, const TTiffPage& out, const std::string& what) {
    ASSERT_EQ(out.width, in.width + kLeft + kRight) << what;
    ASSERT_EQ(out.height, in.height + kTop + kBottom) << what;
    const size_t n = size_t(1) << in.bits;
    const auto colour = [n](const TTiffPage& p, uint32_t index) {
        return std::vector<uint16_t>{p.colorMap[index], p.colorMap[n + index], p.colorMap[2 * n + index]};
    };
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (int s = 0; s < in.samples; ++s) {
                const uint32_t a = in.Sample(x, y, s), b = out.Sample(x + kLeft, y + kTop, s);
                if (in.photometric == 3 && s == 0)
                    ASSERT_EQ(colour(in, a), colour(out, b)) << what << " colour at " << x << "," << y;
                else
                    ASSERT_EQ(a, b) << what << " sample " << s << " at " << x << "," << y;
            }
}

// The border is opaque: its alpha sample is the largest value. A page kept
// in its own samples (16 bits, or a second extra sample) has its
// unspecified extra sample 0 there.
void ExpectOpaqueBorder(const TTiffPage& out, const std::string& what) {
    const int s = out.samples - 1;
    const bool ownSamples = out.bits != 8 || out.extraValues.size() > 1;
    const uint32_t want = ownSamples && out.extraValues.back() == 0 ? 0 : (1u << out.bits) - 1;
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            const bool inside = x >= uint32_t(kLeft) && x < out.width - kRight && y >= uint32_t(kTop) &&
                                y < out.height - kBottom;
            if (inside) continue;
            ASSERT_EQ(out.Sample(x, y, s), want) << what << " at " << x << "," << y;
        }
}

// The picture as Pillow shows it in RGBA (premultiplied colours divided out),
// cut by the given widths: a digest, or "unreadable".
std::string PillowPicture(const fs::path& file, int top, int left, int right, int bottom) {
    char box[96];
    std::snprintf(box, sizeof box, "(%d, %d, im.size[0] - %d, im.size[1] - %d)", left, top, right, bottom);
    return RunCommand("/usr/bin/python3 -c \"import hashlib\nfrom PIL import Image\ntry:\n"
                      "    im = Image.open('" + file.string() + "'); im.load()\n"
                      "    print(im.mode, hashlib.md5(im.convert('RGBA').crop(" + box + ").tobytes()).hexdigest())\n"
                      "except Exception: print('unreadable')\"");
}

TEST(TiffAlphaRun, EveryExtraSampleComesBackAsStoredOrTheFileIsLeftAlone) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    {
        std::ofstream(originals / "raw.py") << kRawWriter;
    }
    const std::vector<AlphaCase> cases = AlphaCases();
    for (const AlphaCase& c : cases) MakeFixture(originals, c.make);
    fs::remove(originals / "raw.py");
    fs::copy(originals, run);

    TRun r(TBorderSettings{kTop, kLeft, kRight, kBottom, false, clBlack});
    const TRunSummary summary = r.Go(run);
    std::vector<std::string> refused, wantRefused;
    for (const auto& [path, why] : r.host.skipped)
        refused.push_back(fs::path(path).filename().string() +
                          (why == TLoadOutcome::unsupported ? "" : " (not as unsupported)"));
    int supported = 0;
    for (const AlphaCase& c : cases) {
        if (!c.supported) wantRefused.push_back(c.name);
        supported += c.supported;
    }
    EXPECT_THAT(refused, ::testing::UnorderedElementsAreArray(wantRefused));
    EXPECT_EQ(summary.processed, supported);

    const auto check = [&](const AlphaCase& c) {
        SCOPED_TRACE(c.name);
        if (!c.supported) {
            EXPECT_EQ(ReadFileBytes(run / c.name), ReadFileBytes(originals / c.name));
            return;
        }
        const auto in = ReadTiffPages(originals / c.name), out = ReadTiffPages(run / c.name);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_TRUE(out[0].decoded);
        EXPECT_EQ(out[0].photometric, in[0].photometric);
        EXPECT_EQ(out[0].bits, in[0].bits);
        ASSERT_EQ(out[0].samples, in[0].samples);
        EXPECT_EQ(out[0].extraValues, c.undeclared ? std::vector<uint16_t>{0} : in[0].extraValues);
        ExpectSameSamples(in[0], out[0], c.name);
        if (!out[0].extraValues.empty()) ExpectOpaqueBorder(out[0], c.name);
        EXPECT_EQ(PillowPicture(run / c.name, kTop, kLeft, kRight, kBottom),
                  PillowPicture(originals / c.name, 0, 0, 0, 0));
    };
    for (const AlphaCase& c : cases) check(c);
}

}  // namespace
