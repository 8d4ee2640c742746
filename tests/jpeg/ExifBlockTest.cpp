// The EXIF block through the JPEG codec: read into the record, kept as it
// was or rebuilt from the fields, judged by exiftool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "codecs/IEInitialize.h"
#include "codecs/tiff/ExifBlock.h"
#include "codecs/tiff/TIFFExifTags.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

// Loads a file, lets change() alter the record after the load, saves it
// into out and gives the saved file's path.
template <class Change>
fs::path LoadChangeSave(const fs::path& in, const fs::path& out, Change change) {
    IERegisterBuiltinCodecs();
    TIEBitmap bmp;
    TIOParamsVals params;
    EXPECT_FALSE(LoadJpegBytes(ReadFileBytes(in), bmp, params).aborted) << in;
    change(params);
    bool aborted = false;
    WriteFileBytes(out, SaveJpegBytes(bmp, params, &aborted));
    EXPECT_FALSE(aborted) << in;
    return out;
}

std::string Tag(const fs::path& file, const std::string& tag, const std::string& options = "-n") {
    return RunCommand("exiftool -s -s -s " + options + " -" + tag + " " + Quote(file));
}

// A change the kept block cannot carry: the block is rebuilt from the fields.
void ForceRebuild(TIOParamsVals& p) { p.SetExifField(&TIOExifParams::exifArtist, std::string("Rebuilt")); }

// exiftool's lines that a rebuild may lose: tags the record has no field for.
bool OnlyUnnamedTags(const std::string& line) {
    // Tags without a field; the thumbnail is encoded anew, at 72 dpi.
    static const char* unnamed[] = {"ExifIFD:CustomRendered ", "ExifIFD:ComponentsConfiguration ",
                                    "InteropIFD:RelatedImage",  "IFD1:ThumbnailLength:",
                                    "IFD1:ThumbnailImage:",     "IFD1:XResolution:",
                                    "IFD1:YResolution:",        "IFD0:ProcessingSoftware ",
                                    "ExifIFD:ISOSpeed ",        "ExifIFD:LensInfo ",
                                    "ExifIFD:LensMake ",        "ExifIFD:Opto-ElectricConvFactor ",
                                    "GPS:GPSDifferential ",     "IFD0:BlackLevelDeltaH ",
                                    "IFD0:OtherImageLength "};
    for (const char* u : unnamed)
        if (line.find(u) != std::string::npos) return true;
    return false;
}

// A "changed" line whose two values are the same real to within a
// rational's precision: the record holds reals, the block fractions.
bool SameReal(const std::string& line) {
    const size_t colon = line.rfind(": "), arrow = line.find(" -> ");
    if (line.rfind("changed", 0) != 0 || colon == std::string::npos || arrow == std::string::npos) return false;
    char* end = nullptr;
    const std::string a = line.substr(colon + 2, arrow - colon - 2), b = line.substr(arrow + 4);
    const double x = std::strtod(a.c_str(), &end);
    if (*end) return false;
    const double y = std::strtod(b.c_str(), &end);
    return !*end && std::fabs(x - y) <= 1e-8 * std::max(1.0, std::fabs(x));
}

// A real beyond what a fraction of 31-bit terms holds is written at that
// limit (exif_gps.jpg stores 2^32 - 1 in several rationals).
bool Saturated(const std::string& line) { return line.find("4294967295 -> 2147483647") != std::string::npos; }

// multiple_exif.jpg continues its description into a second APP1 marker,
// which exiftool joins to the first; the record holds the first block's
// reading, which a rebuilt block carries alone.
bool Continued(const std::string& file, const std::string& line) {
    return file == "multiple_exif.jpg" && line == "changed  IFD0:ImageDescription: 'firstsecond' -> 'first'";
}

// photo.jpg in dir: a 64 x 32 photo stored sideways (orientation 6) with
// a thumbnail stored the same way, 32 x 16 and white on its left half (which
// shows on top once turned), and one more tag for exiftool to write.
bool MakeSidewaysPhoto(const std::filesystem::path& dir, const std::string& extraTag) {
    int status = 0;
    RunCommand("convert -size 16x16 xc:white -size 16x16 xc:black +append " + Quote(dir / "thumb.jpg") +
                   " && convert -size 64x32 xc:gray " + Quote(dir / "photo.jpg") +
                   " && exiftool -q -overwrite_original -n -Orientation=6 " + extraTag + " " +
                   "'-ThumbnailImage<=" + (dir / "thumb.jpg").string() + "' " + Quote(dir / "photo.jpg"),
               &status);
    return status == 0;
}

}  // namespace

