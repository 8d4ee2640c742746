// quillet-batch --inspect: the record of a loaded file as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "cli/InspectCommand.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// The built program's path, used only where the test needs a separate process that a timeout can
// kill; the other tests call RunInspect in this process.
const std::string kBatch = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";

// One field of our JSON, read back by Python's parser (which also proves
// the whole text is valid JSON).
std::string Field(const std::string& json, const std::string& expr) {
    TempDir d;
    WriteFileBytes(d / "j.json", json);
    // The expression is pasted right after json.load(...), so "['a']['b']" indexes into the
    // record, and a part starting with a newline adds statements that rewrite v. json.dumps then
    // prints the result with a newline, which is why every expected value ends in "\n" and strings
    // keep their quotes.
    WriteFileBytes(d / "f.py", "import json, sys\nv = json.load(open(sys.argv[1]))" + expr + "\nprint(json.dumps(v))\n");
    return RunCommand("python3 " + Quote(d / "f.py") + " " + Quote(d / "j.json"));
}

}  // namespace

TEST(Inspect, AJpegFromOtherSoftwareAsTheLibrarySeesIt) {
    TempDir dir;
    std::filesystem::path file = CopyTestDataFile("pillow/hopper.jpg", dir.path());
    std::ostringstream out;
    // RunInspect writes the JSON to the given stream and diagnostics to the second one, and
    // returns the exit status that the tests compare with 0, 1 or 2.
    int rc = RunInspect(file.string(), out, std::cerr);
    std::string json = out.str();
    ASSERT_EQ(rc, 0) << json;
    EXPECT_EQ(Field(json, "['loaded']"), "true\n");
    EXPECT_EQ(Field(json, "['fileType']"), "3\n");
    const std::string quotedName = '"' + file.string() + "\"\n";
    EXPECT_EQ(Field(json, "['fileName']"), quotedName);
    // Size as libjpeg's own decoder reports it.
    std::string pnm = RunCommand("djpeg -pnm " + Quote(file) + " | head -c 20");
    std::istringstream hdr(pnm);
    std::string magic;
    int w = 0, h = 0;
    hdr >> magic >> w >> h;
    ASSERT_GT(w, 0);
    EXPECT_EQ(Field(json, "['width']"), std::to_string(w) + "\n");
    EXPECT_EQ(Field(json, "['height']"), std::to_string(h) + "\n");
    EXPECT_EQ(Field(json, "['pixelFormat']"), "\"ie24RGB\"\n");
    // Marker list entries carry a code and a length.
    EXPECT_EQ(Field(json, "['jpegMarkers']\nv = sorted(v[0].keys())"), "[\"code\", \"length\"]\n");
}

// Each case must give exit 1 and a record that still parses as JSON: a missing file, bytes that
// are no image, and a name with a quote, a control byte, an invalid UTF-8 byte and an unknown
// extension, which the JSON writer has to escape.
TEST(Inspect, AFileThatDoesNotLoadStillPrintsTheRecord) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        bool exists;
    } cases[] = {
        {"missing.jpg", "", false},
        {"junk.jpg", "not an image at all", true},
        {"name \"quoted\"\x01\xff.xyz", "x", true},
    };
    for (const Case& c : cases) {
        std::string path = (dir / c.name).string();
        if (c.exists) WriteFileBytes(path, c.bytes);
        std::ostringstream out;
        EXPECT_EQ(RunInspect(path, out, std::cerr), 1) << c.name;
        EXPECT_EQ(Field(out.str(), "['loaded']"), "false\n") << out.str();
    }
}

