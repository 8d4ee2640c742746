// Decoding: pixel formats and colour spaces against djpeg and ImageMagick,
// resolution, scaling, markers, damaged and foreign data.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIEMemoryStream.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Reads one corpus file whole from the pillow test data folder. A name starting with "../" reaches
// a sibling folder, as the TIFF case in ForeignAndBrokenDataFailCleanly does.
std::string Corpus(const std::string& name) { return ReadFileBytes(TestDataDir() / "pillow" / name); }

// Every B, G, R triple of the bitmap against an R, G, B (or gray) sample array.
int MaxDifference(TIEBitmap& bmp, const TPnm& ref) {
    // Returns the largest absolute difference over every pixel and all three channels, so 0 means
    // identical and 1 means no sample is off by more than one level. Callers assert equal width
    // and height first, and the bitmap must hold three bytes per pixel.
    int worst = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* row = bmp.GetRow(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // The bitmap stores B, G, R, so bitmap channel c is paired with reference sample 2
                // - c: blue at c = 0 meets the third RGB sample. A one-channel reference gives its
                // gray sample to all three channels.
                const int r = ref.channels == 3 ? ref.samples[(size_t(y) * ref.width + x) * 3 + (2 - c)]
                                                : ref.samples[size_t(y) * ref.width + x];
                worst = std::max(worst, std::abs(int(row[3 * x + c]) - r));
            }
        }
    }
    return worst;
}

// Changes the density fields of the file's JFIF marker.
std::string WithDensity(std::string jpeg, uint8_t unit, uint16_t x, uint16_t y) {
    // Expects the JFIF identifier in the data. Counted from its first letter, offset 7 holds the
    // unit byte and offsets 8 to 11 hold the horizontal and vertical density, each big-endian.
    const size_t at = jpeg.find("JFIF");
    jpeg[at + 7] = char(unit);
    // High byte first: a density of 150 becomes 0x00 then 0x96.
    jpeg[at + 8] = char(x >> 8), jpeg[at + 9] = char(x);
    jpeg[at + 10] = char(y >> 8), jpeg[at + 11] = char(y);
    return jpeg;
}

// Encodes a w by h 24-bit image with default save parameters. Its three bytes per pixel are x, y
// and x + y, each cut to 8 bits.
std::string EncodeGradient(int w, int h) {
    TIEBitmap bmp;
    EXPECT_TRUE(bmp.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.GetRow(y);
        for (int x = 0; x < w; ++x) row[3 * x] = uint8_t(x), row[3 * x + 1] = uint8_t(y), row[3 * x + 2] = uint8_t(x + y);
    }
    TIOParamsVals params;
    return SaveJpegBytes(bmp, params);
}

}  // namespace

// Checks the default load against djpeg for colour and gray files. Every file comes out as 24-bit
// pixels, while the record still reports the stored colour space and sample count.
TEST(ReadJpeg, ColourAndGrayMatchDjpegExactly) {
    struct Case {
        const char* file;
        TIOJPEGColorSpace space;
        int samples;
    } cases[] = {{"hopper.jpg", jcYCbCr, 3}, {"hopper_gray.jpg", jcGray, 1}, {"flower.jpg", jcYCbCr, 3}};
    for (const Case& c : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        const TJpegLoad r = LoadJpegBytes(Corpus(c.file), bmp, params);
        ASSERT_FALSE(r.aborted) << c.file;
        EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
        // r.rows equal to the height shows the whole image was decoded, not just its first rows.
        EXPECT_EQ(r.rows, bmp.Height());
        EXPECT_EQ(params.jpeg.jpegColorSpace, c.space) << c.file;
        EXPECT_EQ(params.samplesPerPixel, c.samples);
        EXPECT_EQ(params.bitsPerSample, 8);
        EXPECT_EQ(params.imageCount, 1);
        EXPECT_FALSE(r.damaged);
        EXPECT_EQ(params.loadNotes.jpegWarningCount, 0);
        const TPnm ref = DecodeWithDjpeg(TestDataDir() / "pillow" / c.file);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(bmp.Width(), ref.width);
        ASSERT_EQ(bmp.Height(), ref.height);
        EXPECT_EQ(MaxDifference(bmp, ref), 0) << c.file;  // same library, same settings, B,G,R order
    }
}