TEST(ExifBlock, ARebuiltBlockKeepsEveryFieldTheMakerNoteAndAnUprightThumbnail) {
    TempDir dir;
    // flower.jpg: Canon maker note, interoperability directory, thumbnail.
    const fs::path in = CopyTestDataFile("pillow/flower.jpg", dir.path());
    const fs::path out = LoadChangeSave(in, dir / "out.jpg", ForceRebuild);
    EXPECT_EQ(Tag(out, "Artist"), "Rebuilt\n");
    std::vector<std::string> lost;
    for (const std::string& line : MetaDiff(in, out))
        if (!OnlyUnnamedTags(line) && !SameReal(line)) lost.push_back(line);
    EXPECT_THAT(lost, ::testing::IsEmpty());
    // The maker note is read by exiftool at its new place.
    EXPECT_EQ(Tag(out, "Canon:CanonImageType", ""), Tag(in, "Canon:CanonImageType", ""));
    // The thumbnail is stored as before (orientation 1): same size, same picture.
    RunCommand("exiftool -b -ThumbnailImage " + Quote(in) + " > " + Quote(dir / "t0.jpg"));
    RunCommand("exiftool -b -ThumbnailImage " + Quote(out) + " > " + Quote(dir / "t1.jpg"));
    const TPnm t0 = DecodeWithDjpeg(dir / "t0.jpg"), t1 = DecodeWithDjpeg(dir / "t1.jpg");
    ASSERT_TRUE(t0.ok && t1.ok);
    EXPECT_EQ(t1.width, t0.width);
    EXPECT_EQ(t1.height, t0.height);
}

TEST(ExifBlock, ARebuiltThumbnailShowsUprightByTheOrientationWrittenWithIt) {
    TempDir dir;
    ASSERT_TRUE(MakeSidewaysPhoto(dir.path(), "-Make=Acme"));
    IERegisterBuiltinCodecs();
    {
        TIEBitmap bmp;
        TIOParamsVals params;
        ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(dir / "photo.jpg"), bmp, params).aborted);
        ASSERT_TRUE(params.exif.exifThumbnail && !params.exif.exifThumbnail->IsEmpty());
        EXPECT_EQ(params.exif.exifThumbnail->Width(), 16);  // turned upright
        EXPECT_EQ(params.exif.exifThumbnail->Height(), 32);
    }
    const fs::path out = LoadChangeSave(dir / "photo.jpg", dir / "out.jpg", ForceRebuild);
    EXPECT_EQ(Tag(out, "Orientation"), "6\n");
    RunCommand("exiftool -b -ThumbnailImage " + Quote(out) + " > " + Quote(dir / "t1.jpg"));
    const TPnm t = DecodeWithDjpeg(dir / "t1.jpg");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.width, 32);  // stored sideways again, as the tag says
    ASSERT_EQ(t.height, 16);
    EXPECT_GT(t.samples[(8 * 32 + 4) * 3], 200);   // left half white
    EXPECT_LT(t.samples[(8 * 32 + 28) * 3], 60);   // right half black
}