// A file the run would leave alone as damaged is not "loaded": it says
// damaged, in the run's word. djpeg judges which is which.
TEST(Inspect, ADamagedJpegSaysDamagedAsTheRunDoes) {
    TempDir dir;
    const std::filesystem::path whole = CopyTestDataFile("pillow/hopper.jpg", dir.path());
    const std::string bytes = ReadFileBytes(whole);
    // The first FF DA is taken as the scan start; everything before it, the frame header included,
    // stays whole in the cut file.
    const size_t sos = bytes.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // The cut falls halfway through the bytes after the scan start. For example, a start at 600 in
    // a 5000-byte file cuts at 600 + 2200 = 2800. The loop below moves the cut forward while the
    // kept data would end in 0xFF, so that byte is not left dangling before the appended
    // end-of-image marker.
    size_t cut = sos + (bytes.size() - sos) / 2;
    while (uint8_t(bytes[cut - 1]) == 0xFF) ++cut;
    WriteFileBytes(dir / "cut.jpg", bytes.substr(0, cut) + "\xFF\xD9");
    const struct {
        std::filesystem::path file;
        bool damaged;
    } cases[] = {{whole, false}, {dir / "cut.jpg", true}};
    for (const auto& c : cases) {
        const std::string warnings = RunCommand("djpeg -outfile /dev/null " + Quote(c.file) + " 2>&1");
        // djpeg's warning is the independent judge. This asserts the premise, that the whole file
        // decodes silently and the cut one does not, before RunInspect is held to the same
        // verdict.
        ASSERT_EQ(warnings.find("Corrupt JPEG data") != std::string::npos, c.damaged) << c.file << ": " << warnings;
        std::ostringstream out;
        EXPECT_EQ(RunInspect(c.file.string(), out, std::cerr), c.damaged ? 1 : 0) << c.file;
        const std::string json = out.str();
        EXPECT_EQ(Field(json, "['loaded']"), c.damaged ? "false\n" : "true\n") << json;
        EXPECT_EQ(Field(json, "['damaged']"), c.damaged ? "true\n" : "false\n") << json;
        // get() turns a missing key into null, so the whole file passes whether its record has no
        // error field or an explicit null.
        EXPECT_EQ(Field(json, "\nv = v.get('error')"), c.damaged ? "\"damaged\"\n" : "null\n") << json;
        // What the header gave is still shown.
        EXPECT_EQ(Field(json, "['originalWidth']"), "128\n") << json;
    }
}

TEST(Inspect, ShowsWhatTheExifReaderFinds) {
    TempDir dir;
    const std::filesystem::path file = dir / "camera.jpg";
    int status = 0;
    // exiftool's -n stores the numbers exactly as given. Resolution unit 3 means centimetres, and
    // Orientation 6 is kept as the raw value the reader must echo.
    RunCommand("convert -size 40x30 xc:gray " + Quote(file) + " && exiftool -q -overwrite_original -n" +
                   " -Make=Acme -Model='Box 2' -ModifyDate='2024:05:06 07:08:09' -DateTimeOriginal='2024:05:06 07:08:00'" +
                   " -Orientation=6 -XResolution=118 -YResolution=59 -ResolutionUnit=3" +
                   " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=10.508333333333333 -GPSLongitudeRef=W " +
                   Quote(file),
               &status);
    ASSERT_EQ(status, 0);
    std::ostringstream out;
    ASSERT_EQ(RunInspect(file.string(), out, std::cerr), 0) << out.str();
    const std::string json = out.str();
    EXPECT_EQ(Field(json, "['hasExif']"), "true\n");
    EXPECT_EQ(Field(json, "['exif']['make']"), "\"Acme\"\n");
    EXPECT_EQ(Field(json, "['exif']['model']"), "\"Box 2\"\n");
    EXPECT_EQ(Field(json, "['exif']['dateTime']"), "\"2024:05:06 07:08:09\"\n");
    EXPECT_EQ(Field(json, "['exif']['dateTimeOriginal']"), "\"2024:05:06 07:08:00\"\n");
    EXPECT_EQ(Field(json, "['exif']['orientation']"), "6\n");
    // Centimetres become dots per inch once; the unit stays as stored.
    EXPECT_EQ(Field(json, "['exif']['xResolution']"), "118\n");
    EXPECT_EQ(Field(json, "['exif']['yResolution']"), "59\n");
    EXPECT_EQ(Field(json, "['exif']['resolutionUnit']"), "3\n");
    // 118 px/cm × 2.54 = 299.72 and 59 × 2.54 = 149.86. Rounding to six places absorbs
    // floating-point error in the conversion.
    EXPECT_EQ(Field(json, "['exif']['dpi']\nv = [round(x, 6) for x in v]"), "[299.72, 149.86]\n");
    EXPECT_EQ(Field(json, "['exif']['gps']['latitudeRef']"), "\"N\"\n");
    // 48.5 degrees north splits into 48 degrees, 30 minutes and 0 seconds.
    EXPECT_EQ(Field(json, "['exif']['gps']['latitude']\nv = [round(x, 6) for x in v]"), "[48, 30, 0]\n");
    // 10 degrees 30.5 minutes west: 10, 30, 30 with "W".
    EXPECT_EQ(Field(json, "['exif']['gps']['longitudeRef']"), "\"W\"\n");
    EXPECT_EQ(Field(json, "['exif']['gps']['longitude']\nv = [round(x, 6) for x in v]"), "[10, 30, 30]\n");
    // The west reference makes the decimal longitude negative: 10 + 30/60 + 30/3600 = 10.508333.
    EXPECT_EQ(Field(json, "['exif']['gps']['longitudeDecimal']\nv = round(v, 6)"), "-10.508333\n");

    // A file without EXIF says so.
    const std::filesystem::path plain = dir / "plain.jpg";
    // -strip drops the metadata, so the record's exif field must be null rather than an empty
    // object.
    RunCommand("convert -size 8x8 xc:gray -strip " + Quote(plain));
    std::ostringstream none;
    ASSERT_EQ(RunInspect(plain.string(), none, std::cerr), 0);
    EXPECT_EQ(Field(none.str(), "['exif']"), "null\n");
}

