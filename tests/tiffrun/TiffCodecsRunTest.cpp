// Whole runs over pages in the newer compressions (LZMA, Zstandard, WebP,
// JBIG, LERC) as libtiff's tiffcp writes them, judged by libtiff: each page
// comes back bordered in its own compression, its samples inside the border
// as they were; damaged strips leave the file byte for byte; pages in the
// rare old compressions are skipped as not supported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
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

constexpr int kBorder = 2;  // BlackBorderRun's width

// Small sources, made once per fixture folder.
const char* const kSources =
    "convert rose: -depth 8 rgb.tif && "
    "convert rose: -colorspace Gray -depth 8 gray.tif && "
    "convert -size 64x48 gradient:black-white -colorspace Gray -depth 16 gray16.tif && "
    "convert rose: -alpha on -channel A -fx 'i/w' +channel -depth 8 rgba.tif && "
    "/usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
    "im = Image.new('1', (90, 40), 1); d = ImageDraw.Draw(im)\n"
    "d.rectangle((5, 5, 30, 30), fill=0); d.ellipse((50, 5, 80, 35), fill=0); im.save('bw.tif')\"";

// Edits a classic TIFF's first directory in place: `set TAG VALUE` stores a
// one-value SHORT or LONG; `cut` halves the last strip's or tile's byte
// count; `garble` overwrites the second half of the last block with 0xA5.
const char* const kIfdTool = R"PY(import struct, sys
f = open(sys.argv[1], 'r+b'); d = bytearray(f.read())
e = '<' if d[:2] == b'II' else '>'
ifd = struct.unpack_from(e + 'I', d, 4)[0]
n = struct.unpack_from(e + 'H', d, ifd)[0]
def entry(tag):
    for k in range(n):
        at = ifd + 2 + 12 * k
        t, typ, cnt = struct.unpack_from(e + 'HHI', d, at)
        if t == tag: return at, typ, cnt
def values(tag):
    at, typ, cnt = entry(tag); fmt = 'H' if typ == 3 else 'I'; size = 2 if typ == 3 else 4
    where = at + 8 if cnt * size <= 4 else struct.unpack_from(e + 'I', d, at + 8)[0]
    return [(where + size * i, fmt) for i in range(cnt)]
op = sys.argv[2]
if op == 'set':
    at, typ, cnt = entry(int(sys.argv[3]))
    struct.pack_into(e + ('H' if typ == 3 else 'I'), d, at + 8, int(sys.argv[4]))
