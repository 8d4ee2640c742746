// Whole quillet-batch runs over damaged JPEG files: each is left byte for
// byte and reported as damaged; djpeg judges that the damage is real.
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
