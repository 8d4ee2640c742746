// Pages whose samples no pixel format holds (signed, floating-point, 12, 24,
// 32 and 64-bit samples, 16-bit CMYK and Lab, several extra samples) come
// back bordered in their own samples. The fixtures are written by libtiff
// from random samples, one page each, and libtiff judges what the run wrote:
// every sample inside the border bit for bit, the border in the colour's
// value for the page's samples, the layout tags as they were.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/TiffBytePatch.h"
#include "tests/tiffrun/TiffPages.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

constexpr TColor kRed = 0x0000FF;  // TColor is 0x00BBGGRR

constexpr int kWidth = 37, kHeight = 19, kEdge = 3;
constexpr uint16_t U = SAMPLEFORMAT_UINT, S = SAMPLEFORMAT_INT, F = SAMPLEFORMAT_IEEEFP;
constexpr uint16_t kWhiteIsZero = PHOTOMETRIC_MINISWHITE;
constexpr uint16_t kGray = PHOTOMETRIC_MINISBLACK, kRGB = PHOTOMETRIC_RGB, kCMYK = PHOTOMETRIC_SEPARATED,
                   kLab = PHOTOMETRIC_CIELAB;
constexpr uint16_t kNone = COMPRESSION_NONE, kLZW = COMPRESSION_LZW, kZip = COMPRESSION_ADOBE_DEFLATE,
                   kPackBits = COMPRESSION_PACKBITS, kLzma = COMPRESSION_LZMA, kZstd = COMPRESSION_ZSTD,
                   kLerc = COMPRESSION_LERC;

struct TFrameCase {
    const char* name;
    uint16_t format;
    int bits;
    uint16_t photometric;
    std::vector<uint16_t> extras;
    bool separate;
    uint16_t predictor;
    uint16_t compression;
    bool tiled = false;
    bool bigEndian = false;
    bool sampleRange = false;  // SMinSampleValue -1, SMaxSampleValue 3
    uint16_t orientation = ORIENTATION_TOPLEFT;
};

int ColourSamples(uint16_t photometric) {
    return photometric == kGray || photometric == kWhiteIsZero ? 1 : photometric == kCMYK ? 4 : 3;
}