// Each file is loaded twice, once with nativePixelFormat and once with the defaults, so the native
// result can be checked against the 24-bit one pixel by pixel.
TEST(ReadJpeg, NativePixelFormatKeepsGrayAndCmyk) {
    struct Case {
        const char* file;
        TIEPixelFormat native;
    } cases[] = {{"hopper_gray.jpg", ie8g}, {"pil_sample_cmyk.jpg", ieCMYK}, {"hopper.jpg", ie24RGB}};
    for (const Case& c : cases) {
        TIEBitmap bmp, wide;
        TIOParamsVals params, wideParams;
        params.nativePixelFormat = true;
        ASSERT_FALSE(LoadJpegBytes(Corpus(c.file), bmp, params).aborted);
        ASSERT_FALSE(LoadJpegBytes(Corpus(c.file), wide, wideParams).aborted);
        EXPECT_EQ(bmp.PixelFormat(), c.native) << c.file;
        if (c.native == ie8g) {
            for (int y = 0; y < bmp.Height(); ++y)
                for (int x = 0; x < bmp.Width(); ++x) {
                    const uint8_t g = bmp.GetRow(y)[x];
                    const uint8_t* p = wide.GetRow(y) + 3 * x;
                    // A native gray sample must appear unchanged in all three bytes of the 24-bit
                    // load.
                    ASSERT_TRUE(p[0] == g && p[1] == g && p[2] == g) << x << "," << y;
                }
        }
        if (c.native == ieCMYK) {
            // The 24-bit load is the fixed rule over the stored (inverted) bytes.
            for (int y = 0; y < bmp.Height(); ++y)
                for (int x = 0; x < bmp.Width(); ++x) {
                    const uint8_t* k = bmp.GetRow(y) + 4 * x;
                    const uint8_t* p = wide.GetRow(y) + 3 * x;
                    // Each colour byte is scaled by the fourth byte with integer division: k[0] =
                    // 200 with k[3] = 128 gives 25600 / 255 = 100. The first stored byte lands in
                    // p[2], the last of the B, G, R triple.
                    ASSERT_EQ(p[2], k[0] * k[3] / 255);
                    ASSERT_EQ(p[1], k[1] * k[3] / 255);
                    ASSERT_EQ(p[0], k[2] * k[3] / 255);
                }
        }
    }
}

// Compares the Adobe CMYK load with ImageMagick's sRGB conversion, allowing one level of
// difference in any sample.
TEST(ReadJpeg, AdobeCmykAgreesWithImageMagick) {
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(Corpus("pil_sample_cmyk.jpg"), bmp, params).aborted);
    EXPECT_EQ(params.jpeg.jpegColorSpace, jcYcck);  // Adobe transform 2
    EXPECT_EQ(params.samplesPerPixel, 4);
    int status = 0;
    const std::string rgb = RunCommand(
        "convert " + Quote(TestDataDir() / "pillow/pil_sample_cmyk.jpg") + " -colorspace sRGB -depth 8 rgb:- 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0);
    // The raw RGB output must hold exactly one triple per bitmap pixel before it is wrapped as a
    // three-channel reference.
    ASSERT_EQ(rgb.size(), size_t(bmp.Width()) * bmp.Height() * 3);
    TPnm ref{bmp.Width(), bmp.Height(), 3, std::vector<uint8_t>(rgb.begin(), rgb.end()), true};
    EXPECT_LE(MaxDifference(bmp, ref), 1);
}