TEST(Inspect, ATiffPageAsLibtiffDescribesIt) {
    TempDir dir;
    const auto file = CopyTestDataFile("pillow/hopper.iccprofile.tif", dir.path());
    std::ostringstream out;
    RunInspect(file.string(), out, std::cerr);
    const std::string json = out.str();
    // libtiff's own account of the page.
    const std::string info = RunCommand("tiffinfo " + Quote(file) + " 2>/dev/null");
    // These asserts check the premise: the test file really is uncompressed RGB with an ICC
    // profile, as the expected values below assume.
    ASSERT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
    ASSERT_NE(info.find("ICC Profile: <present>"), std::string::npos) << info;
    const size_t rows = info.find("Rows/Strip: ");
    ASSERT_NE(rows, std::string::npos);
    // "Rows/Strip: " is 12 characters long, so the number starts right after it.
    const int rowsPerStrip = std::stoi(info.substr(rows + 12));
    EXPECT_EQ(Field(json, "['tiff']['compression']"), "\"tiffcUncompressed\"\n");
    EXPECT_EQ(Field(json, "['tiff']['photometric']"), "\"tiffpRGB\"\n");
    EXPECT_EQ(Field(json, "['tiff']['samplesPerPixel']"), "3\n");
    EXPECT_EQ(Field(json, "['tiff']['bitsPerSample']"), "8\n");
    EXPECT_EQ(Field(json, "['tiff']['planarConfig']"), "1\n");
    EXPECT_EQ(Field(json, "['tiff']['layout']['rowsPerStrip']"), std::to_string(rowsPerStrip) + "\n");
    // Strips are the 128 rows divided by rows per strip, rounded up. For example, 16 rows per
    // strip gives 8 strips, and 128 or more gives 1.
    EXPECT_EQ(Field(json, "['tiff']['layout']['strips']"), std::to_string((128 + rowsPerStrip - 1) / rowsPerStrip) + "\n");
    EXPECT_EQ(Field(json, "['tiff']['pages']"), "1\n");
    EXPECT_EQ(Field(json, "['tiff']['resolution']"), "[96, 96]\n");  // tiffinfo: 96, 96 pixels/inch
    EXPECT_EQ(Field(json, "['tiff']['resolutionUnit']"), "2\n");
    EXPECT_EQ(Field(json, "['tiff']['blocks']"), "[\"icc\"]\n");
    // A JPEG has no TIFF page.
    std::ostringstream jpeg;
    RunInspect(CopyTestDataFile("pillow/hopper.jpg", dir.path()).string(), jpeg, std::cerr);
    EXPECT_EQ(Field(jpeg.str(), "['tiff']"), "null\n");
}

// A pyramid's every level, where it hangs and its size, as libtiff lists
// them; a file of plain pages has none.
TEST(Inspect, APyramidListsItsLevels) {
    TempDir dir;
    const auto make = [&](const std::string& command) {
        int status = 0;
        const std::string log = RunCommand("cd " + Quote(dir.path()) + " && (" + command + ") 2>&1", &status);
        ASSERT_EQ(status, 0) << command << "\n" << log;
    };
    // One source, two pyramids. chain.tif stores the reduced levels as further pages, while
    // sub.tif hangs them as SubIFDs under page 0. src.tif itself is a single plain page.
    make("convert -size 200x120 gradient:red-blue -depth 8 src.tif && "
         "vips tiffsave src.tif chain.tif --pyramid --tile --tile-width 32 --tile-height 32 && "
         "vips tiffsave src.tif sub.tif --pyramid --subifd --tile --tile-width 32 --tile-height 32");
    // Each level becomes a tuple, which json.dumps prints as an array. A null or empty pyramid is
    // printed as it is.
    const auto levels = [&](const char* name) {
        std::ostringstream out;
        RunInspect((dir.path() / name).string(), out, std::cerr);
        return Field(out.str(), "['tiff']['pyramid']\nv = [(l['page'], l['in'], l.get('subIFD'), l['kind'], "
                                "l['width'], l['height']) for l in v] if v else v");
    };
    // libtiff: 200x120, then reduced images of 100x60, 50x30 and 25x15.
    const std::string info = RunCommand("tiffinfo " + Quote(dir.path() / "sub.tif") + " 2>/dev/null");
    // This confirms from libtiff that vips wrote the smallest 25x15 level, so the lists below
    // describe what is really in the file.
    ASSERT_NE(info.find("Image Width: 25 Image Length: 15"), std::string::npos) << info;
    EXPECT_EQ(levels("chain.tif"),
              "[[0, \"chain\", null, \"full\", 200, 120], [1, \"chain\", null, \"reduced\", 100, 60], "
              "[2, \"chain\", null, \"reduced\", 50, 30], [3, \"chain\", null, \"reduced\", 25, 15]]\n");
    EXPECT_EQ(levels("sub.tif"),
              "[[0, \"chain\", null, \"full\", 200, 120], [0, \"subIFD\", 0, \"reduced\", 100, 60], "
              "[0, \"subIFD\", 1, \"reduced\", 50, 30], [0, \"subIFD\", 2, \"reduced\", 25, 15]]\n");
    EXPECT_EQ(levels("src.tif"), "null\n");
}