// Every pair of sample format, bits, photometric, extra samples, planes,
// predictor and compression that TIFF allows appears at least once.
const std::vector<TFrameCase>& Cases() {
    static const std::vector<TFrameCase> cases = {
        {"u8_gray_2x.tif", U, 8, kGray, {0, 0}, false, 1, kNone},
        {"u8_lab_x_planes.tif", U, 8, kLab, {0}, true, 1, kLZW},
        {"u12_rgb_lzw.tif", U, 12, kRGB, {}, false, 1, kLZW},
        {"u12_rgb_planes.tif", U, 12, kRGB, {}, true, 1, kZip, false, true},
        {"u12_cmyk_alpha_tiles.tif", U, 12, kCMYK, {2}, false, 1, kPackBits, true},
        {"u16_cmyk_planes_p2.tif", U, 16, kCMYK, {}, true, 2, kZip},
        {"u16_cmyk_be.tif", U, 16, kCMYK, {}, false, 2, kLZW, false, true},
        {"u16_lab_alpha_p2.tif", U, 16, kLab, {2}, false, 2, kLZW},
        {"u16_lab_planes.tif", U, 16, kLab, {}, true, 1, kPackBits, true},
        {"u16_rgb_2x_tiles.tif", U, 16, kRGB, {1, 0}, false, 2, kZip, true},
        {"u24_gray_alpha_planes.tif", U, 24, kGray, {2}, true, 1, kPackBits},
        {"u24_rgb_be.tif", U, 24, kRGB, {}, false, 1, kNone, false, true},
        {"u32_rgb_alpha_tiles_p2.tif", U, 32, kRGB, {1}, false, 2, kZip, true},
        {"u32_cmyk_x_planes_be.tif", U, 32, kCMYK, {2}, true, 1, kPackBits, false, true},
        {"u64_cmyk_x_p2.tif", U, 64, kCMYK, {0}, false, 2, kLZW},
        {"u64_gray_planes.tif", U, 64, kGray, {2, 0}, true, 1, kNone},
        {"s8_rgb_planes_p2.tif", S, 8, kRGB, {}, true, 2, kLZW},
        {"s8_cmyk_alpha.tif", S, 8, kCMYK, {1}, false, 1, kPackBits},
        {"s12_cmyk_alpha.tif", S, 12, kCMYK, {2}, false, 1, kZip},
        {"s12_gray_planes_2x.tif", S, 12, kGray, {2, 0}, true, 1, kLZW, true},
        {"s16_gray_be_p2.tif", S, 16, kGray, {}, false, 2, kZip, false, true},
        {"s16_rgb_2x_planes_tiles.tif", S, 16, kRGB, {2, 0}, true, 1, kNone, true},
        {"s24_rgb_lzw_be.tif", S, 24, kRGB, {}, false, 1, kLZW, false, true},
        {"s32_gray_alpha_planes_p2.tif", S, 32, kGray, {1}, true, 2, kLZW},
        {"s64_gray_packbits.tif", S, 64, kGray, {}, false, 1, kPackBits},
        {"s64_rgb_x_p2.tif", S, 64, kRGB, {0}, false, 2, kZip, true},
        {"f16_gray_p3.tif", F, 16, kGray, {}, false, 3, kZip},
        {"u12_white_is_zero.tif", U, 12, kWhiteIsZero, {}, false, 1, kLZW},
        {"f32_white_is_zero_alpha_p3.tif", F, 32, kWhiteIsZero, {2}, false, 3, kZip},
        {"f16_cmyk_planes.tif", F, 16, kCMYK, {}, true, 1, kNone, true},
        {"f24_rgb_alpha_p3.tif", F, 24, kRGB, {2}, false, 3, kLZW},
        {"f24_gray_planes_be.tif", F, 24, kGray, {0}, true, 1, kPackBits, false, true},
        {"f32_cmyk_planes_tiles_p3.tif", F, 32, kCMYK, {}, true, 3, kZip, true},
        {"f32_gray_2x_be.tif", F, 32, kGray, {2, 0}, false, 1, kPackBits, false, true},
        {"f32_rgb_range.tif", F, 32, kRGB, {}, false, 2, kLZW, false, false, true},
        {"f64_rgb_planes_p2.tif", F, 64, kRGB, {}, true, 2, kZip},
        {"f64_gray_alpha_p3_be.tif", F, 64, kGray, {1}, false, 3, kLZW, false, true},
        {"f64_cmyk_x_range.tif", F, 64, kCMYK, {0}, false, 1, kNone, true, false, true},
        // The newer compressions carry such pages too: masters and maps come in them.
        {"u16_cmyk_zstd_p2.tif", U, 16, kCMYK, {}, false, 2, kZstd},
        {"s16_rgb_alpha_lzma_tiles.tif", S, 16, kRGB, {2}, false, 1, kLzma, true},
        {"f64_gray_zstd_p3_be.tif", F, 64, kGray, {}, false, 3, kZstd, false, true},
        {"f32_gray_lerc.tif", F, 32, kGray, {}, false, 1, kLerc},
        {"f64_rgb_lerc_planes.tif", F, 64, kRGB, {}, true, 1, kLerc},
        {"s32_cmyk_lerc_tiles.tif", S, 32, kCMYK, {}, false, 1, kLerc, true},
    };
    return cases;
}

// A page of random samples (floating-point bit patterns included), strips of
// five rows or tiles of 16.
void WritePage(TIFF* t, const TFrameCase& c, unsigned seed) {
    const int spp = ColourSamples(c.photometric) + int(c.extras.size());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(c.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    if (c.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
    if (!c.extras.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(c.extras.size()), c.extras.data());
    if (c.orientation != ORIENTATION_TOPLEFT) TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
    if (c.sampleRange) {
        TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, -1.0);
        TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, 3.0);
    }
    if (c.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(16));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(16));
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(5));
    }
    std::mt19937 random(seed);
    const tmsize_t size = c.tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    const uint32_t blocks = c.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::vector<uint8_t> block(size_t(size), 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint8_t& byte : block) byte = uint8_t(random());
        const tmsize_t stripBytes = c.tiled ? size : TIFFVStripSize(t, std::min<uint32_t>(5, kHeight - (b * 5) % 20));
        const tmsize_t n = c.tiled ? TIFFWriteEncodedTile(t, b, block.data(), size)
                                   : TIFFWriteEncodedStrip(t, b, block.data(), stripBytes);
        ASSERT_GE(n, 0) << c.name << " block " << b;
    }
}

