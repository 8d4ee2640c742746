// A load asked to stop at damage decodes nothing past it: the JPEG reader
// leaves the library at the first warning that means invented pixels, the
// TIFF reader reads no strip or tile after the first one not whole. Without
// the request both deliver every row they can.
#include <gtest/gtest.h>

#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/tiff/TIFFReader.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEDibBitmap.h"
#include "tests/corrupt/CorruptFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegDamageFixtures.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

struct TOutcome {
    int rows = 0;
    bool aborted = false, damaged = false, allocated = false;
};

// A tall picture with detail in every row, so that its scans are long.
std::string TallJpeg(const std::string& options) {
    const int w = 256, h = 4096;
    std::string pnm = "P6\n256 4096\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pnm += char(x * 7 + y * 3);
            pnm += char((x * y) >> 3);
            pnm += char((x ^ y) * 5);
        }
    TempDir dir;
    WriteFileBytes(dir / "in.ppm", pnm);
    RunCommand("cjpeg " + options + " -outfile " + Quote(dir / "out.jpg") + " " + Quote(dir / "in.ppm"));
    return ReadFileBytes(dir / "out.jpg");
}

// Undecodable Huffman data (all one-bits, stuffed) early in the first scan.
// libjpeg-turbo's fast decoding path takes such codes for zero without a
// word; its progressive decoder reports them at once.
std::string WithBadCodeEarly(const std::string& jpeg) {
    for (const TJpegSpan& s : JpegSpans(jpeg)) {
        if (s.code != 0xDA) continue;
        std::string allOnes;
        for (int i = 0; i < 8; ++i) allOnes += std::string("\xFF\x00", 2);
        size_t at = s.data + 64;
        while (uint8_t(jpeg[at - 1]) == 0xFF) ++at;
        return jpeg.substr(0, at) + allOnes + jpeg.substr(at + 16);
    }
    return {};
}

// The first restart marker gone: the decoder finds the second where it
// expects the first and reports it there.
std::string WithoutFirstRestart(const std::string& jpeg) {
    const size_t at = jpeg.find(std::string("\xFF\xD0", 2));
    return at == std::string::npos ? std::string() : jpeg.substr(0, at) + jpeg.substr(at + 2);
}

TOutcome LoadJpeg(TWatchedStream& stream, bool stop) {
    TIEBitmap bmp;
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TJpegReadOptions options;
    options.load.stopOnDamage = stop;
    const TLoadResult result = ReadJpeg(stream, bmp, options, progress, params);
    TOutcome o;
    o.rows = static_cast<int>(result.rows);
    // A decode stopped at the damage did not deliver the image.
    o.aborted = aborting || (stop && !result.Loaded()) || !JpegLoadDelivered(result, params.height);
    o.damaged = result.status == TLoadStatus::damaged;
    o.allocated = !bmp.IsEmpty();
    return o;
}

TOutcome LoadTiff(TWatchedStream& stream, bool stop) {
    IERegisterBuiltinCodecs();  // the LZW routine
    TIEBitmap bmp;
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    int pages = 0;
    TTIFFReadOptions options;
    options.load.stopOnDamage = stop;
    const TLoadResult result = ReadTIFF(bmp, stream, pages, options, progress, params);
    TOutcome o;
    // A stopped load is one whose rows a caller may not use.
    o.aborted = aborting || !(result.Loaded() || (result.status == TLoadStatus::damaged && !stop));
    o.damaged = result.status == TLoadStatus::damaged;
    o.allocated = !bmp.IsEmpty();
    return o;
}

}  // namespace