// Unit 1 passes the densities through. For unit 2 (per centimetre) the expected values match
// density times 2.54 with the fraction dropped: 118 gives 299.72 and so 299, and 2 gives 5.08 and
// so 5. Unit 0 with 1 by 1 gives 1 by 1.
TEST(ReadJpeg, ResolutionFromJfifDensity) {
    struct Case {
        uint8_t unit;
        uint16_t x, y;
        int dpiX, dpiY;
    } cases[] = {{2, 118, 118, 299, 299}, {1, 150, 75, 150, 75}, {0, 1, 1, 1, 1}, {2, 1, 2, 2, 5}};
    for (const Case& c : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        ASSERT_FALSE(LoadJpegBytes(WithDensity(Corpus("hopper.jpg"), c.unit, c.x, c.y), bmp, params).aborted);
        EXPECT_EQ(params.dpiX, c.dpiX) << int(c.unit) << " " << c.x;
        EXPECT_EQ(params.dpiY, c.dpiY);
        EXPECT_EQ(params.exif.xResolution, c.dpiX);
    }
    // Any other unit leaves the record as it was.
    TIEBitmap bmp;
    TIOParamsVals params;
    // Preset values that a unit of 7 must not overwrite.
    params.SetDpiX(123);
    params.SetDpiY(45);
    ASSERT_FALSE(LoadJpegBytes(WithDensity(Corpus("hopper.jpg"), 7, 10, 10), bmp, params).aborted);
    EXPECT_EQ(params.dpiX, 123);
    EXPECT_EQ(params.dpiY, 45);
    // The real file in centimetres: 1 x 2 per cm.
    ASSERT_FALSE(LoadJpegBytes(Corpus("jfif_unit_cm.jpg"), bmp, params).aborted);
    EXPECT_EQ(params.dpiX, 2);
    EXPECT_EQ(params.dpiY, 5);
}

// With jscAuto the expected denominator is the largest of 8, 4, 2 and 1 whose scaled size still
// covers both requested sizes. For 100 by 100, one eighth gives 125 by 88, too short, so a quarter
// gives 250 by 175. A 900-wide request is more than 500 at one half, so the full size is kept.
// Zero requests and an unknown scale value also give full size. Scaled sizes round up: 700 / 8 =
// 87.5 gives 88.
TEST(ReadJpeg, ScaleChoices) {
    const std::string jpeg = EncodeGradient(1000, 700);
    struct Case {
        TIOJPEGScale scale;
        int reqW, reqH;
        int denom, w, h;
    } cases[] = {
        {jscAuto, 100, 100, 4, 250, 175},  // 1/8 gives 87 rows, fewer than 100
        {jscAuto, 100, 80, 8, 125, 88},
        {jscAuto, 900, 100, 1, 1000, 700},
        {jscAuto, 0, 0, 1, 1000, 700},
        {jscHalf, 0, 0, 2, 500, 350},
        {jscEighth, 0, 0, 8, 125, 88},
        {static_cast<TIOJPEGScale>(9), 0, 0, 1, 1000, 700},
    };
    for (const Case& c : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        params.jpeg.jpegScale = c.scale;
        params.width = c.reqW;
        params.height = c.reqH;
        TIEMemoryStream s(jpeg.data(), int64_t(jpeg.size()));
        bool abort = false;
        TProgressRec rec;
        rec.Aborting = &abort;
        ASSERT_TRUE(ReadJpeg(s, bmp, TJpegReadOptions{}, rec, params).Loaded());
        // After the load, params.width holds the scaled width while originalWidth and
        // originalHeight keep the stored 1000 by 700.
        EXPECT_EQ(params.jpeg.jpegScaleUsed, c.denom) << int(c.scale) << " " << c.reqW;
        EXPECT_EQ(bmp.Width(), c.w);
        EXPECT_EQ(bmp.Height(), c.h);
        EXPECT_EQ(params.width, c.w);
        EXPECT_EQ(params.originalWidth, 1000);
        EXPECT_EQ(params.originalHeight, 700);
    }
}