// The pages in one file, in the first page's byte order.
void WriteFixture(const fs::path& path, const std::vector<TFrameCase>& pages, unsigned seed) {
    TIFF* t = TIFFOpen(path.c_str(), pages[0].bigEndian ? "wb" : "wl");
    ASSERT_NE(t, nullptr) << path;
    for (const TFrameCase& c : pages) {
        WritePage(t, c, seed++);
        ASSERT_TRUE(TIFFWriteDirectory(t)) << c.name;
    }
    TIFFClose(t);
}

void WriteFixture(const fs::path& path, const TFrameCase& c, unsigned seed) { WriteFixture(path, std::vector{c}, seed); }

uint64_t Mask(int bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// An 8-bit level in a sample of the page: unsigned scaled to the depth,
// signed the same less half the range, floating point as level / 255 of
// 0..1 (or of the page's sample range).
uint64_t LevelIn(const TFrameCase& c, int level) {
    if (c.format == F) {
        const double lo = c.sampleRange ? -1.0 : 0.0, hi = c.sampleRange ? 3.0 : 1.0;
        const double v = lo + (hi - lo) * level / 255.0;
        uint64_t bits = 0;
        // Only 0, 1, -1 and 3 are asked for: exact in every size.
        if (c.bits == 64) std::memcpy(&bits, &v, 8);
        if (c.bits == 32) {
            const float f = float(v);
            uint32_t b32;
            std::memcpy(&b32, &f, 4);
            bits = b32;
        }
        if (c.bits == 16 || c.bits == 24) {
            // Sign, 5 or 7 exponent bits (bias 15 or 63), the rest mantissa.
            const int exponentBits = c.bits == 16 ? 5 : 7, mantissa = c.bits - 1 - exponentBits;
            const double a = std::abs(v);
            int e = 0;
            if (a != 0) {
                e = int(std::floor(std::log2(a)));
                const uint64_t frac = uint64_t((a / std::ldexp(1.0, e) - 1.0) * double(uint64_t{1} << mantissa));
                bits = (uint64_t(e + (1 << (exponentBits - 1)) - 1) << mantissa) | frac;
            }
            if (v < 0) bits |= uint64_t{1} << (c.bits - 1);
        }
        return bits;
    }
    const unsigned __int128 max = Mask(c.bits);
    const uint64_t u = uint64_t((max * unsigned(level) * 2 + 255) / 510);
    if (c.format == S) return (u - (uint64_t{1} << (c.bits - 1))) & Mask(c.bits);
    return u;
}

// The border's samples for black, white and red.
std::vector<uint64_t> Expected(const TFrameCase& c, TColor colour, int spp) {
    std::vector<int> levels;
    const bool black = colour == clBlack, red = colour == kRed;
    switch (c.photometric) {
        case kGray: levels = {black ? 0 : 255}; break;
        case kWhiteIsZero: levels = {black ? 255 : 0}; break;
        case kRGB: levels = black ? std::vector<int>{0, 0, 0} : red ? std::vector<int>{255, 0, 0} : std::vector<int>{255, 255, 255}; break;
        case kCMYK: levels = {0, red ? 255 : 0, red ? 255 : 0, black ? 255 : 0}; break;
        default: levels = {black ? 0 : 255, 0, 0}; break;  // Lab: black only
    }
    if (red && (c.photometric == kGray || c.photometric == kWhiteIsZero)) levels = {255, 0, 0};
    std::vector<uint64_t> out;
    for (int level : levels) out.push_back(LevelIn(c, level));
    if (c.photometric == kLab) out[1] = out[2] = 0;  // a and b of black are 0
    for (size_t e = 0; out.size() < size_t(spp); ++e) {
        const bool alpha = c.extras[e] == EXTRASAMPLE_ASSOCALPHA || c.extras[e] == EXTRASAMPLE_UNASSALPHA;
        uint64_t opaque = LevelIn(c, 255);
        if (c.format == S) opaque = Mask(c.bits - 1);  // the largest positive value
        out.push_back(alpha ? opaque : 0);
    }
    return out;
}

// What the run did to one page, judged by libtiff.
void ExpectBordered(const TFrameCase& c, const TTiffPage& in, const TTiffPage& out, TColor colour) {
    const bool toRGB = (c.photometric == kGray || c.photometric == kWhiteIsZero) && colour == kRed;
    // WhiteIsZero levels turn the right way round in RGB (integer samples here).
    const uint64_t turned = c.photometric == kWhiteIsZero && toRGB ? Mask(c.bits) : 0;
    ASSERT_TRUE(out.decoded);
    ASSERT_EQ(out.width, in.width + 2 * kEdge);
    ASSERT_EQ(out.height, in.height + 2 * kEdge);
    EXPECT_EQ(out.bits, in.bits);
    EXPECT_EQ(out.sampleFormat, in.sampleFormat);
    EXPECT_EQ(out.photometric, toRGB ? int(kRGB) : in.photometric);
    ASSERT_EQ(out.samples, in.samples + (toRGB ? 2 : 0));
    EXPECT_EQ(out.extraValues, in.extraValues);
    EXPECT_EQ(out.compression, in.compression);
    EXPECT_EQ(out.predictor, in.predictor);
    EXPECT_EQ(out.planar, in.planar);
    EXPECT_EQ(out.tiled, in.tiled);
    EXPECT_EQ(out.rowsPerStrip, in.rowsPerStrip);
    EXPECT_EQ(out.tileWidth, in.tileWidth);
    EXPECT_EQ(out.tileLength, in.tileLength);
    // Sample s of the output that holds sample `from` of the input.
    const auto source = [&](int s) { return !toRGB ? s : s < 3 ? 0 : s - 2; };
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (int s = 0; s < out.samples; ++s)
                ASSERT_EQ(out.Raw(x + kEdge, y + kEdge, s), in.Raw(x, y, source(s)) ^ (s < 3 ? turned : 0))
                    << "sample " << s << " at " << x << "," << y;
    const std::vector<uint64_t> want = Expected(c, colour, out.samples);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            const bool inside = x >= kEdge && x < out.width - kEdge && y >= kEdge && y < out.height - kEdge;
            if (inside) continue;
            for (int s = 0; s < out.samples; ++s)
                ASSERT_EQ(out.Raw(x, y, s), want[size_t(s)]) << "border sample " << s << " at " << x << "," << y;
        }
}

