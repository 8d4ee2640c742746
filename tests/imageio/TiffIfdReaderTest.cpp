// TIFF header and IFD reading, judged against files libtiff writes.
#include <gtest/gtest.h>

#include <string>
#include <tiffio.h>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEWideFileStream.h"
#include "tests/imageio/TiffBuilder.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Three pages with tags of several types, in the given libtiff mode.
std::string WriteWithLibtiff(const TempDir& dir, const char* name, const char* mode) {
    std::string path = (dir / name).string();
    // The mode letters choose the layout: "l" or "b" sets little- or big-endian order, and an
    // added "8" writes BigTIFF, which gives the four cases of the test below.
    TIFF* t = TIFFOpen(path.c_str(), mode);
    EXPECT_NE(t, nullptr);
    for (int page = 0; page < 3; ++page) {
        // 70000 and above does not fit a SHORT, so the width is stored as a LONG, and each page
        // has its own width so a wrong page shows.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 70000 + page);  // LONG
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // With 2 rows and 1 row per strip, each page has two strips, so StripOffsets holds two
        // values, which the test checks.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        // 299.5 is not a whole number, so both the numerator and the denominator of the RATIONAL
        // must be read right.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 299.5f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Longer than four bytes, so the text is stored away from the entry, at an offset.
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a description longer than four bytes");
        TIFFSetField(t, TIFFTAG_SOFTWARE, "abc");  // fits inline with its zero
        // PageNumber is two SHORTs, this page's index and the total of 3, in one entry.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, page, 3);
        std::string row(70000 + page, static_cast<char>(page));
        TIFFWriteScanline(t, row.data(), 0, 0);
        TIFFWriteScanline(t, row.data(), 1, 0);
        // Each call ends one directory and links it from the previous one, giving a chain of three
        // IFDs.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return path;
}

}  // namespace

TEST(TiffIfdReader, ReadsWhatLibtiffWroteInEveryLayout) {
    TempDir dir;
    struct Case {
        const char* mode;
        bool little;
        bool big;
    } cases[] = {{"wl", true, false}, {"wb", false, false}, {"wl8", true, true}, {"wb8", false, true}};
    for (const Case& c : cases) {
        std::string path = WriteWithLibtiff(dir, "t.tif", c.mode);
        // libtiff reopens the same file as the reference for every value compared below.
        TIFF* lt = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(lt, nullptr);
        TIEWideFileStream fs(path, fmOpenRead);
        TIETIFFHeaderInfo h;
        // With no preparsed header, the byte order, the BigTIFF flag and the first offset all come
        // from the stream.
        ASSERT_TRUE(ReadTIFFHeader(fs, nullptr, h)) << c.mode;
        EXPECT_EQ(h.littleEndian, c.little) << c.mode;
        EXPECT_EQ(h.bigTiff, c.big) << c.mode;
        for (int page = 0; page < 3; ++page) {
            // libtiff moves to the same page that ReadIFD parses, so the two readers compare the
            // same directory.
            ASSERT_TRUE(TIFFSetDirectory(lt, static_cast<tdir_t>(page)));
            TIETIFFIFDReader ifd;
            ifd.SetHeader(h);
            ifd.stream = &fs;
            int count = 0;
            // ReadIFD follows the next links from the first IFD to the page'th one, and count
            // comes back as the chain's length, 3 here for every page.
            ASSERT_TRUE(ifd.ReadIFD(page, h.firstIFD, count)) << c.mode << page;
            EXPECT_EQ(count, 3);
            uint32_t w = 0;
            TIFFGetField(lt, TIFFTAG_IMAGEWIDTH, &w);
            EXPECT_EQ(ifd.GetInteger(TTIFFTag::imageWidth, -1), static_cast<int64_t>(w)) << c.mode << page;
            float xres = 0, yres = 0;
            TIFFGetField(lt, TIFFTAG_XRESOLUTION, &xres);
            TIFFGetField(lt, TIFFTAG_YRESOLUTION, &yres);
            // EXPECT_DOUBLE_EQ holds because 299.5 and 72 are exact in a float.
            EXPECT_DOUBLE_EQ(ifd.GetRational(TTIFFTag::xResolution, 0, 0), xres) << c.mode;
            EXPECT_DOUBLE_EQ(ifd.GetRational(TTIFFTag::yResolution, 0, 0), yres) << c.mode;
            // ResolutionUnit is a SHORT holding RESUNIT_INCH, which is 2, and the rational getter
            // returns it unchanged.
            EXPECT_DOUBLE_EQ(ifd.GetRational(TTIFFTag::resolutionUnit, 0, 0), 2.0);  // a SHORT reads as its value
            char* desc = nullptr;
            TIFFGetField(lt, TIFFTAG_IMAGEDESCRIPTION, &desc);
            // With true the trailing zero is dropped; the next line shows that false keeps it,
            // giving 4 bytes.
            EXPECT_EQ(ifd.GetString(TTIFFTag::imageDescription, true), desc);
            EXPECT_EQ(ifd.GetString(TTIFFTag::software, true), "abc");
            EXPECT_EQ(ifd.GetString(TTIFFTag::software, false), std::string("abc\0", 4));
            uint16_t pn = 0, pt = 0;
            TIFFGetField(lt, TIFFTAG_PAGENUMBER, &pn, &pt);
            EXPECT_EQ(ifd.GetIntegerArray(TTIFFTag::pageNumber), (std::vector<int64_t>{pn, pt}));
            uint64_t* offsets = nullptr;
            TIFFGetField(lt, TIFFTAG_STRIPOFFSETS, &offsets);
            // Both layouts are compared against libtiff's 64-bit offsets, so values stored as LONG
            // and as LONG8 must widen alike.
            std::vector<int64_t> ours = ifd.GetIntegerArray(TTIFFTag::stripOffsets);
            ASSERT_EQ(ours.size(), 2u);
            EXPECT_EQ(ours[0], static_cast<int64_t>(offsets[0]));
            EXPECT_EQ(ours[1], static_cast<int64_t>(offsets[1]));
            EXPECT_EQ(ifd.GetInteger(999, 42), 42);  // a tag nobody uses
            // Index 5 is past the single value, and the result is 0, not the default, which
            // applies only to an absent tag.
            EXPECT_EQ(ifd.GetInteger(TTIFFTag::imageWidth, 42, 5), 0);  // past the count
        }
        // Asking for page 3, one past the last, fails, but the walk still counts the 3
        // directories.
        TIETIFFIFDReader ifd;
        ifd.SetHeader(h);
        ifd.stream = &fs;
        int count = 0;
        EXPECT_FALSE(ifd.ReadIFD(3, h.firstIFD, count));
        EXPECT_EQ(count, 3);
        TIFFClose(lt);
    }
}