// The expected list starts with the inserted APP0, so the leading JFIF segment is not stored among
// the markers, while a later APP0 and the comments are.
TEST(ReadJpeg, FirstApp0DroppedLaterOnesKept) {
    const std::string extra = std::string("JFXX\0\x13", 6);
    std::string jpeg = Corpus("hopper.jpg");
    // After the JFIF marker (which hopper.jpg opens with) put a second APP0 and a comment.
    const size_t jfifLen = (uint8_t(jpeg[4]) << 8) | uint8_t(jpeg[5]);
    // Length 8 is six payload bytes plus the two length bytes. The high byte is fixed at 0, so
    // this holds only for payloads under 254 bytes.
    std::string seg = std::string("\xFF\xE0", 2) + char(0) + char(extra.size() + 2) + extra;
    // A comment marker of length 5: three text bytes plus the two length bytes.
    seg += std::string("\xFF\xFE\x00\x05hi!", 7);
    jpeg.insert(4 + jfifLen, seg);
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(jpeg, bmp, params).aborted);
    // hopper.jpg has its own comment after the inserted ones.
    ASSERT_EQ(params.jpeg.jpegMarkers.Count(), 3);
    EXPECT_EQ(params.jpeg.jpegMarkers.MarkerType(0), 0xE0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(params.jpeg.jpegMarkers.MarkerData(0)), 6), extra);
    EXPECT_EQ(params.jpeg.jpegMarkers.MarkerType(1), 0xFE);
    // MarkerLength reports the payload without the length bytes: 3 for "hi!".
    EXPECT_EQ(params.jpeg.jpegMarkers.MarkerLength(1), 3);
    EXPECT_EQ(params.jpeg.jpegMarkers.MarkerType(2), 0xFE);
}

// The loader must find the start marker behind up to 149 junk bytes. At 150 it aborts, and the
// preset 3 by 3 gray bitmap must stay as it was.
TEST(ReadJpeg, JunkBeforeTheStartMarker) {
    const std::string jpeg = Corpus("hopper.jpg");
    for (size_t junk : {size_t(1), size_t(149), size_t(150)}) {
        TIEBitmap bmp;
        ASSERT_TRUE(bmp.Allocate(3, 3, ie8g));
        TIOParamsVals params;
        const TJpegLoad r = LoadJpegBytes(std::string(junk, 'j') + jpeg, bmp, params);
        if (junk < 150) {
            EXPECT_FALSE(r.aborted) << junk;
            EXPECT_EQ(bmp.Width(), 128);
        } else {
            EXPECT_TRUE(r.aborted);
            EXPECT_EQ(r.rows, 0);
            EXPECT_EQ(bmp.Width(), 3) << "bitmap untouched";
            EXPECT_EQ(bmp.PixelFormat(), ie8g);
        }
    }
}

// A baseline file cut at six tenths of its size and a progressive file that ends early must both
// fill every row of the bitmap, count warnings and set damaged.
TEST(ReadJpeg, CutStreamDeliversEveryRowCountsWarningsAndIsFlaggedDamaged) {
    struct Case {
        std::string bytes;
        const char* what;
    } cases[] = {
        {Corpus("hopper.jpg").substr(0, Corpus("hopper.jpg").size() * 6 / 10), "baseline cut in the scan"},
        {Corpus("truncated_jpeg.jpg"), "progressive real file"},
    };
    for (const Case& c : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        const TJpegLoad r = LoadJpegBytes(c.bytes, bmp, params);
        EXPECT_FALSE(r.aborted) << c.what;
        EXPECT_EQ(r.rows, bmp.Height()) << c.what;
        EXPECT_GT(bmp.Height(), 0);
        EXPECT_GT(params.loadNotes.jpegWarningCount, 0) << c.what;
        EXPECT_NE(params.loadNotes.jpegLastMessage, 0);
        EXPECT_TRUE(r.damaged) << c.what;
    }
    // A whole file afterwards is not damaged and clears the counters.
    TIEBitmap bmp;
    TIOParamsVals params;
    // A stale warning count of 5, which a whole, clean load must reset to 0.
    params.loadNotes.jpegWarningCount = 5;
    const TJpegLoad whole = LoadJpegBytes(Corpus("hopper.jpg"), bmp, params);
    ASSERT_FALSE(whole.aborted);
    EXPECT_FALSE(whole.damaged);
    EXPECT_EQ(params.loadNotes.jpegWarningCount, 0);
}

