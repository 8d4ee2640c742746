// What a page's header may claim against what its file holds: a whole
// uncompressed page passes however its strips or tiles fall, a short one
// passes while the canvas it would invent is small, and not beyond.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "codecs/tiff/TIFFSizeLimits.h"
#include "tests/support/HostileHeaders.h"

using ::testing::HasSubstr;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// An uncompressed 8-bit page of w x h in strips of rps rows, its strips
// stored one after another from offset 200.
TTIFFImageValues Strips(int64_t w, int64_t h, int64_t rps, int spp = 1, int planar = 1) {
    TTIFFImageValues v;
    v.width = w;
    v.height = h;
    v.bitsPerSample = 8;
    v.samplesPerPixel = spp;
    v.planarConfig = planar;
    v.compression = TTIFFCompressionCode::none;
    v.rowsPerStrip = rps;
    const int64_t perPlane = (h + rps - 1) / rps, planes = planar == 2 ? spp : 1;
    uint64_t at = 200;
    for (int64_t p = 0; p < planes; ++p)
        for (int64_t i = 0; i < perPlane; ++i) {
            v.stripOffsets.push_back(at);
            at += static_cast<uint64_t>(std::min(rps, h - i * rps) * w * (planar == 2 ? 1 : spp));
        }
    return v;
}

// The same page in tiles of t x t, stored whole (edge tiles padded).
TTIFFImageValues Tiles(int64_t w, int64_t h, int64_t t) {
    TTIFFImageValues v = Strips(w, h, h);
    v.stripOffsets.clear();
    v.tileWidth = v.tileLength = t;
    const int64_t n = ((w + t - 1) / t) * ((h + t - 1) / t);
    for (int64_t i = 0; i < n; ++i) v.tileOffsets.push_back(200 + static_cast<uint64_t>(i * t * t));
    return v;
}

int64_t End(const TTIFFImageValues& v) {
    const bool tiled = v.Tiled();
    const int64_t last = static_cast<int64_t>(tiled ? v.tileOffsets.back() : v.stripOffsets.back());
    if (tiled) return last + v.tileWidth * v.tileLength;
    const int64_t rows = v.height - (v.height - 1) / v.rowsPerStrip * v.rowsPerStrip;
    return last + rows * v.width * (v.planarConfig == 2 ? 1 : v.samplesPerPixel);
}

}  // namespace

TEST(TiffSizeLimits, WhatTheFileHoldsAgainstWhatTheHeaderClaims) {
    const struct {
        const char* what;
        TTIFFImageValues values;
        TIEPixelFormat format;
        int64_t cut;  // bytes short of the data's end
        bool refused;
    } cases[] = {
        // 144 MB whole pages, however their last strip falls.
        {"one strip", Strips(12000, 12000, 12000), ie8g, 0, false},
        {"a last strip of one row", Strips(12000, 12000, 11999), ie8g, 0, false},
        {"many strips", Strips(12000, 12000, 7), ie8g, 0, false},
        {"planes", Strips(4000, 4000, 3999, 3, 2), ie24RGB, 0, false},
        {"edge tiles", Tiles(12000, 12000, 1024), ie8g, 0, false},
        // Short, but less than 64 MiB of canvas would be invented.
        {"cut by 60 MiB", Strips(12000, 12000, 100), ie8g, 60 * kMiB, false},
        // Beyond that the header is not believed.
        {"cut by 70 MiB", Strips(12000, 12000, 100), ie8g, 70 * kMiB, true},
        {"tiles cut by 70 MiB", Tiles(12000, 12000, 1024), ie8g, 70 * kMiB, true},
        {"planes cut by 70 MiB", Strips(8000, 8000, 100, 3, 2), ie24RGB, 70 * kMiB, true},
    };
    for (const auto& c : cases) {
        const std::string why = TIFFPageRefusal(c.values, c.format, false, 0, End(c.values) - c.cut);
        if (c.refused)
            EXPECT_THAT(why, HasSubstr("image too large for its file: ")) << c.what;
        else
            EXPECT_EQ(why, "") << c.what;
    }
    // Compressed data says nothing about its rows' size.
    TTIFFImageValues lzw = Strips(12000, 12000, 100);
    lzw.compression = TTIFFCompressionCode::lzw;
    EXPECT_EQ(TIFFPageRefusal(lzw, ie8g, false, 0, 1000), "");
    // 2^64 tiles claimed: no count overflows, under a cap that lets them by.
    TTIFFImageValues many = Tiles(16, 16, 16);
    many.width = many.height = int64_t{1} << 32;
    many.tileWidth = many.tileLength = 1;
    many.bitsPerSample = 1;
    EXPECT_THAT(TIFFPageRefusal(many, ie1g, false, 0, 1000), HasSubstr("image too large: "));
    const quillet::test::TImageCapScope noCap(INT64_MAX);
    EXPECT_THAT(TIFFPageRefusal(many, ie1g, false, 0, 1000), HasSubstr("image too large for its file: "));
}
