// File, memory and buffered streams.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "imageio/TIEAtomicFileWriter.h"
#include "imageio/TIEBufferedReadStream.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEWideFileStream.h"
#include "tests/support/TempDir.h"

using quillet::test::TempDir;
using quillet::test::WriteFileBytes;
using quillet::test::ReadFileBytes;

namespace {

// A memory source that counts the calls reaching it.
class CountingStream : public TIEMemoryStream {
public:
    using TIEMemoryStream::TIEMemoryStream;
    int64_t Read(void* b, int64_t n) override {
        ++reads;
        return TIEMemoryStream::Read(b, n);
    }
    // Seek(0, soCurrent) only reports the position without moving it, so it is not counted. seeks
    // then counts only seeks that move the source.
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        if (!(o == 0 && origin == soCurrent)) ++seeks;
        return TIEMemoryStream::Seek(o, origin);
    }
    int reads = 0;
    int seeks = 0;
};

std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> v(n);
    // Adding i/256 makes bytes 256 apart differ, so a read from the wrong block shows. For
    // example, i=1 gives 7 while i=257 gives 1799+1, which is 8 after truncation.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

}  // namespace

// The constructor throws instead of yielding a closed stream. The message quotes the path and
// appends the system's error text.
TEST(FileStream, OpenMissingFileRaisesOpenErrorWithPathAndSystemText) {
    TempDir dir;
    std::string path = (dir / "nope.jpg").string();
    try {
        TIEWideFileStream fs(path, fmOpenRead | fmShareDenyWrite);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". No such file or directory");
    }
}

// Creating in a missing folder raises the create error, a type distinct from the open error above.
TEST(FileStream, CreateInMissingFolderRaisesCreateError) {
    TempDir dir;
    std::string path = (dir / "missing" / "x.tif").string();
    try {
        TIEWideFileStream fs(path, fmCreate);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". No such file or directory");
    }
}

TEST(FileStream, OpeningAFolderForReadingFails) {
    TempDir dir;
    // A path that exists but is a folder still fails as an open error.
    EXPECT_THROW(TIEWideFileStream(dir.path().string(), fmOpenRead), EFOpenError);
}

TEST(FileStream, CreateTruncatesReadsBackAndSeeks) {
    TempDir dir;
    std::string path = (dir / "a.bin").string();
    WriteFileBytes(path, std::string(100, 'x'));
    {
        // fmCreate truncates the existing 100-byte file to 0. After writing 5 bytes, Seek(-2,
        // soEnd) lands at 3.
        TIEWideFileStream fs(path, fmCreate);
        EXPECT_EQ(fs.Size(), 0);
        fs.WriteBuffer("hello", 5);
        EXPECT_EQ(fs.Seek(-2, soEnd), 3);
        char c[2];
        fs.ReadBuffer(c, 2);
        EXPECT_EQ(std::string(c, 2), "lo");
        // A seek before the start clamps to 0 rather than failing.
        EXPECT_EQ(fs.Seek(-100, soCurrent), 0);  // stops at the start
    }
    EXPECT_EQ(ReadFileBytes(path), "hello");
}

// A save writes small pieces and patches what it wrote before (offsets,
// counts); the gathered writes must land exactly where an unbuffered stream
// puts them, whatever mix of sizes, seeks, reads and size queries comes.
TEST(FileStream, GatheredWritesLandAsTheyWouldUnbuffered) {
    TempDir dir;
    const std::string path = (dir / "g.bin").string();
    // The memory stream is the reference: every write goes to both streams, and the file must
    // match it byte for byte.
    TIEMemoryStream expected;
    std::vector<uint8_t> big = Ramp(600 * 1024);
    {
        TIEWideFileStream fs(path, fmCreate);
        auto both = [&](const void* p, int64_t n) {
            EXPECT_EQ(fs.Write(p, n), n);
            expected.WriteBuffer(p, n);
        };
        both("HEAD0000", 8);
        // 5000 writes of 1 to 97 bytes, cycling through sizes, are gathered rather than written
        // one by one. The positions must still agree afterwards.
        for (int i = 0; i < 5000; ++i) both(big.data() + i, 1 + i % 97);
        EXPECT_EQ(fs.Position(), expected.Position());
        both(big.data(), static_cast<int64_t>(big.size()));  // past the gathering: straight through
        both("tail", 4);
        // Size must count bytes still gathered and not yet handed to the system.
        EXPECT_EQ(fs.Size(), expected.Size());
        // Patch the head, read it back, go on at the end.
        fs.Seek(4, soBeginning);
        expected.Seek(4, soBeginning);
        both("1234", 4);
        fs.Seek(0, soBeginning);
        char head[8];
        ASSERT_EQ(fs.Read(head, 8), 8);
        EXPECT_EQ(std::string(head, 8), "HEAD1234");
        fs.Seek(0, soEnd);
        expected.Seek(0, soEnd);
        both("end", 3);
    }
    // The file is read only after the stream's scope ends, so its destruction must have handed
    // over every gathered byte.
    const std::string got = ReadFileBytes(path);
    ASSERT_EQ(got.size(), static_cast<size_t>(expected.Size()));
    EXPECT_EQ(0, std::memcmp(got.data(), expected.Memory(), got.size()));
}