// Every input here, from empty bytes to a TIFF file, must end as an aborted load in the result
// rather than an exception escaping.
TEST(ReadJpeg, ForeignAndBrokenDataFailCleanly) {
    const std::string hopper = Corpus("hopper.jpg");
    std::string badHeader = hopper;
    // Overwrites bytes 20 to 199 with 0xFF - i, so byte 20 becomes 0xEB and byte 199 becomes 0x38,
    // scrambling the header segments.
    for (size_t i = 20; i < 200; ++i) badHeader[i] = char(0xFF - i);
    const std::string cases[] = {
        "", "not a jpeg at all", std::string("\xFF\xD8\xFF", 3), hopper.substr(0, 100), badHeader,
        Corpus("../libtiff/minisblack-1c-8b.tiff"),
    };
    for (const std::string& bytes : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        const TJpegLoad r = LoadJpegBytes(bytes, bmp, params);
        EXPECT_TRUE(r.aborted) << bytes.size();
    }
}

// The fourth argument asks for parameters only. No rows are decoded and the preset 5 by 5 gray
// bitmap is left alone, while size, colour space, resolution and markers are filled in.
TEST(ReadJpeg, ParametersOnlyFillsTheRecordAndLeavesTheBitmap) {
    IERegisterBuiltinCodecs();  // the EXIF block reader
    TIEBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(5, 5, ie8g));
    TIOParamsVals params;
    const TJpegLoad r = LoadJpegBytes(Corpus("pil_sample_cmyk.jpg"), bmp, params, true);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(bmp.Width(), 5);
    EXPECT_EQ(bmp.PixelFormat(), ie8g);
    EXPECT_EQ(params.width, 100);
    EXPECT_EQ(params.height, 100);
    EXPECT_EQ(params.originalWidth, 100);
    EXPECT_EQ(params.jpeg.jpegColorSpace, jcYcck);
    EXPECT_EQ(params.dpiX, 72);  // no JFIF marker: the EXIF block's resolution
    EXPECT_TRUE(params.exif.hasExif);
    EXPECT_EQ(params.jpeg.jpegMarkers.Count(), 4);  // EXIF, Photoshop, XMP, Adobe
    EXPECT_FALSE(params.meta.xmpPacket.empty());

    TIOParamsVals iptc;
    EXPECT_FALSE(LoadJpegBytes(Corpus("iptc.jpg"), bmp, iptc, true).aborted);
    EXPECT_GT(iptc.meta.iptcRecords.Count(), 0);
    // The IPTC records just read are not flagged as changed.
    EXPECT_FALSE(iptc.meta.iptcRecords.Changed());
}

// The embedded profile must equal exiftool's extracted bytes, stay unapplied by default and travel
// with the bitmap.
TEST(ReadJpeg, MetadataReadersAndIccProfile) {
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(Corpus("pil_sample_rgb.jpg"), bmp, params).aborted);
    ASSERT_TRUE(params.inputProfile);
    TempDir dir;
    const std::string icc = RunCommand("exiftool -b -ICC_Profile " + Quote(TestDataDir() / "pillow/pil_sample_rgb.jpg"));
    ASSERT_FALSE(icc.empty());
    EXPECT_EQ(std::string(params.inputProfile->Raw().begin(), params.inputProfile->Raw().end()), icc);
    EXPECT_FALSE(params.inputProfile->IsApplied());
    EXPECT_EQ(bmp.ColorProfile().Raw(), params.inputProfile->Raw()) << "carried in the bitmap when not applied";

    // The big profile in seven chunks.
    TIOParamsVals big;
    ASSERT_FALSE(LoadJpegBytes(Corpus("icc_profile_big.jpg"), bmp, big).aborted);
    const std::string bigIcc = RunCommand("exiftool -b -ICC_Profile " + Quote(TestDataDir() / "pillow/icc_profile_big.jpg"));
    ASSERT_TRUE(big.inputProfile);
    // The seven chunks must join into a profile of the same size exiftool reports.
    EXPECT_EQ(big.inputProfile->Size(), bigIcc.size());
    EXPECT_TRUE(big.jpeg.jpegProgressive);

    // XMP and IPTC from their markers.
    TIOParamsVals x;
    ASSERT_FALSE(LoadJpegBytes(Corpus("xmp_padded.jpg"), bmp, x).aborted);
    EXPECT_NE(x.meta.xmpPacket.find("x:xmpmeta"), std::string::npos);
}