TEST(StopAtDamage, JpegDecodeEndsAtTheFirstBadCode) {
    const struct {
        const char* what;
        const char* options;
        std::string (*damage)(const std::string&);
        int mostRows;  // rows a stopped decode may still deliver
    } cases[] = {
        {"baseline", "-restart 1", WithoutFirstRestart, 32},
        // Every scan is read before the first row comes out: a stop in the
        // first one decodes and allocates nothing.
        {"progressive", "-progressive", WithBadCodeEarly, 0},
    };
    for (const auto& c : cases) {
        const std::string damaged = c.damage(TallJpeg(c.options));
        ASSERT_GT(damaged.size(), 400000u) << c.what;

        TWatchedStream all(damaged);
        const TOutcome everything = LoadJpeg(all, false);
        EXPECT_FALSE(everything.aborted) << c.what;
        EXPECT_TRUE(everything.damaged) << c.what;
        EXPECT_EQ(everything.rows, 4096) << c.what;
        EXPECT_EQ(all.FurthestRead(), int64_t(damaged.size())) << c.what;

        TWatchedStream some(damaged);
        const TOutcome stopped = LoadJpeg(some, true);
        EXPECT_TRUE(stopped.aborted) << c.what;
        EXPECT_TRUE(stopped.damaged) << c.what;
        EXPECT_LE(stopped.rows, c.mostRows) << c.what;
        if (c.mostRows == 0) {
            EXPECT_FALSE(stopped.allocated) << c.what;
        }
        // The source reads 64 KiB at a time; the damage lies in the first.
        EXPECT_LE(some.FurthestRead(), 2 * 65536) << c.what;
    }
}

// A decode writes the rows of a block that still holds the image before:
// whatever rows it does not deliver (a stop, a row limit) are cleared, so no
// pixel of another file can turn up in this one.
TEST(StopAtDamage, JpegRowsNotDeliveredHoldNothingOfTheImageBefore) {
    const std::string damaged = WithoutFirstRestart(TallJpeg("-restart 1"));
    std::string white = "P6\n256 4096\n255\n" + std::string(256 * 4096 * 3, '\xff');
    TempDir dir;
    WriteFileBytes(dir / "white.ppm", white);
    RunCommand("cjpeg -outfile " + Quote(dir / "white.jpg") + " " + Quote(dir / "white.ppm"));
    const std::string whiteJpeg = ReadFileBytes(dir / "white.jpg");

    const struct {
        const char* what;
        bool stop;
        int maxLines;
    } cases[] = {{"stopped at damage", true, -1}, {"row limit", false, 100}};
    TIEDibBitmap::KeepFreedBlock(true);
    for (const auto& c : cases) {
        for (bool sameBitmap : {false, true}) {
            TIEBitmap first;
            first.SetLocation(ieTBitmap);
            TIEBitmap fresh;
            fresh.SetLocation(ieTBitmap);
            TIEBitmap& second = sameBitmap ? first : fresh;
            TIOParamsVals params;
            bool aborting = false;
            TProgressRec progress;
            progress.Aborting = &aborting;
            TWatchedStream whiteStream(whiteJpeg);
            ASSERT_EQ(ReadJpeg(whiteStream, first, TJpegReadOptions{}, progress, params).rows, 4096);
            if (!sameBitmap) first.FreeImage();  // its block is kept for the next

            TIOParamsVals again;
            aborting = false;
            TJpegReadOptions options;
            options.maxLines = c.maxLines;
            options.load.stopOnDamage = c.stop;
            TWatchedStream stream(damaged);
            const int rows = static_cast<int>(ReadJpeg(stream, second, options, progress, again).rows);
            ASSERT_LT(rows, 4096) << c.what;
            ASSERT_EQ(second.Height(), 4096) << c.what;
            for (int y = rows; y < 4096; ++y) {
                const uint8_t* row = second.GetRow(y);
                for (int i = 0; i < 256 * 3; ++i)
                    ASSERT_EQ(row[i], 0) << c.what << " same=" << sameBitmap << " " << y << "," << i;
            }
        }
    }
    TIEDibBitmap::KeepFreedBlock(false);
}

