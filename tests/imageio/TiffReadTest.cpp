// The TIFF reader's page selection, record fields, metadata blocks and the
// files that break other readers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imageio/TIOTIFFCodes.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEICC.h"
#include "tests/imageio/TiffBuilder.h"
#include "tests/imageio/TiffReadOracle.h"
#include "tests/imageio/TiffReadSupport.h"

using namespace quillet::test;

namespace {

// Offset at which each built file's data follows the directory that MakeTiff writes; GrayPage's
// strip and the metadata blocks both start here.
constexpr uint32_t kDataAt = 256;

// A 10 x 10 uncompressed 8-bit gray page, pixel (x, y) = 10 y + x, its one
// strip at kDataAt, with the rows per strip and byte count given.
std::string GrayPage(uint32_t rowsPerStrip, uint32_t byteCount) {
    std::vector<TiffEntry> tags = PlainImageTags();
    tags.push_back({TTIFFTag::stripOffsets, ttLONG, 1, kDataAt});
    tags.push_back({TTIFFTag::rowsPerStrip, ttLONG, 1, rowsPerStrip});
    tags.push_back({TTIFFTag::stripByteCounts, ttLONG, 1, byteCount});
    std::string s = MakeTiff(true, tags, kDataAt);
    // All 100 pixel bytes are written whatever byteCount declares, so the counts of 7 and 0 test a
    // count that understates a strip whose data is really there.
    for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// The directory entry of a tag in a little-endian classic file, renamed to
// another tag number so the page no longer has it.
void RenameTag(std::string& s, uint16_t from, uint16_t to) {
    // The first IFD offset is at byte 4 and the entry count is at the IFD's start. Entries are 12
    // bytes each after the 2-byte count, with the tag in each entry's first two bytes. Every entry
    // carrying the tag is renamed.
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const uint32_t ifd = IELoadLE32(p + 4);
    const uint16_t n = IELoadLE16(p + ifd);
    for (uint16_t k = 0; k < n; ++k)
        if (IELoadLE16(p + ifd + 2 + 12 * k) == from) Put16(s, ifd + 2 + 12 * k, to, true);
}

}  // namespace

TEST(TiffRead, PagesAreChosenByIndexAndCounted) {
    TempDir dir;
    Tool("convert -size 20x10 gradient: -depth 8 " + Quote(dir / "a.tif"));
    Tool("convert -size 30x15 -seed 2 plasma: -depth 8 " + Quote(dir / "b.tif"));
    // tiffcp given two inputs writes both of them as pages of one file: an 8-bit gray gradient,
    // then a plasma RGB page of another size, so each index shows by its width and format.
    Tool("tiffcp " + Quote(dir / "a.tif") + " " + Quote(dir / "b.tif") + " " + Quote(dir / "two.tif"));
    for (int index : {0, 1}) {
        auto r = ReadTiffFile(dir / "two.tif", [&](TIOParamsVals& p, TTIFFReadOptions&) {
            p.SetImageIndex(index);
            // The native format keeps the stored layout, so the gray page stays ie8g instead of
            // being widened.
            p.nativePixelFormat = true;
        });
        ASSERT_FALSE(r->aborted) << index;
        // Both the out-parameter and the record report the page count, whichever page was chosen.
        EXPECT_EQ(r->imageCount, 2);
        EXPECT_EQ(r->params.imageCount, 2);
        EXPECT_EQ(r->bitmap.Width(), index ? 30 : 20);
        EXPECT_EQ(r->bitmap.PixelFormat(), index ? ie24RGB : ie8g);
        EXPECT_EQ(r->params.samplesPerPixel, index ? 3 : 1);
    }
    // Index 2 is past the last page; nothing usable loads, yet the count is still reported.
    auto third = ReadTiffFile(dir / "two.tif", [](TIOParamsVals& p, TTIFFReadOptions&) { p.SetImageIndex(2); });
    EXPECT_TRUE(third->aborted);
    EXPECT_EQ(third->imageCount, 2);
}

TEST(TiffRead, OneStripWhateverRowsPerStripSaysAndFullRowsOfAShortCount) {
    // An all-ones RowsPerStrip, 0, or 1000 for a 10-row page all mean the single strip must cover
    // the whole image. Counts of 7 and 0 understate the 100 bytes, yet the test expects all ten
    // rows read and the page not marked damaged.
    const struct {
        uint32_t rowsPerStrip, byteCount;
    } cases[] = {{0xFFFFFFFF, 100}, {0, 100}, {1000, 100}, {10, 7}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        auto r = ReadTiffBytes(GrayPage(c.rowsPerStrip, c.byteCount), Native);
        ASSERT_FALSE(r->aborted) << c.rowsPerStrip << " " << c.byteCount;
        ASSERT_EQ(r->bitmap.PixelFormat(), ie8g);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_EQ(r->bitmap.GetRow(y)[x], 10 * y + x) << c.rowsPerStrip << " " << y;
        EXPECT_FALSE(r->Damaged());
    }
}

TEST(TiffRead, BilevelFaxWithoutPhotometricIsWhiteIsZero) {
    TempDir dir;
    // ImageMagick writes a one-bit page, and tiffcp recompresses it as CCITT Group 4.
    Tool("convert -size 61x23 -seed 4 plasma: -monochrome -depth 1 " + Quote(dir / "b.tif"));
    Tool("tiffcp -c g4 " + Quote(dir / "b.tif") + " " + Quote(dir / "g4.tif"));
    // libtiff decodes the stored bits before the tag is renamed, giving the reference to compare
    // against.
    const TLibtiffPage stored = LibtiffSamples(dir / "g4.tif");
    std::string bytes = ReadFileBytes(dir / "g4.tif");
    // Tag 262 is Photometric; giving it a private number makes the reader fall back to its own
    // default.
    RenameTag(bytes, 262, 65001);
    auto r = ReadTiffBytes(bytes);
    ASSERT_FALSE(r->aborted);
    EXPECT_EQ(r->params.tiff.tiffPhotometric, tiffpWhiteIsZero);
    EXPECT_EQ(r->params.tiff.tiffCompression, tiffcG4Fax);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            // Without a photometric a stored 1 is black, and white is a set bit.
            const bool one = (stored.Row(y)[x / 8] >> (7 - x % 8)) & 1;
            // Bit x of a one-bit row is in byte x / 8, most significant bit first, e.g. x = 10 is
            // bit 5 of byte 1.
            const bool set = (r->bitmap.GetRow(y)[x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(set, !one) << x << "," << y;
        }
}

TEST(TiffRead, ResolutionInCentimetresBecomesWholeDotsPerInch) {
    TempDir dir;
    const auto file = dir / "cm.tif";
    Tool("convert -size 8x8 xc:gray " + Quote(file));
    // Tags 282 and 283 are XResolution and YResolution, and tag 296 is ResolutionUnit, where 3
    // means centimetres.
    Tool("tiffset -s 282 118.11 " + Quote(file));
    Tool("tiffset -s 283 47.24 " + Quote(file));
    Tool("tiffset -s 296 3 " + Quote(file));
    auto r = ReadTiffFile(file, [](TIOParamsVals&, TTIFFReadOptions& o) { o.parametersOnly = true; });
    ASSERT_FALSE(r->aborted);
    // 118.11 per cm × 2.54 = 299.9994, kept exactly in exif, but the whole dpi is 299, so it is
    // truncated rather than rounded; 47.24 × 2.54 = 119.9896 likewise gives 119.
    EXPECT_EQ(r->params.dpiX, 299);
    EXPECT_NEAR(r->params.exif.xResolution, 299.9994, 1e-3);
    EXPECT_EQ(r->params.dpiY, 119);
    // As stored, for the writer to put back.
    EXPECT_EQ(r->params.resolutionAsRead.exif.state, TIOBlockState::present);
    EXPECT_EQ(r->params.resolutionAsRead.exif.unit, 3);
    const TIORational x = r->params.resolutionAsRead.exif.x;
    // den is checked first so the ratio below cannot divide by zero.
    ASSERT_NE(x.den, 0u);
    EXPECT_NEAR(double(x.num) / x.den, 118.11, 1e-4);
}

TEST(TiffRead, EveryMetadataBlockGoesToItsHolder) {
    // Directory entries pointing at data behind the directory.
    const std::string iptc = std::string("\x1c\x02\x78\x00\x03", 5) + "abc";  // caption "abc", 8 bytes
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const std::string photoshop = "8BIM\x04\x04 resources";
    const std::string source = "layers of the source";
    const std::string wang = "wang annotation bytes";
    const std::string own = "our own annotation bytes";
    struct Block {
        uint16_t tag, type;
        std::string data;
    } blocks[] = {{33723, ttLONG, iptc},        {700, ttBYTE, xmp},       {34377, ttBYTE, photoshop},
                  {37724, ttUNDEFINED, source}, {32932, ttBYTE, wang},    {40101, ttBYTE, own},
                  {65123, ttBYTE, "a scanner's own"}};
    std::vector<TiffEntry> tags = PlainImageTags();
    // StripOffsets 1000 lies past every block. The file is padded to 1100 bytes so that offset
    // exists, though parametersOnly decodes no pixels.
    tags.push_back({TTIFFTag::stripOffsets, ttLONG, 1, 1000});
    std::string tail;
    for (const Block& b : blocks) {
        // The IPTC block is declared LONG, so its count is in 4-byte units: the 8-byte record
        // gives a count of 2, while the other blocks count bytes.
        const uint32_t count = b.type == ttLONG ? uint32_t(b.data.size() / 4) : uint32_t(b.data.size());
        // Each value offset points at the block's place in tail, which begins at kDataAt.
        tags.push_back({static_cast<TTIFFTag>(b.tag), b.type, count, uint32_t(kDataAt + tail.size())});
        // An odd-length block gets one zero byte, so the next block's offset stays even, as TIFF
        // word alignment expects.
        tail += b.data + std::string(b.data.size() % 2, '\0');
    }
    std::string file = MakeTiff(true, tags, kDataAt) + tail;
    file.resize(1100, '\x80');
    auto r = ReadTiffBytes(file, [](TIOParamsVals&, TTIFFReadOptions& o) { o.parametersOnly = true; });
    ASSERT_FALSE(r->aborted);
    const TIOParamsVals& p = r->params;
    ASSERT_EQ(p.meta.iptcRecords.Count(), 1);
    EXPECT_EQ(p.meta.iptcRecords.StringItem(0), "abc");
    EXPECT_EQ(p.meta.xmpPacket, xmp);
    EXPECT_EQ(std::string(p.tiff.tiffPhotoshopData.begin(), p.tiff.tiffPhotoshopData.end()), photoshop);
    EXPECT_EQ(std::string(p.tiff.tiffImageSourceData.begin(), p.tiff.tiffImageSourceData.end()), source);
    ASSERT_TRUE(p.meta.imagingAnnotations);
    EXPECT_EQ(std::string(p.meta.imagingAnnotations->begin(), p.meta.imagingAnnotations->end()), wang);
    const std::vector<uint8_t>& ownBytes = p.meta.annotationBlock.Bytes();
    EXPECT_EQ(std::string(ownBytes.begin(), ownBytes.end()), own);
    // A tag nobody interprets is carried as it was.
    ASSERT_EQ(p.meta.rawTags.ifd0.size(), 1u);
    EXPECT_EQ(p.meta.rawTags.ifd0[0].tag, 65123);
    EXPECT_EQ(std::string(p.meta.rawTags.ifd0[0].data.begin(), p.meta.rawTags.ifd0[0].data.end()), "a scanner's own");
}

TEST(TiffRead, AnEmbeddedProfileTravelsWithThePixels) {
    TempDir dir;
    const auto file = CopyTestDataFile("pillow/hopper.iccprofile.tif", dir.path());
    // exiftool extracts the ICC profile independently of our reader. More than 128 bytes means at
    // least a full profile header was found.
    const std::string profile = RunCommand("exiftool -b -icc_profile " + Quote(file));
    ASSERT_GT(profile.size(), 128u);
    auto r = ReadTiffFile(file);
    ASSERT_FALSE(r->aborted);
    ASSERT_TRUE(r->params.inputProfile);
    EXPECT_EQ(std::string(r->params.inputProfile->Raw().begin(), r->params.inputProfile->Raw().end()), profile);
    EXPECT_FALSE(r->params.inputProfile->IsApplied());  // colour management is off
    // The bitmap carries the very bytes the record holds.
    EXPECT_EQ(r->bitmap.ColorProfile().Raw(), r->params.inputProfile->Raw());
}

TEST(TiffRead, ExiftoolsIptcAndXmpAreRead) {
    TempDir dir;
    const auto file = dir / "m.tif";
    Tool("convert -size 12x9 xc:white " + Quote(file));
    Tool("exiftool -q -overwrite_original -IPTC:Caption-Abstract=harbour -XMP-dc:Title=quay " + Quote(file));
    auto r = ReadTiffFile(file, [](TIOParamsVals&, TTIFFReadOptions& o) { o.parametersOnly = true; });
    ASSERT_FALSE(r->aborted);
    // IPTC record 2, dataset 120 is Caption-Abstract.
    const int caption = r->params.meta.iptcRecords.IndexOf(2, 120);
    ASSERT_GE(caption, 0);
    EXPECT_EQ(r->params.meta.iptcRecords.StringItem(caption), "harbour");
    EXPECT_NE(r->params.meta.xmpPacket.find("quay"), std::string::npos);
}

TEST(TiffRead, TheRecordTellsHowThePageIsStored) {
    TempDir dir;
    Tool("convert -size 33x21 -seed 3 plasma: -depth 8 " + Quote(dir / "rgb.tif"));
    // Each tiffcp option sets one stored property: lzw:2 adds horizontal predictor 2, -B writes
    // big-endian, and -f lsb2msb gives FillOrder 2.
    const struct {
        const char* args;
        TTIFFCompression compression;
        int predictor, fillOrder;
        bool littleEndian;
    } cases[] = {
        {"-c lzw:2", tiffcLZW, 2, 1, true},        {"-c zip -B", tiffcAdobeDeflate, 1, 1, false},
        {"-c packbits", tiffcPackBits, 1, 1, true}, {"-c none -f lsb2msb", tiffcUncompressed, 1, 2, true},
        {"-c jpeg", tiffcJPEG, 1, 1, true},
    };
    for (const auto& c : cases) {
        const auto out = dir / "out.tif";
        // out.tif is overwritten by each case in turn.
        Tool(std::string("tiffcp ") + c.args + " " + Quote(dir / "rgb.tif") + " " + Quote(out));
        auto r = ReadTiffFile(out, [](TIOParamsVals&, TTIFFReadOptions& o) { o.parametersOnly = true; });
        ASSERT_FALSE(r->aborted) << c.args;
        EXPECT_EQ(r->params.tiff.tiffCompression, c.compression) << c.args;
        EXPECT_EQ(r->params.tiff.tiffPredictor, c.predictor) << c.args;
        EXPECT_EQ(r->params.tiff.tiffFillOrder, c.fillOrder) << c.args;
        EXPECT_EQ(r->params.tiff.tiffLittleEndian, c.littleEndian) << c.args;
        EXPECT_EQ(r->params.width, 33);
        EXPECT_EQ(r->params.height, 21);
        EXPECT_TRUE(r->bitmap.IsEmpty()) << "parameters only decode nothing";
    }
}

TEST(TiffRead, FilesThatBreakOtherReadersFailCleanlyOrLoad) {
    TempDir dir;
    const char* files[] = {"pillow/crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif",
                           "pillow/crash-1152ec2d1a1a71395b6f2ce6721c38924d025bf3.tif",
                           "pillow/libtiff_segfault.tif", "pillow/seek_too_large.tif"};
    for (const char* name : files)
        for (bool native : {false, true}) {
            auto r = ReadTiffFile(CopyTestDataFile(name, dir.path()),
                                  [&](TIOParamsVals& p, TTIFFReadOptions&) { p.nativePixelFormat = native; });
            // Loading or failing both pass, but a load that reports usable rows must have produced
            // pixels.
            if (!r->aborted) {
                EXPECT_FALSE(r->bitmap.IsEmpty()) << name;
            }
        }
    // A compression we do not know never loads (its rows would be garbage).
    auto logluv = ReadTiffFile(CopyTestDataFile("libtiff/logluv-3c-16b.tiff", dir.path()));
    EXPECT_TRUE(logluv->aborted);
}

TEST(TiffRead, BrokenDirectoriesAreRefused) {
    // The "no width" case has only ImageLength. "No strips" has no StripOffsets. In "bits differ",
    // BitsPerSample has a count of 2, with 8 and 16 packed into the 4-byte value field, low half
    // first, as the file is little-endian.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a TIFF", "PK\x03\x04 something else entirely"},
        {"empty", ""},
        {"no width", MakeTiff(true, {{TTIFFTag::imageLength, ttSHORT, 1, 4}, {TTIFFTag::stripOffsets, ttLONG, 1, 8}})},
        {"no strips", MakeTiff(true, PlainImageTags(), 200)},
        {"bits differ", MakeTiff(true, {{TTIFFTag::imageWidth, ttSHORT, 1, 4}, {TTIFFTag::imageLength, ttSHORT, 1, 4},
                                        {TTIFFTag::bitsPerSample, ttSHORT, 2, 8 | (16u << 16)},
                                        {TTIFFTag::samplesPerPixel, ttSHORT, 1, 2},
                                        {TTIFFTag::stripOffsets, ttLONG, 1, 8}}, 200)},
    };
    for (const auto& c : cases) {
        // ReadTiffBytes sets aborted whenever the result is neither loaded nor a tolerated damaged
        // load, so a refusal shows there.
        auto r = ReadTiffBytes(c.bytes);
        EXPECT_TRUE(r->aborted) << c.name;
    }
}

TEST(TiffRead, TheFrontLoadsFilesAndStreams) {
    TempDir dir;
    const auto file = dir / "ga.tif";
    // Copying gray into alpha gives a two-sample page whose libtiff rows hold gray then alpha for
    // each pixel.
    Tool("convert -size 21x13 -seed 8 plasma: -colorspace Gray -alpha copy -depth 8 " + Quote(file));
    const TLibtiffPage page = LibtiffSamples(file);
    IEInitialize();
    TImageIO io;
    io.SetNativePixelFormat(true);
    ASSERT_TRUE(io.LoadFile(file.string(), -1));
    EXPECT_EQ(io.Params().fileType, 1);
    EXPECT_EQ(io.Params().fileName, file.string());
    TIEBitmap* bmp = io.Bitmap();
    ASSERT_EQ(bmp->Width(), 21);
    // The mask the reader made became the bitmap's alpha channel.
    ASSERT_TRUE(bmp->HasAlphaChannel());
    // Alpha of pixel x sits at byte 2 x + 1 of the libtiff row, e.g. pixel 5 at byte 11.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) ASSERT_EQ(bmp->GetAlphaChannel()->GetRow(y)[x], page.Row(y)[2 * x + 1]);

    // Offsets count from where the TIFF starts in a stream.
    const std::string bytes = "some header of ours" + ReadFileBytes(file);
    TIEMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(19);
    TImageIO fromStream;
    ASSERT_TRUE(fromStream.LoadStreamFormat(stream, 1));
    EXPECT_EQ(fromStream.Bitmap()->Width(), 21);
    // A matching pixel from row 3 shows the prefix was skipped and the strips were found at their
    // shifted positions.
    EXPECT_EQ(fromStream.Bitmap()->GetRow(3)[0], bmp->GetRow(3)[0]);
}