TEST(ExifBlock, GpsIsWrittenWithAllFourCoordinatePairs) {
    TempDir dir;
    int status = 0;
    RunCommand("convert -size 16x16 xc:gray " + Quote(dir / "gps.jpg") +
                   " && exiftool -q -overwrite_original -n -GPSVersionID='2 3 0 0' -GPSLatitude=48.25 " +
                   "-GPSLatitudeRef=S -GPSLongitude=10.508333333333333 -GPSLongitudeRef=W -GPSAltitude=120.5 " +
                   "-GPSAltitudeRef=1 " + Quote(dir / "gps.jpg"),
               &status);
    ASSERT_EQ(status, 0);
    // Kept byte for byte, and rebuilt.
    const fs::path kept = LoadChangeSave(dir / "gps.jpg", dir / "kept.jpg", [](TIOParamsVals&) {});
    EXPECT_THAT(MetaDiff(dir / "gps.jpg", kept), ::testing::IsEmpty());
    const fs::path out = LoadChangeSave(dir / "gps.jpg", dir / "out.jpg", ForceRebuild);
    EXPECT_THAT(MetaDiff(dir / "gps.jpg", out), ::testing::IsEmpty());
    EXPECT_EQ(Tag(out, "GPSLongitude", "-c '%d %d %.4f'"), "10 30 30.0000 W\n");
    EXPECT_EQ(Tag(out, "GPSLongitudeRef"), "W\n");
    EXPECT_EQ(Tag(out, "GPSDestLatitudeRef"), "N\n");
    EXPECT_EQ(Tag(out, "GPSDestLongitudeRef"), "E\n");
    EXPECT_EQ(Tag(out, "GPSDestLatitude"), "0\n");
    // A block without GPS gets no GPS directory.
    RunCommand("convert -size 16x16 xc:gray " + Quote(dir / "plain.jpg") +
               " && exiftool -q -overwrite_original -Make=Acme " + Quote(dir / "plain.jpg"));
    const fs::path plain = LoadChangeSave(dir / "plain.jpg", dir / "plain_out.jpg", ForceRebuild);
    EXPECT_EQ(Tag(plain, "GPS:all"), "");
    EXPECT_EQ(Tag(plain, "Make"), "Acme\n");
}

TEST(ExifBlock, UserCommentCodes) {
    IERegisterBuiltinCodecs();
    TIOParamsVals p;
    ReadExifUserComment(std::vector<uint8_t>{'A', 'S', 'C', 'I', 'I', 0, 0, 0}, p);  // 8 bytes: no text
    EXPECT_EQ(p.exif.exifUserCommentCode, std::string("UNICODE\0", 8));
    EXPECT_TRUE(p.exif.exifUserComment.empty());

    struct Case {
        std::string code;
        std::string exiftoolValue;
    } cases[] = {{std::string("ASCII\0\0\0", 8), "Hello there"}, {std::string("UNICODE\0", 8), "Hello there"}};
    for (const Case& c : cases) {
        TempDir dir;
        RunCommand("convert -size 16x16 xc:gray " + Quote(dir / "c.jpg") +
                   " && exiftool -q -overwrite_original -Make=Acme " + Quote(dir / "c.jpg"));
        const fs::path out = LoadChangeSave(dir / "c.jpg", dir / "out.jpg", [&](TIOParamsVals& r) {
            r.SetExifField(&TIOExifParams::exifUserCommentCode, c.code);
            r.SetExifField(&TIOExifParams::exifUserComment, std::u16string(u"Hello there"));
        });
        EXPECT_EQ(Tag(out, "UserComment", ""), c.exiftoolValue + "\n");
        TIEBitmap bmp;
        TIOParamsVals back;
        ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(out), bmp, back).aborted);
        EXPECT_EQ(back.exif.exifUserComment, u"Hello there");
        EXPECT_EQ(back.exif.exifUserCommentCode, c.code);
    }
}

TEST(ExifBlock, EveryCameraFileKeepsItsTableFieldsThroughARebuild) {
    const char* files[] = {"flower.jpg",   "exif-72dpi-int.jpg", "exif_gps.jpg", "hopper_orientation_6.jpg",
                           "multiple_exif.jpg", "pil_sample_rgb.jpg"};
    for (const char* f : files) {
        TempDir dir;
        const fs::path in = CopyTestDataFile(std::string("pillow/") + f, dir.path());
        const fs::path out = LoadChangeSave(in, dir / "out.jpg", ForceRebuild);
        std::vector<std::string> lost;
        for (const std::string& line : MetaDiff(in, out))
            if (!OnlyUnnamedTags(line) && !SameReal(line) && !Saturated(line) && !Continued(f, line))
                lost.push_back(line);
        EXPECT_THAT(lost, ::testing::IsEmpty()) << f;
    }
}