else:
    offsets = values(273) if entry(273) else values(324)
    counts = values(279) if entry(279) else values(325)
    (oat, of), (cat, cf) = offsets[-1], counts[-1]
    o = struct.unpack_from(e + of, d, oat)[0]; c = struct.unpack_from(e + cf, d, cat)[0]
    if op == 'cut': struct.pack_into(e + cf, d, cat, c // 2)
    else: d[o + c // 2:o + c] = b'\xa5' * (c - c // 2)
f.seek(0); f.write(d)
)PY";

void WriteIfdTool(const fs::path& dir) { std::ofstream(dir / "ifd.py") << kIfdTool; }

struct TCodecCase {
    const char* name;
    const char* make;   // from the sources
    int compression;    // as libtiff names it
    int tolerance;      // largest sample difference inside the border: 0 lossless
    const char* webp;   // "VP8L" or "VP8 ": the coding the first block keeps; null for other codecs
};

const TCodecCase kCodecCases[] = {
    {"gray_lzma.tif", "tiffcp -c lzma -r 16 gray.tif gray_lzma.tif", COMPRESSION_LZMA, 0, nullptr},
    {"rgb_lzma_p2.tif", "tiffcp -c lzma:2 -r 16 rgb.tif rgb_lzma_p2.tif", COMPRESSION_LZMA, 0, nullptr},
    {"gray16_lzma_p2.tif", "tiffcp -c lzma:2 gray16.tif gray16_lzma_p2.tif", COMPRESSION_LZMA, 0, nullptr},
    {"rgba_lzma_tiled.tif", "tiffcp -c lzma -t -w 32 -l 32 rgba.tif rgba_lzma_tiled.tif", COMPRESSION_LZMA, 0, nullptr},
    {"gray_zstd.tif", "tiffcp -c zstd -r 16 gray.tif gray_zstd.tif", COMPRESSION_ZSTD, 0, nullptr},
    {"rgba_zstd_p2.tif", "tiffcp -c zstd:2 -r 16 rgba.tif rgba_zstd_p2.tif", COMPRESSION_ZSTD, 0, nullptr},
    {"gray16_zstd_be.tif", "tiffcp -B -c zstd:2 gray16.tif gray16_zstd_be.tif", COMPRESSION_ZSTD, 0, nullptr},
    {"rgb_zstd_tiled.tif", "tiffcp -c zstd -t -w 32 -l 32 rgb.tif rgb_zstd_tiled.tif", COMPRESSION_ZSTD, 0, nullptr},
    {"rgb_zstd_planes.tif", "tiffcp -c zstd -p separate rgb.tif rgb_zstd_planes.tif", COMPRESSION_ZSTD, 0, nullptr},
    {"rgb_webp_lossless.tif", "tiffcp -c webp:p100 -r 16 rgb.tif rgb_webp_lossless.tif", COMPRESSION_WEBP, 0, "VP8L"},
    {"rgba_webp_lossless.tif", "tiffcp -c webp:p100 -r 16 rgba.tif rgba_webp_lossless.tif", COMPRESSION_WEBP, 0, "VP8L"},
    {"rgb_webp_lossy.tif", "tiffcp -c webp -r 16 rgb.tif rgb_webp_lossy.tif", COMPRESSION_WEBP, 48, "VP8 "},
    {"rgb_webp_tiled.tif", "tiffcp -c webp:p100 -t -w 32 -l 32 rgb.tif rgb_webp_tiled.tif", COMPRESSION_WEBP, 0, "VP8L"},
    {"bw_jbig.tif", "tiffcp -c jbig bw.tif bw_jbig.tif", COMPRESSION_JBIG, 0, nullptr},
    {"gray_lerc.tif", "tiffcp -c lerc -r 16 gray.tif gray_lerc.tif", COMPRESSION_LERC, 0, nullptr},
    {"rgb_lerc_deflate.tif", "tiffcp -c lerc:s1 -r 16 rgb.tif rgb_lerc_deflate.tif", COMPRESSION_LERC, 0, nullptr},
    {"rgba_lerc_zstd.tif", "tiffcp -c lerc:s2 rgba.tif rgba_lerc_zstd.tif", COMPRESSION_LERC, 0, nullptr},
    {"gray16_lerc_be.tif", "tiffcp -B -c lerc gray16.tif gray16_lerc_be.tif", COMPRESSION_LERC, 0, nullptr},
    {"gray_lerc_tiled.tif", "tiffcp -c lerc:s2 -t -w 32 -l 32 gray.tif gray_lerc_tiled.tif", COMPRESSION_LERC, 0, nullptr},
    {"gray16_zstd_tiled.tif", "tiffcp -c zstd:2 -t -w 32 -l 32 gray16.tif gray16_zstd_tiled.tif", COMPRESSION_ZSTD, 0,
     nullptr},
    {"gray16_lerc_tiled.tif", "tiffcp -c lerc -t -w 32 -l 32 gray16.tif gray16_lerc_tiled.tif", COMPRESSION_LERC, 0,
     nullptr},
};

// The first four bytes of the first WebP chunk after the file header of
// the page's first block: "VP8L" for lossless data.
std::string FirstWebpChunk(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return "unreadable";
    std::vector<uint8_t> raw(64 * 1024);
    const tmsize_t n = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, 0, raw.data(), tmsize_t(raw.size()))
                                        : TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(tif);
    if (n < 16) return "short";
    // An extended header (VP8X, and ALPH with it) comes first when alpha is coded apart.
    size_t at = 12;
    while (at + 8 <= size_t(n) && (std::string(raw.begin() + at, raw.begin() + at + 4) == "VP8X" ||
                                   std::string(raw.begin() + at, raw.begin() + at + 4) == "ALPH"))
        at += 8 + ((raw[at + 4] | raw[at + 5] << 8 | raw[at + 6] << 16 | size_t(raw[at + 7]) << 24) + 1) / 2 * 2;
    return at + 4 <= size_t(n) ? std::string(raw.begin() + at, raw.begin() + at + 4) : "none";
}