void RunTable(TColor colour, const std::vector<TFrameCase>& cases) {
    TempDir dir;
    const fs::path originals = dir / "originals", run = dir / "run";
    fs::create_directories(originals);
    unsigned seed = 1;
    for (const TFrameCase& c : cases) WriteFixture(originals / c.name, c, seed++);
    fs::copy(originals, run);
    TRun r(TBorderSettings{kEdge, kEdge, kEdge, kEdge, true, colour});
    const TRunSummary summary = r.Go(run);
    EXPECT_EQ(summary.processed, int(cases.size()));
    for (const auto& [path, why] : r.host.skipped) ADD_FAILURE() << path << " skipped";
    for (const TFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = ReadTiffPages(originals / c.name), out = ReadTiffPages(run / c.name);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_TRUE(in[0].decoded);
        ASSERT_EQ(out.size(), 1u);
        ExpectBordered(c, in[0], out[0], colour);
    }
}

TEST(TiffSampleFrameRun, EveryLayoutComesBackBorderedInItsOwnSamples) { RunTable(clBlack, Cases()); }

TEST(TiffSampleFrameRun, WhiteBorderIsTheLargestLevelOfEachSampleKind) {
    std::vector<TFrameCase> cases;
    for (const TFrameCase& c : Cases())
        if (c.photometric != kLab) cases.push_back(c);
    RunTable(clWhite, cases);
}

// A coloured border on gray makes the page RGB of the same samples, its
// extra samples kept after the colour.
TEST(TiffSampleFrameRun, RedBorderOnGrayWithAlphaMakesItRgbWithAlpha) {
    RunTable(kRed, {
                        {"u16_gray_alpha.tif", U, 16, kGray, {2}, false, 2, kLZW},
                        {"u16_gray_alpha_planes.tif", U, 16, kGray, {1}, true, 1, kNone},
                        {"f32_gray_alpha_p3.tif", F, 32, kGray, {2}, false, 3, kZip},
                        {"s12_gray_2x.tif", S, 12, kGray, {2, 0}, false, 1, kPackBits, false, true},
                        {"u12_white_is_zero.tif", U, 12, kWhiteIsZero, {}, false, 1, kLZW},
                        {"s16_white_is_zero_alpha.tif", S, 16, kWhiteIsZero, {1}, true, 2, kZip},
                    });
}