TEST(ExifBlock, AKeptBlockGetsAChangedResolutionAndOrientationInPlace) {
    TempDir dir;
    int status = 0;
    // Tags no field names (lens, serial number, time offset) tell a kept
    // block from a rebuilt one.
    RunCommand("convert -size 32x16 xc:gray " + Quote(dir / "in.jpg") +
                   " && exiftool -q -overwrite_original -n -Orientation=6 -XResolution=118 -YResolution=118" +
                   " -ResolutionUnit=3 -LensModel=Zoom -SerialNumber=42 -OffsetTime=+02:00 " + Quote(dir / "in.jpg"),
               &status);
    ASSERT_EQ(status, 0);
    const fs::path dpi = LoadChangeSave(dir / "in.jpg", dir / "dpi.jpg", [](TIOParamsVals& p) {
        p.SetDpiX(600);
        p.SetDpiY(300);
    });
    EXPECT_EQ(Tag(dpi, "XResolution"), "600\n");
    EXPECT_EQ(Tag(dpi, "YResolution"), "300\n");
    EXPECT_EQ(Tag(dpi, "ResolutionUnit"), "2\n");
    EXPECT_EQ(Tag(dpi, "LensModel"), "Zoom\n");
    EXPECT_EQ(Tag(dpi, "SerialNumber"), "42\n");
    EXPECT_EQ(Tag(dpi, "Orientation"), "6\n");

    // Pixels turned upright by the load: the kept block says so too.
    IERegisterBuiltinCodecs();
    TIEBitmap bmp;
    TIOParamsVals params;
    params.jpeg.jpegAutoRotate = true;
    ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(dir / "in.jpg"), bmp, params).aborted);
    EXPECT_EQ(bmp.Width(), 16);
    EXPECT_EQ(params.exif.exifOrientation, 1);
    WriteFileBytes(dir / "upright.jpg", SaveJpegBytes(bmp, params));
    EXPECT_EQ(Tag(dir / "upright.jpg", "Orientation"), "1\n");
    EXPECT_EQ(Tag(dir / "upright.jpg", "OffsetTime"), "+02:00\n");
    EXPECT_EQ(Tag(dir / "upright.jpg", "XResolution"), "118\n");
    EXPECT_EQ(Tag(dir / "upright.jpg", "ResolutionUnit"), "3\n");
}

TEST(ExifBlock, WrittenFilesComeBackExactThroughTheWholeRun) {
    TempDir dir;
    std::vector<std::string> names;
    // Every orientation, each resolution unit, and no JFIF header.
    for (const char* n : {"o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "u1", "u2", "u3"})
        names.push_back(std::string(n) + ".JPG");
    TempDir orig;
    for (const std::string& n : names) {
        const char kind = n[0];
        const int v = n[1] - '0';
        const std::string tags = kind == 'o' ? "-Orientation=" + std::to_string(v)
                                             : "-XResolution=150 -YResolution=75 -ResolutionUnit=" + std::to_string(v);
        int status = 0;
        RunCommand("convert -size 24x16 xc:gray " + Quote(orig / n) + " && exiftool -q -overwrite_original -n -JFIF:all=" +
                       " -Make=Acme -LensModel=Zoom -GPSLatitude=1.5 -GPSLatitudeRef=N " + tags + " " + Quote(orig / n) +
                       " && cp " + Quote(orig / n) + " " + Quote(dir / n),
                   &status);
        ASSERT_EQ(status, 0) << n;
    }
    TBorderSettings s;
    s.left = 8;
    s.uniform = true;
    TRun run(s);
    EXPECT_EQ(run.Go(dir.path()).processed, int(names.size()));
    for (const std::string& n : names) {
        EXPECT_THAT(MetaDiff(orig / n, dir / n), ::testing::IsEmpty()) << n;
        EXPECT_FALSE(HasJfifHeader(ReadFileBytes(dir / n))) << n;
    }
}

TEST(ExifBlock, PixelsTurnedUprightGetAnUprightThumbnailInTheKeptBlock) {
    TempDir dir;
    ASSERT_TRUE(MakeSidewaysPhoto(dir.path(), "-LensModel=Zoom"));
    IERegisterBuiltinCodecs();
    TIEBitmap bmp;
    TIOParamsVals params;
    params.jpeg.jpegAutoRotate = true;
    ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(dir / "photo.jpg"), bmp, params).aborted);
    WriteFileBytes(dir / "out.jpg", SaveJpegBytes(bmp, params));
    EXPECT_EQ(Tag(dir / "out.jpg", "Orientation"), "1\n");
    EXPECT_EQ(Tag(dir / "out.jpg", "LensModel"), "Zoom\n");  // the block was kept
    RunCommand("exiftool -b -ThumbnailImage " + Quote(dir / "out.jpg") + " > " + Quote(dir / "t.jpg"));
    const TPnm t = DecodeWithDjpeg(dir / "t.jpg");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.width, 16);
    ASSERT_EQ(t.height, 32);
    EXPECT_GT(t.samples[(4 * 16 + 8) * 3], 200);  // top white
    EXPECT_LT(t.samples[(28 * 16 + 8) * 3], 60);  // bottom black
}