// A full disk answers a gathered write only when the bytes are handed over:
// the stream then refuses every further write, and a save through it fails
// instead of reporting a file it never wrote.
TEST(FileStream, AWriteTheSystemRefusesLaterFailsTheStreamAndTheSave) {
    {
        // Every write to /dev/full fails for lack of space. The first Write still returns 3
        // because it only gathers; the failure appears at FlushWrites, and from then on Write
        // returns 0 and Flush fails.
        TIEWideFileStream full("/dev/full", fmOpenWrite);
        EXPECT_EQ(full.Write("abc", 3), 3);  // gathered
        EXPECT_FALSE(full.FlushWrites());
        EXPECT_EQ(full.Write("abc", 3), 0);
        EXPECT_FALSE(full.Flush());
    }
    // The same failure through the atomic writer makes Commit return false.
    quillet::detail::TIEAtomicFileWriter writer("/dev/full");
    writer.Stream().WriteBuffer("some image bytes", 16);
    EXPECT_FALSE(writer.Commit());
}

TEST(MemoryStream, GrowsOnWriteAndReadOnlyViewRefusesWrites) {
    // Seeking past the end and then writing fills the gap with zeros: 4 zero bytes then "ab", size
    // 6.
    TIEMemoryStream ms;
    ms.Seek(4, soBeginning);
    ms.WriteBuffer("ab", 2);
    ASSERT_EQ(ms.Size(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ms.Memory()), 6), std::string("\0\0\0\0ab", 6));

    const char data[] = "xyz";
    // A stream over the caller's 3 bytes is read-only. Write returns 0 and leaves the size at 3,
    // and reads give what remains, then 0.
    TIEMemoryStream ro(data, 3);
    EXPECT_EQ(ro.Write("q", 1), 0);
    EXPECT_EQ(ro.Size(), 3);
    char b[8];
    EXPECT_EQ(ro.Read(b, 8), 3);
    EXPECT_EQ(ro.Read(b, 8), 0);
}

TEST(BufferedReadStream, ReadsTheSourceExactlyAcrossRefillsAndLargeReads) {
    std::vector<uint8_t> data = Ramp(10000);
    TIEMemoryStream src(data.data(), static_cast<int64_t>(data.size()));
    // With a 64-byte buffer and nine cycling read sizes, reads straddle refill boundaries and some
    // exceed the buffer. Each read must return bytes until all 10000 arrive, then return 0 and
    // mark the end.
    TIEBufferedReadStream buf(&src, 64, false);
    std::vector<uint8_t> got;
    // Mixed read sizes: below, around and above the buffer size.
    const int sizes[] = {1, 3, 63, 64, 65, 200, 7, 1000, 5};
    size_t k = 0;
    while (got.size() < data.size()) {
        std::vector<uint8_t> part(static_cast<size_t>(sizes[k++ % 9]));
        int64_t n = buf.Read(part.data(), static_cast<int64_t>(part.size()));
        ASSERT_GT(n, 0);
        got.insert(got.end(), part.begin(), part.begin() + n);
    }
    EXPECT_EQ(got, data);
    uint8_t x;
    EXPECT_EQ(buf.Read(&x, 1), 0);
    EXPECT_TRUE(buf.EndReached());
}

TEST(BufferedReadStream, ReadPastTheEndGivesWhatRemainsAndMarksTheEnd) {
    std::vector<uint8_t> data = Ramp(100);
    TIEMemoryStream src(data.data(), 100);
    TIEBufferedReadStream buf(&src, 32, false);
    // The end is not yet marked after the seek. A 50-byte read from 90 yields only the 10 that
    // remain, and only then is the end marked.
    buf.Seek(90, soBeginning);
    uint8_t b[50];
    EXPECT_FALSE(buf.EndReached());
    EXPECT_EQ(buf.Read(b, 50), 10);
    EXPECT_TRUE(buf.EndReached());
    EXPECT_EQ(b[0], data[90]);
}

TEST(BufferedReadStream, RelativeFlagCountsPositionsFromTheSourcePosition) {
    std::vector<uint8_t> data = Ramp(1000);
    TIEMemoryStream src(data.data(), 1000);
    src.Seek(100, soBeginning);
    {
        // With the relative flag, position 0 is the source's position at construction, 100. Size
        // is therefore 1000-100=900, and Seek(10) reads data[110].
        TIEBufferedReadStream buf(&src, 64, true);
        EXPECT_EQ(buf.Position(), 0);
        EXPECT_EQ(buf.Size(), 900);
        uint8_t b;
        buf.ReadBuffer(&b, 1);
        EXPECT_EQ(b, data[100]);
        EXPECT_EQ(buf.Seek(10, soBeginning), 10);
        buf.ReadBuffer(&b, 1);
        EXPECT_EQ(b, data[110]);
        // Before the base is clamped to the base.
        EXPECT_EQ(buf.Seek(-500, soCurrent), 0);
        buf.ReadBuffer(&b, 1);
        EXPECT_EQ(b, data[100]);
    }
    // Not relative: positions are the source's.
    src.Seek(100, soBeginning);
    // Without the flag the buffered stream reports the source's own position and size.
    TIEBufferedReadStream abs(&src, 64, false);
    EXPECT_EQ(abs.Position(), 100);
    EXPECT_EQ(abs.Size(), 1000);
}