// Pages in their own samples and pages a pixel format holds, in one file:
// each comes back in its own layout, in order.
TEST(TiffSampleFrameRun, MixedPagesComeBackEachInItsOwnLayout) {
    TempDir dir;
    const fs::path originals = dir / "originals", run = dir / "run";
    fs::create_directories(originals);
    const std::vector<TFrameCase> pages = {
        {"f32 gray", F, 32, kGray, {}, false, 3, kZip},
        {"u8 rgb", U, 8, kRGB, {}, false, 2, kLZW},
        {"s16 cmyk", S, 16, kCMYK, {}, true, 1, kPackBits, true},
        {"u8 gray", U, 8, kGray, {}, false, 1, kNone},
    };
    WriteFixture(originals / "mixed.tif", pages, 11);
    fs::copy(originals, run);
    TRun r(TBorderSettings{kEdge, kEdge, kEdge, kEdge, true, clBlack});
    EXPECT_EQ(r.Go(run).processed, 1);
    const auto in = ReadTiffPages(originals / "mixed.tif"), out = ReadTiffPages(run / "mixed.tif");
    ASSERT_EQ(in.size(), pages.size());
    ASSERT_EQ(out.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].name);
        ExpectBordered(pages[i], in[i], out[i], clBlack);
    }
}

// Where the picture landed in a bordered page: the offset at which every
// sample of the original page is found; -1, -1 when none.
std::pair<int, int> PictureAt(const TTiffPage& in, const TTiffPage& out) {
    for (int top = 0; top + in.height <= out.height; ++top)
        for (int left = 0; left + in.width <= out.width; ++left) {
            bool all = true;
            for (uint32_t y = 0; y < in.height && all; ++y)
                for (uint32_t x = 0; x < in.width && all; ++x)
                    for (int c = 0; c < in.samples && all; ++c) all = out.Raw(x + left, y + top, c) == in.Raw(x, y, c);
            if (all) return {left, top};
        }
    return {-1, -1};
}

// A page stored turned gets each width on the stored edge shown there, in
// its own samples as in a pixel format.
TEST(TiffSampleFrameRun, TurnedPageGetsTheWidthsOnItsShownEdges) {
    TempDir dir;
    const fs::path originals = dir / "originals", run = dir / "run";
    fs::create_directories(originals);
    for (uint16_t orientation : {ORIENTATION_RIGHTTOP, ORIENTATION_BOTRIGHT}) {
        const std::string o = std::to_string(orientation);
        TFrameCase held{"u8", U, 8, kGray, {}, false, 1, kNone};
        TFrameCase own{"f32", F, 32, kGray, {}, false, 3, kZip};
        held.orientation = own.orientation = orientation;
        WriteFixture(originals / ("u8_" + o + ".tif"), held, 5);
        WriteFixture(originals / ("f32_" + o + ".tif"), own, 6);
    }
    fs::copy(originals, run);
    TRun r(TBorderSettings{1, 2, 3, 4, false, clBlack});  // top, left, right, bottom
    EXPECT_EQ(r.Go(run).processed, 4);
    for (const char* o : {"6", "3"}) {
        SCOPED_TRACE(o);
        const std::string u8 = std::string("u8_") + o + ".tif", f32 = std::string("f32_") + o + ".tif";
        const auto heldIn = ReadTiffPages(originals / u8), heldOut = ReadTiffPages(run / u8);
        const auto ownIn = ReadTiffPages(originals / f32), ownOut = ReadTiffPages(run / f32);
        ASSERT_EQ(heldOut.size(), 1u);
        ASSERT_EQ(ownOut.size(), 1u);
        EXPECT_EQ(ownOut[0].width, heldOut[0].width);
        EXPECT_EQ(ownOut[0].height, heldOut[0].height);
        const auto at = PictureAt(heldIn[0], heldOut[0]);
        ASSERT_NE(at.first, -1);
        EXPECT_EQ(PictureAt(ownIn[0], ownOut[0]), at);
    }
}

// A page in its own samples counts against the image-size cap as it is held.
TEST(TiffSampleFrameRun, FrameAboveTheCapLeavesTheFileAlone) {
    TempDir dir;
    // 37 x 19 pixels of three 64-bit samples: 16872 bytes.
    WriteFixture(dir / "u64.tif", TFrameCase{"u64", U, 64, kRGB, {}, false, 1, kNone}, 3);
    const std::string before = ReadFileBytes(dir / "u64.tif");
    const std::string out = RunCommand(std::string(QUILLET_BINARY_DIR) +
                                       "/quillet-batch -j 1 --max-image-size 16K " + Quote(dir.path()) + " 2>&1");
    EXPECT_EQ(ReadFileBytes(dir / "u64.tif"), before) << out;
    EXPECT_NE(out.find("too large"), std::string::npos) << out;
}