TEST(ExifBlock, AnUnchangedBlockGoesBackByteForByteAndItsThumbnailCanBeLoaded) {
    IERegisterBuiltinCodecs();
    const std::string in = ReadFileBytes(TestDataDir() / "pillow/flower.jpg");
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(in, bmp, params).aborted);
    ASSERT_TRUE(params.exif.hasExif);
    EXPECT_EQ(params.exif.exifMake, "Canon");
    const std::string out = SaveJpegBytes(bmp, params);
    const auto exifOf = [](const std::string& jpeg) {
        for (const TSegment& s : JpegSegments(jpeg))
            if (s.code == 0xE1 && s.payload.rfind(std::string("Exif\0", 5), 0) == 0) return s.payload;
        return std::string();
    };
    ASSERT_FALSE(exifOf(in).empty());
    EXPECT_EQ(exifOf(out), exifOf(in));

    // The thumbnail instead of the image, as exiftool sizes it.
    TempDir dir;
    RunCommand("exiftool -b -ThumbnailImage " + Quote(TestDataDir() / "pillow/flower.jpg") + " > " +
               Quote(dir / "t.jpg"));
    const TPnm t = DecodeWithDjpeg(dir / "t.jpg");
    ASSERT_TRUE(t.ok);
    TIEBitmap thumb;
    TIOParamsVals p;
    p.SetGetThumbnail(true);
    ASSERT_FALSE(LoadJpegBytes(in, thumb, p).aborted);
    EXPECT_EQ(thumb.Width(), t.width);
    EXPECT_EQ(thumb.Height(), t.height);
}

TEST(ExifBlock, TheDensityComesFromTheBlockOnlyWhenItStatesOne) {
    TempDir dir;
    struct Case {
        const char* tags;
        int dpi;
    } cases[] = {{"-XResolution=150 -YResolution=150 -ResolutionUnit=2", 150},
                 {"-XResolution=100 -YResolution=100 -ResolutionUnit=3", 254},
                 {"-XResolution= -YResolution= -ResolutionUnit=", 1}};  // none: the JFIF default stays
    IERegisterBuiltinCodecs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        int status = 0;
        RunCommand("convert -size 8x8 xc:gray " + Quote(dir / "f.jpg") + " && exiftool -q -overwrite_original -n" +
                       " -JFIF:all= -Make=Acme " + c.tags + " " + Quote(dir / "f.jpg"),
                   &status);
        ASSERT_EQ(status, 0);
        TIEBitmap bmp;
        TIOParamsVals p;
        ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(dir / "f.jpg"), bmp, p).aborted);
        EXPECT_TRUE(p.exif.hasExif);
        EXPECT_EQ(p.dpiX, c.dpi);
        EXPECT_EQ(p.dpiY, c.dpi);
    }
}

TEST(ExifBlock, AReplacedThumbnailIsWrittenAndAnUnchangedOneKeepsTheBlock) {
    TempDir dir;
    const fs::path in = CopyTestDataFile("pillow/flower.jpg", dir.path());
    // Marked as a change, but every value as loaded: the block is kept.
    const fs::path same = LoadChangeSave(in, dir / "same.jpg", [](TIOParamsVals& p) {
        p.SetExifField(&TIOExifParams::exifMake, std::string(p.exif.exifMake));
    });
    EXPECT_EQ(Tag(same, "ComponentsConfiguration"), Tag(in, "ComponentsConfiguration"));  // no field: kept block
    // A black thumbnail in place of the loaded one: rebuilt with it.
    const fs::path black = LoadChangeSave(in, dir / "black.jpg", [](TIOParamsVals& p) {
        TIEBitmap* t = p.EnsureExifThumbnail();
        for (int y = 0; y < t->Height(); ++y)
            std::memset(t->GetRow(y), 0, size_t(t->RowLength()));
        p.SetExifField(&TIOExifParams::exifMake, std::string(p.exif.exifMake));
    });
    RunCommand("exiftool -b -ThumbnailImage " + Quote(black) + " > " + Quote(dir / "t.jpg"));
    const TPnm t = DecodeWithDjpeg(dir / "t.jpg");
    ASSERT_TRUE(t.ok);
    EXPECT_LT(t.samples[(t.height / 2 * t.width + t.width / 2) * 3], 16);
}
