// Damage a load must report and warnings it must not take for damage, on
// files made by cjpeg and jpegtran and damaged on purpose, judged by djpeg.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/jpeg/JpegDamageFixtures.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Appends Width() * 3 bytes of each row, reading the bitmap as three bytes a pixel; an empty
// bitmap gives an empty string.
std::string Pixels(TIEBitmap& bmp) {
    std::string out;
    for (int y = 0; y < bmp.Height(); ++y)
        out.append(reinterpret_cast<const char*>(bmp.GetRow(y)), size_t(bmp.Width()) * 3);
    return out;
}

// The reference decode of an original: its load must not abort, and the returned bytes are what
// the altered files' loads are compared with.
std::string DecodedPixels(const std::string& jpeg) {
    TIEBitmap bmp;
    TIOParamsVals params;
    EXPECT_FALSE(LoadJpegBytes(jpeg, bmp, params).aborted);
    return Pixels(bmp);
}

// djpeg's exit status on a file: 0 clean, 2 warnings, 1 error.
int DjpegStatus(const std::string& jpeg) {
    // djpeg runs as a command, so the bytes go to a temporary file; djpeg's image and messages are
    // discarded.
    TempDir dir;
    WriteFileBytes(dir / "f.jpg", jpeg);
    int status = -1;
    RunCommand("djpeg -outfile /dev/null " + Quote(dir / "f.jpg") + " 2>/dev/null", &status);
    // A djpeg that did not exit normally, for example one killed by a signal, gives -1, which
    // matches none of the three statuses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(JpegDamage, EveryKindOfDamageDeliversTheRowsAndIsFlagged) {
    const std::vector<TJpegCase> cases = DamagedJpegs();
    // DamagedJpegs makes seven fixed cases plus 2N - 1 for a progressive file of N scans, so 20 or
    // more needs N of at least 7.
    ASSERT_GE(cases.size(), 20u);
    for (const TJpegCase& c : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        const TJpegLoad r = LoadJpegBytes(c.bytes, bmp, params);
        EXPECT_FALSE(r.aborted) << c.what;
        // Every fixture is 64 rows high, so even a cut or broken file must give all its rows.
        EXPECT_EQ(r.rows, 64) << c.what;
        EXPECT_TRUE(params.loadDamaged) << c.what;
        // The damage is real: the pixels are not the original's.
        EXPECT_NE(Pixels(bmp), DecodedPixels(c.original)) << c.what;
    }
}

TEST(JpegDamage, StrayBytesBeforeARestartMarkerAreDamage) {
    const TJpegCase c = StrayBytesBeforeRestart();
    // djpeg only warns here, yet the load must call it damage.
    EXPECT_EQ(DjpegStatus(c.bytes), 2) << "libjpeg warns";
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(c.bytes, bmp, params).aborted);
    EXPECT_TRUE(params.loadDamaged);
    EXPECT_EQ(params.jpegWarningCount, 1);  // that warning alone calls it damage
}

TEST(JpegDamage, WarningsThatLeaveTheImageWholeAreNotDamage) {
    std::vector<TJpegCase> cases = SoundJpegsWithWarnings();
    cases.push_back(
        {"camera file with junk before a table", ReadFileBytes(TestDataDir() / "pillow/junk_jpeg_header.jpg"), ""});
    for (const TJpegCase& c : cases) {
        EXPECT_EQ(DjpegStatus(c.bytes), 2) << c.what << ": libjpeg warns";
        TIEBitmap bmp;
        TIOParamsVals params;
        ASSERT_FALSE(LoadJpegBytes(c.bytes, bmp, params).aborted) << c.what;
        EXPECT_GT(params.jpegWarningCount, 0) << c.what;
        EXPECT_NE(params.jpegLastMessage, 0) << c.what;
        EXPECT_FALSE(params.loadDamaged) << c.what;
        if (!c.original.empty()) {
            EXPECT_EQ(Pixels(bmp), DecodedPixels(c.original)) << c.what;
        }
    }
}

