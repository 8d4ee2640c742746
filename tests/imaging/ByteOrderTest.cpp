// Loads and stores in both byte orders, fixed and by a runtime flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "imaging/IEByteOrder.h"

namespace {

// The top bit set in the first and last byte catches sign extension of a
// promoted byte in either order.
constexpr uint8_t kBytes[8] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};

// Compile-time check: the first four bytes read big-endian put 0x81 in the top byte, and the load
// is accepted inside a constant expression.
static_assert(IELoadBE32(kBytes) == 0x81020304u, "usable in constant expressions");

}  // namespace

TEST(ByteOrder, LoadsEveryWidthInBothOrders) {
    // One width with its expected value in each order; little-endian takes byte 0 as the lowest,
    // so 3 bytes read 81 02 03 become 0x030281.
    struct Case {
        int bytes;
        uint64_t le, be;
    } cases[] = {
        {1, 0x81, 0x81},
        {2, 0x0281, 0x8102},
        {3, 0x030281, 0x810203},
        {4, 0x04030281u, 0x81020304u},
        {8, 0xF807060504030281ull, 0x81020304050607F8ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IELoadLE(kBytes, c.bytes), c.le) << c.bytes;
        EXPECT_EQ(IELoadBE(kBytes, c.bytes), c.be) << c.bytes;
        // The runtime flag true picks little-endian and false big-endian, so both calls must agree
        // with the fixed loaders above.
        EXPECT_EQ(IELoad(kBytes, c.bytes, true), c.le) << c.bytes;
        EXPECT_EQ(IELoad(kBytes, c.bytes, false), c.be) << c.bytes;
        if (c.bytes == 2) {
            EXPECT_EQ(IELoadLE16(kBytes), c.le);
            EXPECT_EQ(IELoadBE16(kBytes), c.be);
            EXPECT_EQ(IELoad16(kBytes, true), c.le);
            EXPECT_EQ(IELoad16(kBytes, false), c.be);
        } else if (c.bytes == 4) {
            EXPECT_EQ(IELoadLE32(kBytes), c.le);
            EXPECT_EQ(IELoadBE32(kBytes), c.be);
            EXPECT_EQ(IELoad32(kBytes, true), c.le);
            EXPECT_EQ(IELoad32(kBytes, false), c.be);
        } else if (c.bytes == 8) {
            EXPECT_EQ(IELoadLE64(kBytes), c.le);
            EXPECT_EQ(IELoadBE64(kBytes), c.be);
            EXPECT_EQ(IELoad64(kBytes, true), c.le);
            EXPECT_EQ(IELoad64(kBytes, false), c.be);
        }
    }
    // Reads that reach the 0xF8 last byte as the top byte must give 0xF807, not a sign-extended
    // value with ones above it.
    EXPECT_EQ(IELoadLE16(kBytes + 6), 0xF807);
    EXPECT_EQ(IELoadLE32(kBytes + 4), 0xF8070605u);
    EXPECT_EQ(IELoadBE16(kBytes + 6), 0x07F8);
}

TEST(ByteOrder, StoresWriteExactlyTheirBytes) {
    const uint64_t v = 0x81020304050607F8ull;
    struct Case {
        const char* name;
        void (*store)(uint8_t*);
        // Each expected buffer starts and ends with 0xAA guard bytes, so any write outside the
        // stored width shows up as a changed guard.
        std::array<uint8_t, 10> expect;  // a guard byte on either side
    } cases[] = {
        {"LE16", [](uint8_t* p) { IEStoreLE16(p, 0x07F8); }, {0xAA, 0xF8, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"BE16", [](uint8_t* p) { IEStoreBE16(p, 0x07F8); }, {0xAA, 0x07, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"LE32", [](uint8_t* p) { IEStoreLE32(p, 0x050607F8u); }, {0xAA, 0xF8, 0x07, 0x06, 0x05, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"BE32", [](uint8_t* p) { IEStoreBE32(p, 0x050607F8u); }, {0xAA, 0x05, 0x06, 0x07, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"LE64", [](uint8_t* p) { IEStoreLE64(p, 0x81020304050607F8ull); }, {0xAA, 0xF8, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81, 0xAA}},
        {"BE64", [](uint8_t* p) { IEStoreBE64(p, 0x81020304050607F8ull); }, {0xAA, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8, 0xAA}},
        {"flag LE16", [](uint8_t* p) { IEStore16(p, 0x07F8, true); }, {0xAA, 0xF8, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"flag BE32", [](uint8_t* p) { IEStore32(p, 0x050607F8u, false); }, {0xAA, 0x05, 0x06, 0x07, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"flag BE64", [](uint8_t* p) { IEStore64(p, 0x81020304050607F8ull, false); }, {0xAA, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8, 0xAA}},
        {"3 bytes LE", [](uint8_t* p) { IEStore(p, 0x050607F8u, 3, true); }, {0xAA, 0xF8, 0x07, 0x06, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"3 bytes BE", [](uint8_t* p) { IEStore(p, 0x050607F8u, 3, false); }, {0xAA, 0x06, 0x07, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    // In the 3-byte cases only the low three bytes of 0x050607F8 are written, as F8 07 06
    // little-endian or 06 07 F8 big-endian, and 0x05 is dropped.
    for (const Case& c : cases) {
        std::array<uint8_t, 10> buf;
        buf.fill(0xAA);
        // The store starts at index 1, so a guard byte sits directly before the first written
        // byte.
        c.store(buf.data() + 1);
        EXPECT_EQ(buf, c.expect) << c.name;
    }
    // Every width round-trips through its load in both orders.
    for (int bytes = 1; bytes <= 8; ++bytes) {
        // The expected load keeps only the stored bytes: for 3 bytes, 0x81020304050607F8 masks to
        // 0x0607F8; width 8 is taken whole because a 64-bit shift is undefined.
        const uint64_t want = bytes == 8 ? v : v & ((uint64_t{1} << (8 * bytes)) - 1);
        for (bool le : {true, false}) {
            uint8_t buf[8] = {};
            IEStore(buf, v, bytes, le);
            EXPECT_EQ(IELoad(buf, bytes, le), want) << bytes << " " << le;
        }
    }
}

// Each whole sample turned round, a trailing part of one left alone, for
// every width a sample may have.
TEST(ByteOrder, SwapSamplesTurnsEveryWholeSample) {
    for (int bytes = 1; bytes <= 8; ++bytes) {
        // Five whole samples plus one spare byte; for widths above 1 that byte is a partial sample
        // that must stay put.
        std::vector<uint8_t> data(size_t(bytes) * 5 + 1);
        // Because 37 is odd, every byte here differs, so any reversal is visible in the
        // comparison.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> want = data;
        // The expected data reverses each complete group of `bytes`, stopping before a group that
        // would run past the end.
        for (size_t i = 0; i + size_t(bytes) <= want.size(); i += size_t(bytes))
            std::reverse(want.begin() + std::ptrdiff_t(i), want.begin() + std::ptrdiff_t(i) + bytes);
        IESwapSamples(data.data(), int64_t(data.size()), bytes);
        EXPECT_EQ(data, want) << bytes << " bytes";
    }
}
