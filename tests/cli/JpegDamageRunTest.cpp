// Whole quillet-batch runs and --inspect over damaged JPEG files and headers
// that claim huge images: each is left byte for byte and reported, at the
// cost of its header; djpeg judges that the damage is real.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;
using ::testing::HasSubstr;

namespace {

const std::string kProgram = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Where the entropy-coded data of the first scan starts: after its SOS header.
size_t FirstScanData(const std::string& jpeg) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF) {
        const uint8_t code = uint8_t(jpeg[i + 1]);
        const size_t length = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
        if (code == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return std::string::npos;
}

// djpeg's pixels of a file, with its warnings on standard error dropped.
std::string DjpegPixels(const fs::path& file) {
    return RunCommand("djpeg -pnm " + Quote(file) + " 2>/dev/null");
}

struct TPhoto {
    const char* size;
    int quality;
    const char* sampling;
};

// Photo-like pictures (fractal plasma with noise) of several sizes, at
// qualities from 50 to 95, 4:2:0 and 4:4:4, baseline, no restart markers.
const TPhoto kPhotos[] = {
    {"640x480", 50, "2x2"}, {"800x600", 75, "1x1"},  {"1024x768", 90, "2x2"},
    {"333x257", 95, "1x1"}, {"1280x960", 85, "2x2"}, {"512x384", 60, "1x1"},
};

}  // namespace

// Eight stuffed 0xFF bytes (64 one-bits, a code no Huffman table holds) a
// third of the way into the scan. libjpeg-turbo's fast Huffman path decodes
// such a code as a zero without a warning, and the decoder often falls back
// into step a few codes later, so nothing else betrays the damage.
TEST(JpegDamageRun, BadHuffmanCodesInBaselineScansAreDamage) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    const fs::path folder = dir / "run";
    fs::create_directories(folder);
    std::vector<std::pair<std::string, std::string>> damaged;  // name, bytes
    int seed = 1;
    for (const TPhoto& p : kPhotos) {
        const std::string name = std::string("photo-") + p.size + "-q" + std::to_string(p.quality) + ".jpg";
        int st = -1;
        RunCommand("convert -seed " + std::to_string(seed++) + " -size " + p.size +
                       " plasma:fractal -attenuate 0.3 +noise Gaussian ppm:- | cjpeg -quality " +
                       std::to_string(p.quality) + " -sample " + p.sampling + " -outfile " + Quote(dir / name),
                   &st);
        ASSERT_EQ(ExitCode(st), 0) << name;
        const std::string whole = ReadFileBytes(dir / name);
        const size_t data = FirstScanData(whole);
        ASSERT_NE(data, std::string::npos) << name;
        size_t at = data + (whole.size() - 2 - data) / 3;
        while (uint8_t(whole[at]) == 0xFF || uint8_t(whole[at - 1]) == 0xFF) ++at;
        std::string bytes = whole;
        for (int k = 0; k < 8; ++k) bytes.insert(at, std::string("\xFF\x00", 2));
        WriteFileBytes(folder / name, bytes);
        // The damage is real: libjpeg decodes other pixels than the whole file's.
        ASSERT_NE(DjpegPixels(folder / name), DjpegPixels(dir / name)) << name;
        damaged.emplace_back(name, bytes);
    }

    int st = -1;
    RunCommand(kProgram + " -j 1 " + Quote(folder) + " >/dev/null 2>" + Quote(dir / "err.txt"), &st);
    EXPECT_EQ(ExitCode(st), 1);
    const std::string err = ReadFileBytes(dir / "err.txt");
    for (const auto& [name, bytes] : damaged) {
        EXPECT_TRUE(ReadFileBytes(folder / name) == bytes) << name << " was changed";
        EXPECT_THAT(err, HasSubstr("skipped (damaged): " + (folder / name).string())) << name;
    }
}

