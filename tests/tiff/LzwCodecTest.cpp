// LZW's code-stream rules and statuses, both through the strip reader and
// through the registered routine, and the encoder's framing.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>

#include "codecs/tiff/TIFFLZW.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/CodeBits.h"
#include "tests/tiff/LibtiffOracle.h"

using namespace quillet::test;

namespace {

// One strip decoded both ways a reader may: all rows through the strip
// reader, and row by row through the registered routine. Both must agree.
struct TLzwRun {
    std::vector<std::string> rows;  // every row asked for, missing bytes 0
    TStripResult result;
};

// Decodes the strip twice: once through TIELzwStripReader into a buffer filled with 0xEE, and once
// row by row through TIFFLZWDecompress. Each routine row is checked against the reader's row,
// along with the total rows and the first failure reason.
TLzwRun DecodeLzw(const std::string& data, int rowLength, int rows) {
    const auto* d = reinterpret_cast<const uint8_t*>(data.data());
    const int64_t n = int64_t(data.size());
    // The 0xEE fill shows whether the reader writes every byte, since any expected row with 0 for
    // missing bytes fails if 0xEE is left.
    std::vector<uint8_t> all(size_t(rowLength) * rows, 0xEE);
    TLzwRun r;
    r.result = TIELzwStripReader(d, n, rowLength, 1).ReadRows(all.data(), rows);
    for (int i = 0; i < rows; ++i)
        r.rows.emplace_back(reinterpret_cast<char*>(all.data()) + size_t(i) * rowLength, size_t(rowLength));

    // The same state goes to every call, and after the final call the test expects it back to
    // null.
    std::unique_ptr<TIEStripReader> state;
    std::vector<uint8_t> row(size_t(rowLength), 0xEE);
    int64_t count = 0;
    const char* reason = nullptr;
    for (int i = 0; i < rows; ++i) {
        TStripResult one = TIFFLZWDecompress(d, n, row.data(), rowLength, state, 1);
        count += one.count;
        // Only the first row that is not whole sets reason, which matches the strip reader's
        // single reason.
        if (!one.Whole() && !reason) reason = one.reason;
        EXPECT_EQ(std::string(row.begin(), row.end()), r.rows[size_t(i)]) << "row " << i << " by the routine";
    }
    // A call with null data and length 0 ends the strip. It must report whole and release the
    // state.
    EXPECT_TRUE(TIFFLZWDecompress(nullptr, 0, row.data(), rowLength, state, 1).Whole());
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(count, r.result.count) << "rows by the routine";
    EXPECT_EQ(reason, r.result.reason) << "reason by the routine";
    return r;
}

TEST(LzwDecoder, CodeStreamRules) {
    std::vector<int> overflow{256};
    // Alternating literals with no Clear add one table entry per code until the table runs out, so
    // decoding must stop with kStripTableFull.
    for (int i = 0; i < 3900; ++i) overflow.push_back(i % 2 ? 'a' : 'b');  // never cleared
    const std::string z2(2, '\0'), z4(4, '\0');
    using S = TStripStatus;
    // Take the KwKwK case as an example. It decodes a, then 258 = aa and 259 = aaa, which is six
    // bytes filling two 3-byte rows. EndOfInformation then leaves the third row zero, so count is
    // 2 and the status is damaged.
    struct TCase {
        const char* name;
        std::vector<int> codes;
        int rowLength, rows;
        int64_t count;
        TStripStatus status;
        const char* reason;
        std::vector<std::string> rowsOut;  // empty: not checked
    } cases[] = {
        {"KwKwK, then the strip ends", {256, 'a', 258, 259, 257}, 3, 3, 2, S::damaged, kStripEndedEarly,
         {"aaa", "aaa", std::string(3, '\0')}},
        {"all rows, no EndOfInformation", {256, 'a', 'b', 'c', 'd'}, 2, 2, 2, S::whole, nullptr, {"ab", "cd"}},
        {"no Clear first", {'a', 'b', 258, 257}, 4, 1, 1, S::whole, nullptr, {"abab"}},
        {"clear then code beyond table", {256, 300, 257}, 4, 1, 0, S::unusable, kStripBadCode, {z4}},
        {"code beyond next free", {256, 'x', 'y', 400, 'z', 257}, 4, 2, 0, S::damaged, kStripBadCode,
         {std::string("xy\0\0", 4), z4}},
        {"early EndOfInformation", {256, 'q', 257, 'r'}, 2, 1, 0, S::damaged, kStripEndedEarly,
         {std::string("q\0", 2)}},
        {"EndOfInformation first", {256, 257}, 2, 1, 0, S::unusable, kStripEndedEarly, {z2}},
        {"repeated Clear", {256, 256, 'm', 256, 'n', 257}, 2, 1, 1, S::whole, nullptr, {"mn"}},
        {"table overflow", overflow, 4000, 1, 0, S::damaged, kStripTableFull, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLzwRun r = DecodeLzw(PackLzwCodes(c.codes), c.rowLength, c.rows);
        EXPECT_EQ(r.result.count, c.count);
        EXPECT_EQ(r.result.status, c.status);
        EXPECT_EQ(r.result.reason, c.reason);
        // An empty rowsOut skips the row check, which the overflow case uses because its 4000
        // bytes are not listed.
        if (!c.rowsOut.empty()) {
            EXPECT_EQ(r.rows, c.rowsOut);
        }
    }
}

TEST(LzwEncoder, StripFramingAndTableRefill) {
    // The 5000 distinct pairs need more entries than the table holds, so the writer has to emit a
    // Clear partway through.
    TOracleImage img = DistinctPairs();
    TMemorySink sink;
    bool aborting = false;
    TIELzwStripWriter writer(sink, aborting);
    writer.Write(img.Row(0), img.RowBytes());
    writer.Close();
    EXPECT_FALSE(aborting);
    int trailing = 0;
    auto codes = UnpackLzwCodes(sink.bytes, &trailing);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 256);
    EXPECT_EQ(codes.back(), 257);
    EXPECT_LT(trailing, 8);
    // The low trailing bits of the last byte are padding, so trailing 3 tests the mask 0x07.
    EXPECT_EQ(uint8_t(sink.bytes.back()) & ((1 << trailing) - 1), 0) << "padding must be 0 bits";
    // Counting starts after the leading Clear, so only a Clear written for a full table counts.
    EXPECT_GE(std::count(codes.begin() + 1, codes.end(), 256), 1) << "a full table must be cleared";
    // And the whole thing decodes to the row again.
    TLzwRun r = DecodeLzw(sink.bytes, img.RowBytes(), 1);
    EXPECT_TRUE(r.result.Whole());
    EXPECT_EQ(r.rows[0], std::string(img.pixels.begin(), img.pixels.end()));
}

// The codes an LZW coder that always takes the longest string in its table
// gives, the table cleared when its last code (4093) is taken.
std::vector<int> GreedyLzwCodes(const std::vector<uint8_t>& data) {
    // table maps a prefix code and the next byte to a code, and ent is the current longest match,
    // with -1 before the first byte.
    std::map<std::pair<int, int>, int> table;
    std::vector<int> codes{256};
    int next = 258, ent = -1;
    for (const uint8_t c : data) {
        if (ent < 0) {
            ent = c;
            continue;
        }
        if (const auto found = table.find({ent, c}); found != table.end()) {
            ent = found->second;
            continue;
        }
        codes.push_back(ent);
        // Codes 258 to 4093 get entries. Once next passes 4093, the unmatched pair is not added: a
        // Clear follows the emitted code and numbering restarts at 258.
        if (next <= 4093) {
            table[{ent, c}] = next++;
        } else {
            table.clear();
            next = 258;
            codes.push_back(256);
        }
        ent = c;
    }
    // Empty input gives only Clear and EndOfInformation.
    if (ent >= 0) codes.push_back(ent);
    codes.push_back(257);
    return codes;
}

// The coder finds every string its table holds (a missed one still decodes,
// only larger), over inputs that fill and clear the table many times, make
// strings thousands of bytes long and cross the rows they come in; libtiff
// decodes what it wrote.
TEST(LzwEncoder, LongestMatchesLibtiffDecodes) {
    std::mt19937 rng(27);
    auto bytes = [&](size_t n, int alphabet) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng() % static_cast<unsigned>(alphabet));
        return v;
    };
    std::vector<uint8_t> samples16(9920 * 12);  // a smooth high byte, a noisy low one
    // Even bytes are random and odd bytes change every 600 bytes.
    for (size_t i = 0; i < samples16.size(); i += 2) {
        samples16[i] = static_cast<uint8_t>(rng() & 0xFF);
        samples16[i + 1] = static_cast<uint8_t>((i / 600) & 0xFF);
    }
    struct TCase {
        const char* name;
        std::vector<uint8_t> data;
        int rowLength;
    } cases[] = {
        {"noise, many clears, output past any buffer", bytes(4999 * 60, 256), 4999},
        {"16-bit samples", std::move(samples16), 9920},
        {"one byte repeated", std::vector<uint8_t>(400000, 0x5A), 8000},
        {"two letters", bytes(90000, 2), 1},
        {"sixteen letters", bytes(150000, 16), 3},
        {"one byte", {7}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = static_cast<int>(c.data.size() / size_t(c.rowLength));
        // Each case's data must split into whole rows.
        ASSERT_EQ(size_t(rows) * size_t(c.rowLength), c.data.size());
        TMemorySink sink;
        std::unique_ptr<TIEStripWriter> state;
        bool aborting = false;
        // The state carries across calls, so strings can continue across row boundaries as the
        // reference coder's do.
        for (int y = 0; y < rows; ++y)
            TIFFLZWCompress(c.data.data() + size_t(y) * size_t(c.rowLength), c.rowLength, sink, state, aborting);
        TIFFLZWCompress(nullptr, 0, sink, state, aborting);
        EXPECT_FALSE(aborting);
        int trailing = 0;
        // The output must equal the greedy reference exactly, because a missed longest match would
        // still decode and only the code list shows it.
        EXPECT_EQ(UnpackLzwCodes(sink.bytes, &trailing), GreedyLzwCodes(c.data));
        EXPECT_LT(trailing, 8);

        TempDir dir;
        TOracleImage shape;
        shape.width = c.rowLength;
        shape.height = rows;
        TOracleOptions o;
        o.compression = COMPRESSION_LZW;
        // The default shape describes 8-bit, one-sample rows of rowLength bytes, stored as the
        // single strip.
        LibtiffWriteRaw(dir / "ours.tif", shape, o, {sink.bytes});
        EXPECT_TRUE(LibtiffDecode(dir / "ours.tif", shape) == c.data) << "libtiff decodes other samples";
    }
}