// SMinSampleValue and SMaxSampleValue as libtiff reads them.
std::pair<double, double> SampleRange(const fs::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    double lo = 0, hi = 0;
    if (!t) return {lo, hi};
    TIFFGetField(t, TIFFTAG_SMINSAMPLEVALUE, &lo);
    TIFFGetField(t, TIFFTAG_SMAXSAMPLEVALUE, &hi);
    TIFFClose(t);
    return {lo, hi};
}

// The sample range of signed and floating-point pages takes in the border.
TEST(TiffSampleFrameRun, SampleRangeWidensToTheBorder) {
    TempDir dir;
    TFrameCase s16{"s16", S, 16, kGray, {}, false, 1, kNone, false, false, true};
    TFrameCase f64{"f64", F, 64, kGray, {}, false, 1, kNone, false, false, true};
    WriteFixture(dir / "s16.tif", s16, 1);
    WriteFixture(dir / "f64.tif", f64, 2);
    ASSERT_EQ(SampleRange(dir / "s16.tif"), std::make_pair(-1.0, 3.0));
    TRun r(TBorderSettings{kEdge, kEdge, kEdge, kEdge, true, clBlack});
    EXPECT_EQ(r.Go(dir.path()).processed, 2);
    // Black on signed 16-bit samples is -32768; on floating point, the range's own low end.
    EXPECT_EQ(SampleRange(dir / "s16.tif"), std::make_pair(-32768.0, 3.0));
    EXPECT_EQ(SampleRange(dir / "f64.tif"), std::make_pair(-1.0, 3.0));
}

// An uncompressed page whose header claims far more rows than the file
// holds is refused before its frame is allocated.
TEST(TiffSampleFrameRun, HeaderClaimingMoreThanTheFileHoldsIsTooLarge) {
    TempDir dir;
    {
        TIFF* t = TIFFOpen((dir / "claims.tif").c_str(), "wl");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(3000));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(1));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(64));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, F);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, kRGB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(3000));
        std::vector<uint8_t> row(3000 * 3 * 8, 0x3F);
        ASSERT_GE(TIFFWriteEncodedStrip(t, 0, row.data(), tmsize_t(row.size())), 0);
        TIFFClose(t);
    }
    // One row stored; the header then says 3000.
    std::string before = ReadFileBytes(dir / "claims.tif");
    const uint32_t ifd = Directories(before).at(0);
    const size_t length = EntryOf(before, ifd, TIFFTAG_IMAGELENGTH);
    ASSERT_NE(length, 0u);
    PutLE32(before, length + 8, 3000);
    WriteFileBytes(dir / "claims.tif", before);
    TRun r(TBorderSettings{kEdge, kEdge, kEdge, kEdge, true, clBlack});
    EXPECT_EQ(r.Go(dir.path()).processed, 0);
    ASSERT_EQ(r.host.skipped.size(), 1u);
    EXPECT_EQ(r.host.skipped[0].second, TLoadOutcome::tooLarge);
    EXPECT_EQ(ReadFileBytes(dir / "claims.tif"), before);
}

// A strip whose compressed data is damaged: the load stops there, and the
// file stays as it was, byte for byte.
TEST(TiffSampleFrameRun, DamagedStripLeavesTheFileAlone) {
    TempDir dir;
    const std::vector<TFrameCase> cases = {
        {"f32_damaged.tif", F, 32, kRGB, {}, false, 3, kZip},
        {"u16_cmyk_damaged.tif", U, 16, kCMYK, {2}, true, 2, kLZW},
    };
    for (const TFrameCase& c : cases) {
        WriteFixture(dir / c.name, c, 7);
        TIFF* t = TIFFOpen((dir / c.name).c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const uint64_t at = offsets[1], length = counts[1];
        TIFFClose(t);
        std::string bytes = ReadFileBytes(dir / c.name);
        // The second strip's data from its third byte on is garbage.
        for (uint64_t i = 2; i < length; ++i) bytes[size_t(at + i)] = char(0xFF - i * 37);
        WriteFileBytes(dir / c.name, bytes);
    }
    const std::string before0 = ReadFileBytes(dir / cases[0].name), before1 = ReadFileBytes(dir / cases[1].name);
    TRun r(TBorderSettings{kEdge, kEdge, kEdge, kEdge, true, clBlack});
    const TRunSummary summary = r.Go(dir.path());
    EXPECT_EQ(summary.processed, 0);
    EXPECT_EQ(ReadFileBytes(dir / cases[0].name), before0);
    EXPECT_EQ(ReadFileBytes(dir / cases[1].name), before1);
}

}  // namespace
}  // namespace quillet::test
