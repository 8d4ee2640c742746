// TIFF pages whose data ends early load with the rows they have, flagged
// damaged, so that no run writes them back.
#include <gtest/gtest.h>

#include <string>

#include "imaging/IEByteOrder.h"
#include "tests/imageio/TiffReadOracle.h"
#include "tests/imageio/TiffReadSupport.h"

using namespace quillet::test;

namespace {

// Pillow writes the directory before the pixels, so cutting the file cuts
// only pixel data.
void PillowRgb(const std::filesystem::path& out) {
    Tool("/usr/bin/python3 -c \"from PIL import Image; "
         "Image.effect_noise((40, 30), 60).convert('RGB').save('" + out.string() + "')\"");
}

// The last value of a byte-count array (SHORT or LONG) of the first
// directory of a little-endian classic file, halved in place.
bool HalveLastByteCount(std::string& s, uint16_t tag) {
    auto* p = reinterpret_cast<uint8_t*>(s.data());
    const uint32_t ifd = IELoadLE32(p + 4);
    for (uint16_t k = 0, n = IELoadLE16(p + ifd); k < n; ++k) {
        uint8_t* e = p + ifd + 2 + 12 * k;
        if (IELoadLE16(e) != tag) continue;
        const uint16_t type = IELoadLE16(e + 2);
        const uint32_t count = IELoadLE32(e + 4), size = type == 3 ? 2 : 4;
        uint8_t* values = count * size <= 4 ? e + 8 : p + IELoadLE32(e + 8);
        uint8_t* last = values + (count - 1) * size;
        if (type == 3)
            IEStoreLE16(last, IELoadLE16(last) / 2);
        else
            IEStoreLE32(last, IELoadLE32(last) / 2);
        return true;
    }
    return false;
}

}  // namespace

TEST(TiffDamage, DataEndingEarlyKeepsTheRowsAndFlagsTheLoad) {
    TempDir dir;
    PillowRgb(dir / "whole.tif");
    const std::string whole = ReadFileBytes(dir / "whole.tif");
    const TLibtiffPage page = LibtiffSamples(dir / "whole.tif");
    ASSERT_EQ(page.width, 40);
    // Cut inside the (one, last) strip, 10 rows in and a bit.
    const size_t cut = whole.size() - 3600 + 10 * 120 + 50;
    auto r = ReadTiffBytes(whole.substr(0, cut), Native);
    ASSERT_FALSE(r->aborted);
    EXPECT_TRUE(r->Damaged());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(r->bitmap.GetRow(y)[3 * x], page.Row(y)[3 * x + 2]) << x << "," << y;

    auto intact = ReadTiffBytes(whole, Native);
    ASSERT_FALSE(intact->aborted);
    EXPECT_FALSE(intact->Damaged());
}

TEST(TiffDamage, ACompressedStripCutShortIsDamage) {
    TempDir dir;
    Tool("convert -size 40x32 -seed 6 plasma: -depth 8 " + Quote(dir / "src.tif"));
    const struct {
        const char* args;
    } cases[] = {{"-c lzw -r 8"}, {"-c zip -r 8"}, {"-c packbits -r 8"}, {"-c lzw:2 -t -w 16 -l 16"}};
    for (const auto& c : cases) {
        const auto file = dir / "c.tif";
        std::filesystem::remove(file);
        Tool(std::string("tiffcp ") + c.args + " " + Quote(dir / "src.tif") + " " + Quote(file));
        // Halve the last block's byte count: its data now ends inside its rows.
        const bool tiled = std::string(c.args).find("-t") != std::string::npos;
        std::string bytes = ReadFileBytes(file);
        ASSERT_TRUE(HalveLastByteCount(bytes, tiled ? 325 : 279)) << c.args;
        WriteFileBytes(file, bytes);
        auto r = ReadTiffFile(file, Native);
        EXPECT_FALSE(r->aborted) << c.args;
        EXPECT_TRUE(r->Damaged()) << c.args;
    }
}
