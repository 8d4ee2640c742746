// A frame's enlargement in the room reserved at allocation against the same
// enlargement by copying: every sample and every stored byte the same, the
// picture's rows left where they were only when the room fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/TIESampleFrame.h"

namespace {

// Margins in pixels, in the order ReserveMargins and Enlarge take them: left, top, right, bottom.
struct TEdges {
    int64_t left, top, right, bottom;
};

TIESampleLayout Layout(int64_t width, int64_t height, int spp, int bits, bool separate) {
    TIESampleLayout l;
    l.width = width;
    l.height = height;
    l.samplesPerPixel = spp;
    l.bitsPerSample = bits;
    l.separatePlanes = separate;
    return l;
}

// Shifting a 64-bit value by 64 is undefined, so 64 bits is handled on its own; 12 bits gives
// 0xFFF.
uint64_t Mask(int bits) { return bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// A frame of the layout with random samples (the same for the same seed).
void Fill(TIESampleFrame& frame, uint32_t seed) {
    // The same seed and the fixed y, x, s loop order give the same sample at each position, so two
    // frames filled with seed 7 start out identical.
    std::mt19937_64 rng(seed);
    const TIESampleLayout& l = frame.Layout();
    for (int64_t y = 0; y < l.height; ++y)
        for (int64_t x = 0; x < l.width; ++x)
            for (int s = 0; s < l.samplesPerPixel; ++s) frame.SetSample(x, y, s, rng() & Mask(l.bitsPerSample));
}

TEST(SampleFrame, EnlargeInReservedRoomEqualsCopy) {
    struct TCase {
        const char* name;
        TIESampleLayout layout;
        TEdges reserve, border;
        // Whether the enlarged picture's rows are expected to stay at their old address rather
        // than be copied.
        bool inPlace;
    } cases[] = {
        {"16-bit CMYK, the room exactly", Layout(37, 11, 4, 16, false), {8, 8, 8, 8}, {8, 8, 8, 8}, true},
        {"separate 16-bit planes, less than the room", Layout(20, 9, 3, 16, true), {2, 3, 4, 5}, {1, 2, 3, 4}, true},
        {"24-bit samples with extras, no bottom", Layout(13, 6, 5, 24, false), {3, 2, 1, 0}, {3, 2, 1, 0}, true},
        {"12-bit, picture ends inside a byte", Layout(7, 5, 1, 12, false), {2, 1, 2, 4}, {2, 1, 2, 4}, true},
        {"1-bit, picture ends inside a byte", Layout(13, 4, 1, 1, false), {8, 2, 5, 3}, {8, 2, 5, 3}, true},
        {"12-bit, left edge inside a byte", Layout(7, 5, 1, 12, false), {3, 1, 2, 4}, {3, 1, 2, 4}, false},
        {"12-bit planes, left edge inside a byte", Layout(37, 19, 3, 12, true), {3, 3, 3, 3}, {3, 3, 3, 3}, false},
        {"room too small", Layout(9, 9, 2, 16, false), {1, 1, 1, 1}, {2, 2, 2, 2}, false},
        {"no room", Layout(9, 9, 3, 32, false), {0, 0, 0, 0}, {4, 4, 4, 4}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TIESampleLayout& l = c.layout;
        std::vector<uint64_t> fill;
        // Each sample index gets a different border value, cut to the sample's width so it fits.
        for (int s = 0; s < l.samplesPerPixel; ++s) fill.push_back((0x5A5A5A5A5A5A5A5Bull * (s + 3)) & Mask(l.bitsPerSample));

        TIESampleFrame roomy, copied;
        // The margins are reserved before Allocate; copied reserves none, so its enlargement
        // copies and serves as the reference.
        roomy.ReserveMargins(c.reserve.left, c.reserve.top, c.reserve.right, c.reserve.bottom);
        ASSERT_TRUE(roomy.Allocate(l));
        ASSERT_TRUE(copied.Allocate(l));
        Fill(roomy, 7);
        Fill(copied, 7);
        // The first picture row's address before enlarging, checked below to see whether the rows
        // moved.
        const uint8_t* firstRow = roomy.Row(0, 0);
        const TEdges b = c.border;
        ASSERT_TRUE(roomy.Enlarge(b.left, b.top, b.right, b.bottom, fill));
        ASSERT_TRUE(copied.Enlarge(b.left, b.top, b.right, b.bottom, fill));
        // Bit offset of the old picture inside a new row; with one 12-bit sample per plane and
        // left 3, that is 36 bits, and 36 % 8 = 4 rules out staying in place.
        const int64_t leftBits = b.left * l.SamplesPerPlane() * l.bitsPerSample;
        // In place means the new row at b.top, moved on by the left border's whole bytes, is the
        // old first row.
        EXPECT_EQ(roomy.Row(0, b.top) + leftBits / 8 == firstRow && leftBits % 8 == 0, c.inPlace)
            << "the picture's rows moved, or stayed";

        const TIESampleLayout& big = roomy.Layout();
        ASSERT_EQ(big.width, l.width + b.left + b.right);
        ASSERT_EQ(big.height, l.height + b.top + b.bottom);
        // Whole stored rows are compared, so any bytes past the last sample must match as well as
        // the samples.
        const int64_t rowBytes = big.RowBytes();
        // Planes() sets how many separate row sets are compared: each plane is checked on its own.
        for (int p = 0; p < big.Planes(); ++p)
            for (int64_t y = 0; y < big.height; ++y)
                ASSERT_EQ(std::memcmp(roomy.Row(p, y), copied.Row(p, y), static_cast<size_t>(rowBytes)), 0)
                    << "plane " << p << " row " << y;
        // The copy itself: the picture where it was put, the border's samples around it.
        TIESampleFrame original;
        // A fresh frame filled with the same seed holds the samples as they were before the
        // enlargement.
        ASSERT_TRUE(original.Allocate(l));
        Fill(original, 7);
        for (int64_t y = 0; y < big.height; ++y)
            for (int64_t x = 0; x < big.width; ++x)
                for (int s = 0; s < l.samplesPerPixel; ++s) {
                    const bool inside =
                        x >= b.left && x < b.left + l.width && y >= b.top && y < b.top + l.height;
                    // Positions inside the picture map back by the left and top borders; every
                    // other position must hold that sample's fill value.
                    const uint64_t want = inside ? original.Sample(x - b.left, y - b.top, s) : fill[size_t(s)];
                    ASSERT_EQ(copied.Sample(x, y, s), want) << x << "," << y << " sample " << s;
                }
    }
}

// The room is taken once: a second enlargement copies, and still gives the
// right samples. Room that would pass the cap is not taken: the picture
// still loads, and its enlargement is refused as before.
TEST(SampleFrame, RoomUsedUpOrBeyondTheCap) {
    const TIESampleLayout l = Layout(10, 6, 2, 16, false);
    TIESampleFrame frame;
    frame.ReserveMargins(2, 2, 2, 2);
    ASSERT_TRUE(frame.Allocate(l));
    Fill(frame, 3);
    // Takes all of the reserved room.
    ASSERT_TRUE(frame.Enlarge(2, 2, 2, 2, {1, 2}));
    const uint8_t* row = frame.Row(0, 0);
    ASSERT_TRUE(frame.Enlarge(1, 1, 1, 1, {3, 4}));
    // The earlier row 0 is now row 1, one pixel in: 1 × 2 samples × 16 bits = 4 bytes; a different
    // address shows the second enlargement copied.
    EXPECT_NE(frame.Row(0, 1) + 4, row);
    TIESampleFrame original;
    ASSERT_TRUE(original.Allocate(l));
    Fill(original, 3);
    // (0,0) lies in the second border, whose sample 1 is 4.
    EXPECT_EQ(frame.Sample(0, 0, 1), 4u);
    // (1,1) lies in the first border, whose sample 0 is 1.
    EXPECT_EQ(frame.Sample(1, 1, 0), 1u);
    // The picture has moved by 2 + 1 = 3 on each axis.
    EXPECT_EQ(frame.Sample(3, 3, 1), original.Sample(0, 0, 1));
    // The last pixel (9,5) moves the same 3 pixels, to (12,8).
    EXPECT_EQ(frame.Sample(12, 8, 0), original.Sample(9, 5, 0));

    TIESampleFrame capped;
    capped.ReserveMargins(4, 4, 4, 4);
    // The cap equals the bare picture's bytes, so the 4-pixel margins cannot be reserved under it,
    // yet Allocate still succeeds.
    const int64_t cap = TIESampleFrame::BytesOf(l);
    ASSERT_TRUE(capped.Allocate(l, cap));
    Fill(capped, 3);
    // An 18 × 14 frame would pass the cap, so the enlargement is refused.
    EXPECT_FALSE(capped.Enlarge(4, 4, 4, 4, {1, 2}, cap));
    EXPECT_EQ(capped.Error(), "tooLarge");
    // After the refusal the width and the samples are unchanged.
    EXPECT_EQ(capped.Width(), l.width);
    EXPECT_EQ(capped.Sample(9, 5, 1), original.Sample(9, 5, 1));
}

}  // namespace