TEST(StopAtDamage, JpegDecodeOfWholeDataIsNotStopped) {
    const std::string whole = CjpegFixture("-progressive");
    TWatchedStream stream(whole);
    const TOutcome o = LoadJpeg(stream, true);
    EXPECT_FALSE(o.aborted);
    EXPECT_FALSE(o.damaged);
    EXPECT_EQ(o.rows, 64);
}

TEST(StopAtDamage, TiffPageReadsNoBlockAfterTheFirstDamagedOne) {
    const struct {
        const char* what;
        const char* make;
        int perPlane;  // blocks of one plane; 0: chunky
    } cases[] = {
        {"strips", "convert rose: r.tif && tiffcp -c lzw -r 2 r.tif t.tif", 0},
        {"tiles", "convert rose: r.tif && tiffcp -c lzw -t -w 16 -l 16 r.tif t.tif", 0},
        {"separate planes", "convert rose: r.tif && tiffcp -c lzw -p separate -r 4 r.tif t.tif", 12},
        {"JPEG strips", "convert rose: -resize 200% r.tif && tiffcp -c jpeg -r 16 r.tif t.tif", 0},
    };
    for (const auto& c : cases) {
        TDataLastTiff tiff = MakeDataLastTiff(c.make);
        ASSERT_GT(tiff.blocks.size(), 4u) << c.what;
        // Block 1 (of every plane's strips, the second) holds bad data from
        // its third byte on: codes beyond the LZW table, or no Huffman code.
        const TBlock bad = tiff.blocks[1];
        for (size_t i = bad.offset + 2; i < bad.End(); ++i) tiff.bytes[i] = char(0xFF);
        // No block past the second of its plane may be read once it failed.
        auto later = [&](size_t k) { return int(c.perPlane ? k % c.perPlane : k) >= 2; };

        TWatchedStream all(tiff.bytes);
        const TOutcome everything = LoadTiff(all, false);
        EXPECT_FALSE(everything.aborted) << c.what;
        EXPECT_TRUE(everything.damaged) << c.what;
        EXPECT_TRUE(all.ReadWithin(tiff.blocks.back().offset, tiff.blocks.back().End())) << c.what;

        TWatchedStream some(tiff.bytes);
        const TOutcome stopped = LoadTiff(some, true);
        EXPECT_TRUE(stopped.aborted) << c.what;
        EXPECT_TRUE(stopped.damaged) << c.what;
        for (size_t k = 0; k < tiff.blocks.size(); ++k)
            if (later(k)) {
                EXPECT_FALSE(some.ReadWithin(tiff.blocks[k].offset, tiff.blocks[k].End())) << c.what << " block " << k;
            }
    }
}

TEST(StopAtDamage, TiffBlockCutByTheFileEndIsNotRead) {
    const TDataLastTiff tiff = MakeDataLastTiff("convert rose: r.tif && tiffcp -c lzw -r 8 r.tif t.tif");
    const TBlock last = tiff.blocks.back();
    const std::string cut = tiff.bytes.substr(0, last.offset + last.length / 2);
    TWatchedStream stream(cut);
    const TOutcome o = LoadTiff(stream, true);
    EXPECT_TRUE(o.aborted);
    EXPECT_TRUE(o.damaged);
    EXPECT_FALSE(stream.ReadWithin(last.offset, last.End()));
}

TEST(StopAtDamage, TheRunsLoadStopsAndCallsTheFileDamaged) {
    if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    TempDir dir;
    WriteFileBytes(dir / "p.jpg", WithBadCodeEarly(TallJpeg("-progressive")));
    TImageView source, target;
    TViewFileSteps steps(source, target, [] { return TBorderSettings{}; });
    EXPECT_EQ(steps.LoadFile((dir / "p.jpg").string()), TLoadOutcome::damaged);
    // Stopped in the first scan: the picture was never given memory.
    EXPECT_TRUE(source.GetBitmap()->IsEmpty());
}