TEST(ReadJpeg, ColourManagementAppliesTheProfileOnlyWhenSwitchedOn) {
    // hopper with an Adobe RGB (1998) profile: saturated colours move when
    // the profile is applied.
    const std::vector<uint8_t>& adobe = IECmsAdobeRGB1998ProfileBytes();
    ASSERT_FALSE(adobe.empty());
    // A single APP2 chunk: the ICC_PROFILE identifier with its zero byte, chunk number 1 and chunk
    // count 1, followed by the whole profile.
    std::string chunk("ICC_PROFILE\0\x01\x01", 14);
    chunk += std::string(adobe.begin(), adobe.end());
    const std::string jpeg = InsertSegmentAfterSoi(Corpus("hopper.jpg"), 0xE2, chunk);

    TIEBitmap off, on;
    TIOParamsVals pOff, pOn;
    ASSERT_FALSE(LoadJpegBytes(jpeg, off, pOff).aborted);
    // Inserted right after the start marker, the APP2 segment is first in the marker list.
    EXPECT_EQ(pOff.jpeg.jpegMarkers.IndexOfMarker(0xE2), 0);
    EXPECT_FALSE(pOff.inputProfile->IsApplied());

    // Declared outside the block so the result survives after TColorManagementOn goes out of scope
    // at the closing brace.
    TJpegLoad r;
    {
        TColorManagementOn cm;
        r = LoadJpegBytes(jpeg, on, pOn);
    }
    ASSERT_FALSE(r.aborted);
    EXPECT_TRUE(pOn.inputProfile->IsApplied());
    EXPECT_EQ(pOn.jpeg.jpegMarkers.IndexOfMarker(0xE2), -1) << "the chunks no longer describe the pixels";
    int changed = 0;
    for (int y = 0; y < on.Height(); ++y)
        changed += std::memcmp(on.GetRow(y), off.GetRow(y), size_t(on.Width()) * 3) != 0;
    // More than half the rows must differ from the unmanaged load for the profile to count as
    // applied.
    EXPECT_GT(changed, on.Height() / 2);
}

// Builds the tables stream and the abbreviated image by walking the marker segments. Quantisation
// (0xDB) and Huffman (0xC4) tables go to the tables stream and every other segment to the image.
// At the scan start (0xDA), the rest of the file is appended whole, since its data carries no
// segment lengths.
TEST(ReadJpeg, TablesFromASeparateStream) {
    // Split a file into a tables-only stream and an abbreviated image.
    const std::string full = Corpus("hopper.jpg");
    std::string tables = "\xFF\xD8", image = "\xFF\xD8";
    size_t i = 2;
    while (i + 4 <= full.size()) {
        const uint8_t code = uint8_t(full[i + 1]);
        // The length counts its own two bytes, so a segment spans 2 + len bytes from its marker.
        const size_t len = (uint8_t(full[i + 2]) << 8) | uint8_t(full[i + 3]);
        const std::string seg = full.substr(i, 2 + len);
        if (code == 0xDA) {
            image += full.substr(i);
            break;
        }
        (code == 0xDB || code == 0xC4 ? tables : image) += seg;
        i += 2 + len;
    }
    tables += "\xFF\xD9";
    TIEBitmap alone, joined, ref;
    TIOParamsVals p1, p2, p3;
    // Without its tables, the abbreviated image must abort.
    EXPECT_TRUE(LoadJpegBytes(image, alone, p1).aborted) << "no tables, no image";

    TIEMemoryStream img(image.data(), int64_t(image.size())), tab(tables.data(), int64_t(tables.size()));
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    // As the TIFF reader calls it for JPEG strips with tables.
    TJpegReadOptions strip;
    strip.tables = &tab;
    strip.applyIccProfile = false;
    strip.invertCmyk = true;
    strip.readMetadata = false;
    const TLoadResult read = ReadJpeg(img, joined, strip, rec, p2);
    EXPECT_TRUE(read.Loaded());
    EXPECT_EQ(read.rows, 128);
    ASSERT_FALSE(LoadJpegBytes(full, ref, p3).aborted);
    for (int y = 0; y < 128; ++y) ASSERT_EQ(std::memcmp(joined.GetRow(y), ref.GetRow(y), 128 * 3), 0);

    // A broken tables stream is the caller's problem: it is raised.
    const std::string junkTables = "\xFF\xD8\xFF\xDB\x00\x03\x77\xFF\xD9";
    TIEMemoryStream bad(junkTables.data(), int64_t(junkTables.size()));
    // The previous read moved the stream on, so it is rewound before reading again.
    img.SetPosition(0);
    strip.tables = &bad;
    // ReadJpeg must let EIEJpegException out here, while LoadJpegBytes reports failures as
    // aborted.
    EXPECT_THROW((void)ReadJpeg(img, joined, strip, rec, p2), EIEJpegException);
}