TEST(BufferedReadStream, AnEndInsideTheSourceIsWhereItsDataStops) {
    // A block of 200 bytes from position 100 of a longer source.
    std::vector<uint8_t> data = Ramp(1000);
    TIEMemoryStream src(data.data(), 1000);
    src.Seek(100, soBeginning);
    {
        // The end argument 300 is in source positions. Size is 300-100=200, reads stop there, and
        // Seek(0, soEnd) gives 200.
        TIEBufferedReadStream buf(&src, 64, true, 300);
        EXPECT_EQ(buf.Size(), 200);
        std::vector<uint8_t> b(500);
        EXPECT_EQ(buf.Read(b.data(), 500), 200);
        EXPECT_TRUE(buf.EndReached());
        EXPECT_EQ(b[199], data[299]);
        EXPECT_EQ(buf.Seek(0, soEnd), 200);
    }
    // On destruction the source is left at the end of the block, 300, although fewer bytes were
    // requested past it.
    EXPECT_EQ(src.Position(), 300);
    // An end past the source's is the source's; one before the position is empty.
    src.Seek(100, soBeginning);
    // An end of 5000, past the source's 1000, is cut to it, giving 900. An end of 50, before the
    // position 100, gives an empty stream.
    EXPECT_EQ(TIEBufferedReadStream(&src, 64, true, 5000).Size(), 900);
    src.Seek(100, soBeginning);
    EXPECT_EQ(TIEBufferedReadStream(&src, 64, true, 50).Size(), 0);
}

TEST(BufferedReadStream, SeeksAreClampedAndFromEndCountsBack) {
    std::vector<uint8_t> data = Ramp(300);
    TIEMemoryStream src(data.data(), 300);
    TIEBufferedReadStream buf(&src, 64, false);
    struct Case {
        int64_t offset;
        TSeekOrigin origin;
        int64_t expected;
        bool end;
    } cases[] = {
        {-5, soBeginning, 0, false},  {299, soBeginning, 299, false}, {300, soBeginning, 300, true},
        {1000, soBeginning, 300, true}, {0, soEnd, 300, true},        {10, soEnd, 290, false},
        {-10, soEnd, 290, false},     {-1000, soCurrent, 0, false},  {500, soEnd, 0, false},
    };
    // Positions clamp to 0..300. From soEnd, 10 and -10 both count back to 290, and 500 from the
    // end clamps to 0. The end is marked only when the position is 300.
    for (const Case& c : cases) {
        EXPECT_EQ(buf.Seek(c.offset, c.origin), c.expected) << c.offset << " " << c.origin;
        EXPECT_EQ(buf.EndReached(), c.end) << c.offset << " " << c.origin;
    }
}

TEST(BufferedReadStream, SeekWithinTheBufferDoesNotTouchTheSource) {
    std::vector<uint8_t> data = Ramp(1000);
    CountingStream src(data.data(), 1000);
    TIEBufferedReadStream buf(&src, 128, false);
    // The counts are taken after construction, so the reads at 100 and at 5 must both come from
    // the first 128 bytes already buffered. The seek to 500 falls outside and needs a source read.
    int reads = src.reads, seeks = src.seeks;
    uint8_t b;
    buf.Seek(100, soBeginning);
    buf.ReadBuffer(&b, 1);
    buf.Seek(5, soBeginning);
    buf.ReadBuffer(&b, 1);
    EXPECT_EQ(b, data[5]);
    EXPECT_EQ(src.reads, reads);
    EXPECT_EQ(src.seeks, seeks);
    buf.Seek(500, soBeginning);
    buf.ReadBuffer(&b, 1);
    EXPECT_EQ(b, data[500]);
    EXPECT_GT(src.reads, reads);
}

TEST(BufferedReadStream, WritingRaisesAndTheSourceEndsAfterTheBytesConsumed) {
    std::vector<uint8_t> data = Ramp(1000);
    TIEMemoryStream src(data.data(), 1000);
    src.Seek(10, soBeginning);
    {
        // Writing throws EStreamError with this message. The 256-byte buffer reads ahead, so after
        // 20 bytes the source is past 30. Destruction returns it to base 10 + 20 consumed = 30 for
        // the next reader.
        TIEBufferedReadStream buf(&src, 256, true);
        try {
            buf.Write("x", 1);
            FAIL() << "no exception";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "TIEBufferedReadStream cannot write!");
        }
        uint8_t b[20];
        buf.ReadBuffer(b, 20);
        EXPECT_NE(src.Position(), 30);  // the buffer read ahead
    }
    EXPECT_EQ(src.Position(), 30);
}