// LercParameters as tiffdump prints them, empty when absent.
std::string LercParameters(const fs::path& path) {
    const std::string dump = RunCommand("tiffdump " + Quote(path) + " 2>&1 | grep '^50674 '");
    return dump;
}

TEST(TiffCodecsRun, EveryNewerCompressionComesBackBorderedInItself) {
    TempDir dir;
    MakeFixture(dir.path(), kSources);
    const fs::path run = dir / "run";
    fs::create_directory(run);
    std::vector<std::vector<TTiffPage>> before;
    std::vector<std::string> lercBefore;
    for (const TCodecCase& c : kCodecCases) {
        MakeFixture(dir.path(), std::string(c.make) + " && mv " + c.name + " run/");
        before.push_back(ReadTiffPages(run / c.name));
        lercBefore.push_back(LercParameters(run / c.name));
        ASSERT_EQ(before.back().size(), 1u) << c.name;
        ASSERT_TRUE(before.back()[0].decoded) << c.name;
        ASSERT_EQ(before.back()[0].compression, c.compression) << c.name;
    }
    const TBatchExit r = BlackBorderRun(run);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr("processed " + std::to_string(std::size(kCodecCases)) + ", skipped 0"));

    for (size_t i = 0; i < std::size(kCodecCases); ++i) {
        const TCodecCase& c = kCodecCases[i];
        SCOPED_TRACE(c.name);
        const TTiffPage& in = before[i][0];
        const std::vector<TTiffPage> pages = ReadTiffPages(run / c.name);
        ASSERT_EQ(pages.size(), 1u);
        const TTiffPage& out = pages[0];
        ASSERT_TRUE(out.decoded);
        EXPECT_EQ(out.compression, c.compression);
        EXPECT_EQ(out.width, in.width + 2 * kBorder);
        EXPECT_EQ(out.height, in.height + 2 * kBorder);
        EXPECT_EQ(out.bits, in.bits);
        EXPECT_EQ(out.samples, in.samples);
        EXPECT_EQ(out.photometric, in.photometric);
        EXPECT_EQ(out.predictor, in.predictor);
        EXPECT_EQ(out.tiled, in.tiled);
        EXPECT_EQ(LercParameters(run / c.name), lercBefore[i]);
        if (c.webp) {
            EXPECT_EQ(FirstWebpChunk(run / c.name), c.webp);
        }
        int worst = 0;
        for (uint32_t y = 0; y < in.height; ++y)
            for (uint32_t x = 0; x < in.width; ++x)
                for (int s = 0; s < in.samples; ++s)
                    worst = std::max(worst, std::abs(int(out.Sample(x + kBorder, y + kBorder, s)) - int(in.Sample(x, y, s))));
        EXPECT_LE(worst, c.tolerance);
        // Black all round in the samples as stored, opaque where the page has alpha.
        const uint32_t most = (1u << out.bits) - 1;
        const uint32_t black = out.photometric == PHOTOMETRIC_MINISWHITE ? most : 0;
        const int colours = out.samples - out.extraSamples;
        int borderFaults = 0;
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x) {
                const bool inside = x >= uint32_t(kBorder) && x < out.width - kBorder && y >= uint32_t(kBorder) &&
                                    y < out.height - kBorder;
                if (inside) continue;
                for (int s = 0; s < out.samples; ++s) {
                    const int v = int(out.Sample(x, y, s)), want = int(s < colours ? black : most);
                    if (std::abs(v - want) > c.tolerance) ++borderFaults;
                }
            }
        EXPECT_EQ(borderFaults, 0);
    }
}