TEST(TiffIfdReader, BrokenChainsAndHeadersEndCleanly) {
    // An IFD whose next link points back to an earlier IFD: the walk ends.
    std::string s = MakeTiff(true, PlainImageTags(), 200, 80);
    // MakeTiff's IFD ends at 62, so a second IFD of one entry fits at 80: count, tag, type, count,
    // value, then the next link at 94.
    Put16(s, 80, 1, true);
    Put16(s, 82, IENum(TTIFFTag::imageWidth), true);
    Put16(s, 84, ttSHORT, true);
    Put32(s, 86, 1, true);
    Put32(s, 90, 5, true);
    Put32(s, 94, 8, true);  // back to the first
    TIEMemoryStream ms(s.data(), static_cast<int64_t>(s.size()));
    TIETIFFHeaderInfo h;
    ASSERT_TRUE(ReadTIFFHeader(ms, nullptr, h));
    TIETIFFIFDReader ifd;
    ifd.stream = &ms;
    int count = 0;
    // The walk reaches the second IFD, sees its link lead back to offset 8, and stops with 2
    // directories.
    ASSERT_TRUE(ifd.ReadIFD(1, h.firstIFD, count));
    EXPECT_EQ(count, 2);
    // The width of 5 comes only from the second IFD (the first has 10), so the entries read are
    // page 1's.
    EXPECT_EQ(ifd.GetInteger(TTIFFTag::imageWidth, 0), 5);

    // A huge entry count in a small file does not allocate beyond the file.
    std::string huge = MakeTiff(true, PlainImageTags(), 64);
    // 0xFFFF entries of 12 bytes would need about 786 KB in a 64-byte file.
    Put16(huge, 8, 0xFFFF, true);
    TIEMemoryStream hs(huge.data(), static_cast<int64_t>(huge.size()));
    TIETIFFIFDReader big;
    big.stream = &hs;
    // The result is ignored, because only the number of entries kept is checked.
    big.ReadIFD(0, 8, count);
    EXPECT_LE(big.EntryCount(), 6);

    // Each header below is malformed in a different way, and ReadTIFFHeader must return false for
    // each one without throwing.
    struct Case {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"no byte order", "XX*\0\x08\0\0\0"},
        {"first IFD at 0", std::string("II*\0\0\0\0\0", 8) + std::string(20, '\0')},
        {"first IFD past the end", std::string("II*\0\xFF\0\0\0", 8) + std::string(20, '\0')},
        {"BigTIFF with offset size 4", std::string("II+\0\x04\0\0\0", 8) + std::string(20, '\0')},
        {"cut header", std::string("II*", 3)},
    };
    for (const auto& c : bad) {
        TIEMemoryStream bs(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        TIETIFFHeaderInfo bh;
        EXPECT_FALSE(ReadTIFFHeader(bs, nullptr, bh)) << c.name;
    }
}

TEST(TiffIfdReader, PreparsedHeaderTakesOrderAndOffsetFromTheCaller) {
    std::string s = MakeTiff(false, PlainImageTags());
    TIEMemoryStream ms(s.data(), static_cast<int64_t>(s.size()));
    TIETIFFHeader pre;
    pre.byteOrder = IENum(TTIFFByteOrder::bigEndian);
    pre.firstIFD = 0x08000000;  // the bytes 00 00 00 08 as a little-endian word
    TIETIFFHeaderInfo h;
    // With a preparsed header, the order and the first offset come from it; firstIFD is swapped by
    // the stated big-endian order, so 0x08000000 comes out as 8.
    ASSERT_TRUE(ReadTIFFHeader(ms, &pre, h));
    EXPECT_FALSE(h.littleEndian);
    EXPECT_EQ(h.firstIFD, 8u);
    TIETIFFIFDReader ifd;
    ifd.SetHeader(h);
    ifd.stream = &ms;
    int count = 0;
    ASSERT_TRUE(ifd.ReadIFD(0, h.firstIFD, count));
    EXPECT_EQ(ifd.GetInteger(TTIFFTag::imageLength, 0), 10);
    // FindTag gives an index that EntryAt takes, and the entry keeps the type MakeTiff wrote.
    EXPECT_EQ(ifd.EntryAt(ifd.FindTag(TTIFFTag::bitsPerSample)).type, ttSHORT);
}