TEST(JpegDamage, WholeFilesOfEveryCodingProcessAreNotDamaged) {
    TempDir dir;
    // Spectral selection alone, no successive approximation: complete all the same.
    WriteFileBytes(dir / "scans.txt", "0,1,2: 0-0, 0, 0; 0: 1-9, 0, 0; 0: 10-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;");
    // base.jpg is the input to the jpegtran case below.
    WriteFileBytes(dir / "base.jpg", CjpegFixture(""));
    struct Case {
        std::string what, bytes;
        bool progressive;
    };
    const std::vector<Case> cases = {
        {"baseline", CjpegFixture(""), false},
        {"progressive", CjpegFixture("-progressive"), true},
        {"gray progressive", CjpegFixture("-progressive", true), true},
        {"progressive without subsampling", CjpegFixture("-progressive -sample 1x1"), true},
        {"progressive by spectral selection only", CjpegFixture("-scans " + Quote(dir / "scans.txt")), true},
        {"arithmetic", CjpegFixture("-arithmetic"), false},
        {"arithmetic progressive", CjpegFixture("-arithmetic -progressive"), true},
        {"restart markers", CjpegFixture("-restart 1"), false},
        {"jpegtran -progressive", RunCommand("jpegtran -progressive -copy all " + Quote(dir / "base.jpg")), true},
        {"real progressive file", ReadFileBytes(TestDataDir() / "pillow/icc_profile_big.jpg"), true},
    };
    for (const Case& c : cases) {
        // Guards against a command that produced little or nothing, such as a tool that failed to
        // run.
        ASSERT_GT(c.bytes.size(), 500u) << c.what;
        // djpeg must find each file clean before the load is held to no warnings and no damage.
        ASSERT_EQ(DjpegStatus(c.bytes), 0) << c.what;
        TIEBitmap bmp;
        TIOParamsVals params;
        ASSERT_FALSE(LoadJpegBytes(c.bytes, bmp, params).aborted) << c.what;
        EXPECT_EQ(params.jpegProgressive, c.progressive) << c.what;
        EXPECT_EQ(params.jpegWarningCount, 0) << c.what;
        EXPECT_FALSE(params.loadDamaged) << c.what;
    }
}

TEST(JpegDamage, AFlippedEntropyByteIsDamageExactlyWhenDjpegWarns) {
    // Bytes across the scans of three coding processes, each flipped alone;
    // flips that make or break a 0xFF are left out (they make markers).
    int compared = 0, flagged = 0;
    for (const char* options : {"", "-progressive", "-arithmetic"}) {
        const std::string file = CjpegFixture(options);
        for (const TJpegSpan& s : JpegSpans(file)) {
            if (s.code != 0xDA) continue;
            // Every 23rd byte from the second byte of each scan, so at - 1 always lies inside the
            // same scan's data.
            for (size_t at = s.data + 1; at < s.end; at += 23) {
                const uint8_t b = uint8_t(file[at]);
                if (b == 0xFF || uint8_t(file[at - 1]) == 0xFF || (b ^ 0x5A) == 0xFF) continue;
                std::string damaged = file;
                damaged[at] = char(b ^ 0x5A);
                const int djpeg = DjpegStatus(damaged);
                TIEBitmap bmp;
                TIOParamsVals params;
                // A flip that djpeg rejects outright, or that aborts the load, leaves nothing to
                // compare and is not counted.
                if (djpeg == 1 || LoadJpegBytes(damaged, bmp, params).aborted) continue;
                // djpeg's warning status and loadDamaged must agree both ways: no damage without a
                // warning, and no warning without damage.
                EXPECT_EQ(params.loadDamaged, djpeg == 2) << options << " byte " << at;
                ++compared;
                flagged += params.loadDamaged;
            }
        }
    }
    // Keeps the test from passing on too few flips or on flips that rarely matter: with 200
    // compared, at least 51 must be flagged.
    EXPECT_GT(compared, 150);
    EXPECT_GT(flagged, compared / 4);
}