// Stops the decode after 16 rows and collects each progress percent the reader reports.
TEST(ReadJpeg, MaxLinesAndProgress) {
    const std::string jpeg = Corpus("hopper.jpg");
    TIEMemoryStream s(jpeg.data(), int64_t(jpeg.size()));
    TIEBitmap bmp;
    TIOParamsVals params;
    bool abort = false;
    std::vector<int> seen;
    TProgressRec rec;
    rec.Aborting = &abort;
    rec.fOnProgressData = &seen;
    // A lambda with no captures converts to a plain function pointer. The data pointer it receives
    // is fOnProgressData, the seen vector.
    rec.fOnProgress = [](void* data, TObject*, int percent) { static_cast<std::vector<int>*>(data)->push_back(percent); };
    TJpegReadOptions sixteen;
    sixteen.maxLines = 16;
    sixteen.readIccProfile = sixteen.applyIccProfile = sixteen.readMetadata = false;
    const TLoadResult read = ReadJpeg(s, bmp, sixteen, rec, params);
    EXPECT_EQ(read.rows, 16);
    EXPECT_TRUE(read.Loaded()) << "a partial decode that got its rows is no failure";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 12);  // 16 of 128 rows
    // Percents must strictly rise, so no value is reported twice.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST(ReadJpeg, MutatedFilesNeverCrash) {
    // Deterministic byte flips and cuts over a small baseline and a
    // progressive file; every outcome is fine but a crash or a throw.
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run makes the same 450 mutated
    // inputs: three files of 150 rounds each.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const char* name : {"hopper.jpg", "truncated_jpeg.jpg", "pil_sample_cmyk.jpg"}) {
        const std::string base = Corpus(name);
        for (int round = 0; round < 150; ++round) {
            std::string b = base;
            // One to eight bytes are overwritten per round, each at a position and with a value
            // drawn from the generator.
            const int flips = 1 + int(next() % 8);
            for (int k = 0; k < flips; ++k) b[next() % b.size()] = char(next() >> 8);
            // Every fifth round (0, 5, 10 and so on) also cuts the data to a drawn length below
            // its size, which can be zero.
            if (round % 5 == 0) b.resize(next() % b.size());
            TIEBitmap bmp;
            TIOParamsVals params;
            EXPECT_NO_THROW(LoadJpegBytes(b, bmp, params)) << name << " " << round;
        }
    }
}

// Asking for the EXIF thumbnail of a file expected to have none must still decode the full 128 by
// 128 image and leave the request set.
TEST(ReadJpeg, ThumbnailRequestWithoutThumbnailDecodesTheImage) {
    TIEBitmap bmp;
    TIOParamsVals params;
    params.SetGetThumbnail(true);
    ASSERT_TRUE(params.jpegLoadExifThumbnail());
    ASSERT_FALSE(LoadJpegBytes(Corpus("hopper.jpg"), bmp, params).aborted);
    EXPECT_EQ(bmp.Width(), 128);
    EXPECT_EQ(bmp.Height(), 128);
    EXPECT_TRUE(params.jpegLoadExifThumbnail()) << "the request stays set";
    EXPECT_TRUE(params.getThumbnail);
}