// Files made in the fixture folder (each by `make` from the sources, then
// edited with ifd.py `edit`) and run over: every one is skipped with `why`,
// nothing is processed or fails, and each is left byte for byte.
struct TLeftAlone {
    std::string name, make, edit;
};

void ExpectAllLeftAlone(const std::vector<TLeftAlone>& files, const std::string& why) {
    TempDir dir;
    MakeFixture(dir.path(), kSources);
    WriteIfdTool(dir.path());
    const fs::path run = dir / "run";
    fs::create_directory(run);
    std::vector<std::string> bytes;
    for (const TLeftAlone& f : files) {
        MakeFixture(dir.path(), f.make + " && /usr/bin/python3 ifd.py " + f.name + " " + f.edit + " && mv " + f.name + " run/");
        bytes.push_back(ReadFileBytes(run / f.name));
    }
    const TBatchExit r = BlackBorderRun(run);
    EXPECT_THAT(r.out, ::testing::HasSubstr("processed 0, skipped " + std::to_string(files.size()) + ", failed 0"));
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(ReadFileBytes(run / files[i].name) == bytes[i]) << files[i].name;
        EXPECT_THAT(r.out, ::testing::HasSubstr("skipped (" + why + "): " + (run / files[i].name).string()))
            << files[i].name;
    }
}

// A strip or tile cut short or garbled in any of the codecs: the page is
// damaged and the file stays as it was.
TEST(TiffCodecsRun, DamagedBlocksLeaveTheFileByteForByte) {
    const struct {
        const char* codec;
        const char* tiffcp;  // options and source
    } kCodecs[] = {
        {"lzma", "-c lzma -r 16 rgb.tif"},
        {"zstd", "-c zstd -r 16 rgb.tif"},
        // Lossless: lossy (VP8) data has no check a garbled partition would fail.
        {"webp", "-c webp:p100 -r 16 rgb.tif"},
        {"jbig", "-c jbig bw.tif"},
        {"lerc", "-c lerc -r 16 rgb.tif"},
        {"lerc_deflate", "-c lerc:s1 -r 16 rgb.tif"},
        {"lerc_tiles", "-c lerc:s2 -t -w 32 -l 32 gray16.tif"},
    };
    std::vector<TLeftAlone> files;
    for (const auto& c : kCodecs)
        for (const char* edit : {"cut", "garble"}) {
            const std::string name = std::string(c.codec) + "_" + edit + ".tif";
            files.push_back({name, std::string("tiffcp ") + c.tiffcp + " " + name, edit});
        }
    ExpectAllLeftAlone(files, "damaged");
}

// The rare old compressions are not read: each file is skipped as not
// supported (never a failed load) and left byte for byte.
TEST(TiffCodecsRun, RareOldCompressionsAreSkippedAsNotSupported) {
    const struct {
        const char* name;
        int code;
    } kRare[] = {
        {"pixarlog.tif", COMPRESSION_PIXARLOG}, {"sgilog.tif", COMPRESSION_SGILOG},
        {"sgilog24.tif", COMPRESSION_SGILOG24}, {"next.tif", COMPRESSION_NEXT},
        {"thunderscan.tif", COMPRESSION_THUNDERSCAN}, {"rlew.tif", COMPRESSION_CCITTRLEW},
    };
    std::vector<TLeftAlone> files;
    for (const auto& c : kRare)
        files.push_back({c.name, std::string("tiffcp -c none gray.tif ") + c.name, "set 259 " + std::to_string(c.code)});
    ExpectAllLeftAlone(files, "not supported");
}

}  // namespace