TEST(LzwEncoder, EmptyStripIsStillValid) {
    TMemorySink sink;
    std::unique_ptr<TIEStripWriter> state;
    bool aborting = false;
    TIFFLZWCompress(nullptr, 0, sink, state, aborting);
    // Ending with no rows leaves no state but still frames the strip.
    EXPECT_EQ(state, nullptr);
    int trailing = 0;
    EXPECT_EQ(UnpackLzwCodes(sink.bytes, &trailing), (std::vector<int>{256, 257}));
}

TEST(LzwEncoder, ShortWriteSetsAbort) {
    // The 20000 noise bytes compress to far more than the 100 bytes the sink accepts. The
    // compressor must set aborting instead of throwing, drop its state and have written exactly
    // those 100 bytes.
    TOracleImage img = Gray8(2000, 10, 3, 1);
    TMemorySink sink;
    sink.limit = 100;
    std::unique_ptr<TIEStripWriter> state;
    bool aborting = false;
    EXPECT_NO_THROW({
        for (int y = 0; y < img.height; ++y) TIFFLZWCompress(img.Row(y), img.RowBytes(), sink, state, aborting);
        TIFFLZWCompress(nullptr, 0, sink, state, aborting);
    });
    EXPECT_TRUE(aborting);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(sink.bytes.size(), size_t(100));
}

}  // namespace