namespace {

// cjpeg of a small picture with its frame header patched to claim
// width x height: a few KB whatever it claims.
std::string JpegClaiming(const std::string& cjpegOptions, uint16_t width, uint16_t height) {
    TempDir dir;
    RunCommand("convert -seed 7 -size 64x64 plasma: ppm:- | cjpeg " + cjpegOptions + " -outfile " +
               Quote(dir / "a.jpg"));
    std::string bytes = ReadFileBytes(dir / "a.jpg");
    size_t i = 2;
    while (i + 9 < bytes.size() && uint8_t(bytes[i]) == 0xFF) {
        const uint8_t code = uint8_t(bytes[i + 1]);
        if (code >= 0xC0 && code <= 0xC2) {
            bytes[i + 5] = char(height >> 8), bytes[i + 6] = char(height & 0xFF);
            bytes[i + 7] = char(width >> 8), bytes[i + 8] = char(width & 0xFF);
            return bytes;
        }
        i += 2 + (size_t(uint8_t(bytes[i + 2])) << 8 | uint8_t(bytes[i + 3]));
    }
    return {};
}

// A command run under GNU time, which writes its peak resident size (KB)
// to peakFile, and, but for AddressSanitizer builds (whose shadow memory
// takes terabytes of address space), limited to 1 GiB of address space: an
// allocation of the claimed image fails there even where it is never touched.
std::string Limited(const std::string& command, const fs::path& peakFile) {
    std::string prefix = "/usr/bin/time -f %M -o " + Quote(peakFile) + " ";
#ifndef __SANITIZE_ADDRESS__
    prefix += "prlimit --as=1073741824 ";
#endif
    return prefix + command;
}

int64_t PeakKilobytes(const fs::path& peakFile) {
    const std::string text = ReadFileBytes(peakFile);
    const size_t digits = text.find_last_of("0123456789");
    if (digits == std::string::npos) return -1;
    size_t from = digits;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
    return std::stoll(text.substr(from, digits - from + 1));
}

}  // namespace

// Headers claiming 30000 x 30000 (2.7 GB decoded) over a few KB of data: a
// Huffman-coded scan takes at least two bits a block (one for progressive
// DC scans), so the data cannot hold the 21 million blocks claimed. Each is
// found damaged from its header, before the bitmap or the coefficient
// buffers are allocated, by the run and by --inspect alike.
TEST(JpegDamageRun, AHeaderClaimingMoreBlocksThanTheDataHoldsIsDamagedUnallocated) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    const struct {
        const char* name;
        const char* options;
        bool progressive;
    } cases[] = {{"baseline.jpg", "", false},
                 {"progressive.jpg", "-progressive", true},
                 {"baseline-444.jpg", "-sample 1x1", false},
                 {"progressive-gray.jpg", "-progressive -grayscale", true}};
    for (const auto& c : cases) {
        const std::string bytes = JpegClaiming(c.options, 30000, 30000);
        ASSERT_FALSE(bytes.empty()) << c.name;
        ASSERT_LT(bytes.size(), 20000u) << c.name;
        const fs::path folder = dir / (std::string("run-") + c.name);
        fs::create_directories(folder);
        WriteFileBytes(folder / c.name, bytes);
        // libjpeg finds the data short too (a sequential file's rows come
        // without whole-image buffers; a progressive one would take 2.7 GB).
        if (!c.progressive) {
            const std::string warning =
                RunCommand("djpeg -scale 1/8 -outfile /dev/null " + Quote(folder / c.name) + " 2>&1");
            EXPECT_THAT(warning, HasSubstr("Corrupt JPEG data: premature end of data segment")) << c.name;
        }

        // The run, and the run that borders the blocks without decoding them.
        for (const char* options : {" -j 1 ", " -j 1 --width 16 --lossless=strict "}) {
            int st = -1;
            RunCommand(Limited(kProgram + options + Quote(folder), dir / "peak.txt") + " >/dev/null 2>" +
                           Quote(dir / "err.txt"),
                       &st);
            EXPECT_EQ(ExitCode(st), 1) << c.name << options;
            EXPECT_EQ(ReadFileBytes(dir / "err.txt"), "skipped (damaged): " + (folder / c.name).string() + "\n")
                << c.name << options;
            EXPECT_TRUE(ReadFileBytes(folder / c.name) == bytes) << c.name << options << " changed it";
            EXPECT_LT(PeakKilobytes(dir / "peak.txt"), 256 * 1024) << c.name << options;
        }

        int st = -1;

        const std::string json =
            RunCommand(Limited(kProgram + " --inspect " + Quote(folder / c.name), dir / "peak.txt"), &st);
        EXPECT_EQ(ExitCode(st), 1) << c.name;
        EXPECT_THAT(json, HasSubstr("\"loaded\": false, \"damaged\": true, \"error\": \"damaged\"")) << c.name;
        EXPECT_THAT(json, HasSubstr("\"originalWidth\": 30000, \"originalHeight\": 30000")) << c.name;
        EXPECT_LT(PeakKilobytes(dir / "peak.txt"), 256 * 1024) << c.name;
    }
}