// A page no pixel format holds loads as the run loads it, in its own
// samples, and says so; an ordinary page has no such frame.
TEST(Inspect, APageInItsOwnSamplesLoadsAndNamesThem) {
    TempDir dir;
    int status = 0;
    // Pillow's mode F is one 32-bit float sample per pixel, and tiffcp recompresses it with LERC.
    // rgb.tif is an ordinary 8-bit RGB page for contrast.
    const std::string log = RunCommand("cd " + Quote(dir.path()) +
                                           " && /usr/bin/python3 -c \"from PIL import Image; "
                                           "Image.new('F', (40, 30), 0.5).save('f.tif')\" && tiffcp -c lerc f.tif "
                                           "lerc.tif && convert -size 40x30 gradient:red-blue -depth 8 rgb.tif 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << log;
    std::ostringstream out;
    EXPECT_EQ(RunInspect((dir.path() / "lerc.tif").string(), out, std::cerr), 0);
    EXPECT_EQ(Field(out.str(), "['loaded']"), "true\n");
    // The float page loads in its own samples: kind float, 32 bits, 1 sample and the full 40-pixel
    // width.
    EXPECT_EQ(Field(out.str(), "['sampleFrame']\nv = [v['kind'], v['bitsPerSample'], v['samplesPerPixel'], v['width']]"),
              "[\"float\", 32, 1, 40]\n");
    std::ostringstream rgb;
    EXPECT_EQ(RunInspect((dir.path() / "rgb.tif").string(), rgb, std::cerr), 0);
    EXPECT_EQ(Field(rgb.str(), "['sampleFrame']"), "null\n");
}

// Something other than a regular file is refused unopened: a FIFO would
// block the open until a writer came, for ever in a script.
TEST(Inspect, WhatIsNotARegularFileIsRefusedUnopened) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.tif");
    std::filesystem::create_symlink(dir / "pipe.jpg", dir / "link.jpg");
    // link.jpg points at the FIFO and is refused as well, because the link is followed and its
    // target is checked.
    for (const std::string name : {"pipe.jpg", "folder.tif", "link.jpg"}) {
        // In a child, so that a blocked open fails the test instead of hanging it.
        int st = 0;
        // With 2>&1 before >/dev/null, standard error goes to the captured pipe and standard
        // output is discarded, so err holds only the refusal message. timeout ends a run that
        // blocks on the FIFO.
        const std::string err = RunCommand("timeout 20 " + kBatch + " --inspect " + Quote(dir / name) + " 2>&1 >/dev/null", &st);
        EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 2) << name;
        EXPECT_EQ(err, "quillet-batch: not a regular file: " + (dir / name).string() + "\n");
    }
    std::ostringstream out, err;
    // The in-process call gives the same status 2 and prints no record at all.
    EXPECT_EQ(RunInspect((dir / "folder.tif").string(), out, err), 2);
    EXPECT_EQ(out.str(), "");
    // A link to a regular file is that file.
    std::filesystem::create_symlink(CopyTestDataFile("pillow/hopper.jpg", dir.path()), dir / "hopper-link.jpg");
    std::ostringstream linked;
    EXPECT_EQ(RunInspect((dir / "hopper-link.jpg").string(), linked, err), 0);
    // The link to a regular file loaded with status 0 and added nothing to err, which still holds
    // only the folder's refusal.
    EXPECT_EQ(err.str(), "quillet-batch: not a regular file: " + (dir / "folder.tif").string() + "\n");
}