// Files at the floor: flat pictures with optimised Huffman tables take one
// bit for each DC code and each end of block, two bits a block in a baseline
// scan, and barely more than one in a progressive file. They are whole and
// are bordered; so are arithmetic-coded ones, which go below the floor.
TEST(JpegDamageRun, FlatPicturesAtTheDataFloorAreBordered) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    const fs::path folder = dir / "run";
    fs::create_directories(folder);
    const struct {
        const char* name;
        const char* convert;
        const char* options;
    } cases[] = {
        {"gray.jpg", "-colorspace gray", "-optimize -grayscale"},
        {"gray-progressive.jpg", "-colorspace gray", "-progressive -grayscale"},
        {"colour-420.jpg", "", "-optimize"},
        {"colour-444.jpg", "", "-optimize -sample 1x1"},
        {"colour-progressive.jpg", "", "-progressive -sample 1x1"},
        {"colour-arithmetic.jpg", "", "-arithmetic"},
    };
    std::vector<std::pair<std::string, std::string>> whole;
    for (const auto& c : cases) {
        int st = -1;
        RunCommand(std::string("convert -size 1600x1200 xc:'#808080' ") + c.convert + " ppm:- | cjpeg " + c.options +
                       " -outfile " + Quote(folder / c.name),
                   &st);
        ASSERT_EQ(ExitCode(st), 0) << c.name;
        const std::string bytes = ReadFileBytes(folder / c.name);
        // djpeg decodes each without a word.
        EXPECT_EQ(RunCommand("djpeg -outfile /dev/null " + Quote(folder / c.name) + " 2>&1"), "") << c.name;
        whole.emplace_back(c.name, bytes);
    }
    int st = -1;
    const std::string out = RunCommand(kProgram + " -j 1 " + Quote(folder) + " 2>&1", &st);
    EXPECT_EQ(ExitCode(st), 0) << out;
    EXPECT_THAT(out, HasSubstr("processed 6, skipped 0, failed 0"));
    for (const auto& [name, bytes] : whole) {
        EXPECT_FALSE(ReadFileBytes(folder / name) == bytes) << name << " was not bordered";
        EXPECT_EQ(RunCommand("identify -format %wx%h " + Quote(folder / name)), "1604x1204") << name;
    }
}

// A progressive decode holds the coefficients of the whole image beside the
// bitmap: 640 x 480 at 4:4:4 is 921600 bytes of bitmap and 3 x 80 x 60
// blocks of 128 bytes, 1843200 bytes more. The cap weighs both, in the run and in
// --inspect; a baseline file of that size needs the bitmap alone.
TEST(JpegDamageRun, ProgressiveCoefficientBuffersCountAgainstTheCap) {
    ASSERT_TRUE(fs::exists(kProgram));
    TempDir dir;
    const struct {
        const char* name;
        const char* options;
        int64_t bytes;
    } cases[] = {{"progressive.jpg", "-progressive -sample 1x1", 921600 + 1843200},
                 {"baseline.jpg", "-sample 1x1", 921600}};
    for (const auto& c : cases) {
        RunCommand("convert -size 640x480 plasma: ppm:- | cjpeg " + std::string(c.options) + " -outfile " +
                   Quote(dir / c.name));
        const std::string bytes = ReadFileBytes(dir / c.name);
        for (const int64_t cap : {c.bytes - 1, c.bytes}) {
            const bool fits = cap == c.bytes;
            const fs::path folder = dir / (std::to_string(cap) + c.name);
            fs::create_directories(folder);
            WriteFileBytes(folder / c.name, bytes);
            const std::string capOption = " --max-image-size " + std::to_string(cap) + " ";
            int st = -1;
            const std::string out = RunCommand(kProgram + capOption + Quote(folder) + " 2>&1", &st);
            EXPECT_EQ(ExitCode(st), fits ? 0 : 1) << c.name << " under " << cap << ": " << out;
            EXPECT_EQ(ReadFileBytes(folder / c.name) == bytes, !fits) << c.name << " under " << cap;
            const std::string json = RunCommand(kProgram + capOption + "--inspect " + Quote(dir / c.name), &st);
            EXPECT_EQ(ExitCode(st), fits ? 0 : 1) << c.name << " under " << cap;
            if (fits) {
                EXPECT_THAT(json, HasSubstr("\"loaded\": true, \"damaged\": false")) << c.name;
            } else {
                EXPECT_THAT(out, HasSubstr("skipped (too large): ")) << c.name;
                EXPECT_THAT(json, HasSubstr("\"error\": \"image too large: 640 x 480 needs " + std::to_string(c.bytes) +
                                            " bytes decoded")) << c.name;
            }
        }
    }
}
