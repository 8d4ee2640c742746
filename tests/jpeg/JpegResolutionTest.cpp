// A JPEG's resolution comes back as the file stated it, block by block
// (JFIF header, Photoshop resource, EXIF directory), unless the program
// changed it after the load; then every block gets the new one. Judged by
// exiftool before and after whole runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "app/TBatchRun.h"
#include "app/TViewFileSteps.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TImageIO.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/QuietRunHost.h"
#include "tests/support/TempDir.h"
#include "views/TImageView.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

using TTags = std::map<std::string, std::string>;

// The resolution tags exiftool reads, as "Group:Tag" -> value (numbers as
// stored); the JFIF version is there exactly when the file has a JFIF header.
TTags ResolutionTags(const fs::path& file) {
    std::istringstream in(RunCommand(
        "exiftool -a -G1 -n -s -JFIF:JFIFVersion -JFIF:ResolutionUnit -JFIF:XResolution -JFIF:YResolution "
        "-Photoshop:XResolution -Photoshop:YResolution -IFD0:XResolution -IFD0:YResolution -IFD0:ResolutionUnit " +
        Quote(file)));
    TTags tags;
    std::string line;
    while (std::getline(in, line)) {
        const size_t close = line.find(']'), colon = line.find(" : ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
    }
    return tags;
}

// The bytes after exiftool ran on them with the given arguments (values as numbers).
std::string Edited(const std::string& jpeg, const std::string& args, const TempDir& dir) {
    WriteFileBytes(dir / "edit.jpg", jpeg);
    int status = 0;
    RunCommand("exiftool -q -overwrite_original -n " + args + " " + Quote(dir / "edit.jpg"), &status);
    EXPECT_EQ(status, 0) << args;
    return ReadFileBytes(dir / "edit.jpg");
}

// A Photoshop block holding only a resolution resource (16.16 fixed point).
std::string PhotoshopResolution(uint32_t x, uint16_t unit, uint32_t y) {
    const std::string data = Be32(x) + Be16(unit) + Be16(1) + Be32(y) + Be16(unit) + Be16(1);
    return std::string("Photoshop 3.0\0", 14) + PhotoshopResource(0x03ED, data);
}

struct TResolutionFile {
    const char* name;
    std::string bytes;
    TTags expect;  // what exiftool must read in the original (a guard on the fixture)
};

// cjpeg writes a JFIF header with unit 0 and 1 x 1; the rest by exiftool
// and by hand (exiftool writes no Photoshop resolution of its own).
std::vector<TResolutionFile> ResolutionFiles(const TempDir& dir) {
    const std::string base = CjpegGradient(48, 32);
    const std::string noJfif = Edited(base, "-JFIF:all=", dir);
    const TTags none;
    std::vector<TResolutionFile> files = {
        {"aspect", Edited(base, "-JFIF:ResolutionUnit=0 -JFIF:XResolution=3 -JFIF:YResolution=2", dir),
         {{"JFIF:ResolutionUnit", "0"}, {"JFIF:XResolution", "3"}, {"JFIF:YResolution", "2"}}},
        {"inches", Edited(base, "-JFIF:ResolutionUnit=1 -JFIF:XResolution=150 -JFIF:YResolution=75", dir),
         {{"JFIF:ResolutionUnit", "1"}, {"JFIF:XResolution", "150"}, {"JFIF:YResolution", "75"}}},
        {"centimetres", Edited(base, "-JFIF:ResolutionUnit=2 -JFIF:XResolution=28 -JFIF:YResolution=28", dir),
         {{"JFIF:ResolutionUnit", "2"}, {"JFIF:XResolution", "28"}}},
        {"nothing", noJfif, none},
        {"exif only", Edited(noJfif, "-EXIF:XResolution=72 -EXIF:YResolution=72 -EXIF:ResolutionUnit=3", dir),
         {{"IFD0:ResolutionUnit", "3"}, {"IFD0:XResolution", "72"}}},
        {"photoshop only", InsertSegmentAfterSoi(noJfif, 0xED, PhotoshopResolution(0x012C8000, 1, 240u << 16)),
         {{"Photoshop:XResolution", "300.5"}, {"Photoshop:YResolution", "240"}}},
        // Three blocks that disagree with each other.
        {"disagreeing",
         Edited(InsertSegmentsAfterApp0(base, {{0xED, PhotoshopResolution(300u << 16, 1, 300u << 16)}}),
                "-JFIF:ResolutionUnit=1 -JFIF:XResolution=72 -JFIF:YResolution=72 -EXIF:XResolution=96 "
                "-EXIF:YResolution=96 -EXIF:ResolutionUnit=2",
                dir),
         {{"JFIF:XResolution", "72"}, {"Photoshop:XResolution", "300"}, {"IFD0:XResolution", "96"}}},
    };
    for (TResolutionFile& f : files) {
        WriteFileBytes(dir / "guard.jpg", f.bytes);
        const TTags read = ResolutionTags(dir / "guard.jpg");
        for (const auto& [tag, value] : f.expect) EXPECT_EQ(read.count(tag) ? read.at(tag) : "none", value) << f.name << " " << tag;
        EXPECT_EQ(read.count("JFIF:JFIFVersion") > 0, HasJfifHeader(f.bytes)) << f.name;
    }
    return files;
}

// The run's own steps, with an optional change of the resolution right
// after each load, as a caller of the record would make it.
struct TResolutionRun {
    TImageView source, target;
    TQuietRunHost host;
    int newDpi = 0;  // 0: no change

    struct TSteps : TViewFileSteps {
        TResolutionRun& run;
        explicit TSteps(TResolutionRun& r)
            : TViewFileSteps(r.source, r.target, [] { return TBorderSettings{2, 4, 6, 8, false, 0x0000FF}; }), run(r) {}
        TLoadOutcome LoadFile(const std::string& path) override {
            const TLoadOutcome outcome = TViewFileSteps::LoadFile(path);
            if (run.newDpi) {
                TIOParamsVals& p = run.source.GetImageIO()->Params();
                p.SetDpiX(run.newDpi);
                p.SetDpiY(run.newDpi);
            }
            return outcome;
        }
    };

    TRunSummary Go(const fs::path& folder) {
        TSteps steps(*this);
        return RunFolder(steps, host, folder);
    }
};

fs::path FileOf(const fs::path& folder, size_t i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".JPG";
    return folder / name;
}

void WriteAll(const std::vector<TResolutionFile>& files, const fs::path& folder) {
    fs::create_directories(folder);
    for (size_t i = 0; i < files.size(); ++i) WriteFileBytes(FileOf(folder, i), files[i].bytes);
}

}  // namespace

TEST(JpegResolutionRun, EveryBlockComesBackAsItWasRead) {
    TempDir dir;
    const std::vector<TResolutionFile> files = ResolutionFiles(dir);
    WriteAll(files, dir / "run");
    TResolutionRun run;
    const TRunSummary sum = run.Go(dir / "run");
    ASSERT_EQ(sum.processed, int(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string after = ReadFileBytes(FileOf(dir / "run", i));
        ASSERT_NE(after, files[i].bytes) << files[i].name << " was bordered";
        WriteFileBytes(dir / "before.jpg", files[i].bytes);
        EXPECT_EQ(ResolutionTags(FileOf(dir / "run", i)), ResolutionTags(dir / "before.jpg")) << files[i].name;
    }
    // Without a JFIF header the EXIF block follows SOI, as Exif asks.
    const std::string exifOnly = ReadFileBytes(FileOf(dir / "run", 4));
    EXPECT_EQ(exifOnly.substr(0, 4), "\xFF\xD8\xFF\xE1");
}

TEST(JpegResolutionRun, AResolutionSetAfterTheLoadReachesEveryBlockTheFileHas) {
    TempDir dir;
    const std::vector<TResolutionFile> files = ResolutionFiles(dir);
    WriteAll(files, dir / "run");
    TResolutionRun run;
    run.newDpi = 200;
    ASSERT_EQ(run.Go(dir / "run").processed, int(files.size()));

    const TTags jfif200 = {{"JFIF:JFIFVersion", "1 1"}, {"JFIF:ResolutionUnit", "1"}, {"JFIF:XResolution", "200"},
                           {"JFIF:YResolution", "200"}};
    const TTags photoshop200 = {{"Photoshop:XResolution", "200"}, {"Photoshop:YResolution", "200"}};
    auto withPhotoshop = [&](TTags t) {
        t.insert(photoshop200.begin(), photoshop200.end());
        return t;
    };
    struct Expect {
        size_t file;
        TTags tags;
    } expect[] = {
        {0, jfif200}, {1, jfif200}, {2, jfif200},
        {3, jfif200},  // no block had a resolution: the JFIF header is its only place
        {5, photoshop200},  // no JFIF header added beside the Photoshop block
        {6, withPhotoshop(jfif200)},
    };
    for (const Expect& e : expect) {
        TTags got = ResolutionTags(FileOf(dir / "run", e.file));
        for (const char* exif : {"IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit"}) got.erase(exif);
        EXPECT_EQ(got, e.tags) << files[e.file].name;
    }
    // The EXIF block keeps its place right after SOI: no JFIF header is put before it.
    const std::string exifOnly = ReadFileBytes(FileOf(dir / "run", 4));
    EXPECT_EQ(exifOnly.substr(0, 4), "\xFF\xD8\xFF\xE1");
    EXPECT_FALSE(HasJfifHeader(exifOnly));
}

TEST(JpegResolutionRead, TheRecordKeepsEachBlockAsStoredAndItsDpiAsBefore) {
    TempDir dir;
    const std::vector<TResolutionFile> files = ResolutionFiles(dir);
    struct Case {
        size_t file;
        TIOJfifDensity jfif;
        TIOBlockState photoshop;
        int dpiX, dpiY;  // the program's view: whole dots per inch, 300 for none
    } cases[] = {
        {0, {TIOBlockState::present, 0, 3, 2}, TIOBlockState::absent, 3, 2},  // the ratio, as ever
        {1, {TIOBlockState::present, 1, 150, 75}, TIOBlockState::absent, 150, 75},
        {2, {TIOBlockState::present, 2, 28, 28}, TIOBlockState::absent, 71, 71},
        {3, {TIOBlockState::absent, 0, 0, 0}, TIOBlockState::absent, 300, 300},
        {5, {TIOBlockState::absent, 0, 0, 0}, TIOBlockState::present, 300, 300},
    };
    if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    for (const Case& c : cases) {
        SCOPED_TRACE(files[c.file].name);
        WriteFileBytes(dir / "in.jpg", files[c.file].bytes);
        TImageIO io;
        ASSERT_TRUE(io.LoadFile((dir / "in.jpg").string()));
        const TIOParamsVals& p = io.Params();
        EXPECT_EQ(p.resolutionAsRead.jfif, c.jfif);
        EXPECT_EQ(p.resolutionAsRead.photoshop.state, c.photoshop);
        EXPECT_EQ(p.dpiX, c.dpiX);
        EXPECT_EQ(p.dpiY, c.dpiY);
        EXPECT_FALSE(p.ResolutionChanged()) << "the front's default is part of the load";
        EXPECT_FALSE(p.ExifChanged());
    }
    // The Photoshop resource's own fields, fixed point and units.
    TImageIO io;
    WriteFileBytes(dir / "ps.jpg", InsertSegmentAfterSoi(files[3].bytes, 0xED, PhotoshopResolution(0x012C8000, 2, 0x00765000)));
    ASSERT_TRUE(io.LoadFile((dir / "ps.jpg").string()));
    const TIOPhotoshopResolution& ps = io.Params().resolutionAsRead.photoshop;
    EXPECT_EQ(ps, (TIOPhotoshopResolution{TIOBlockState::present, 0x012C8000, 2, 1, 0x00765000, 2, 1}));
}

TEST(JpegResolutionRead, AFirstApp0ThatIsNoJfifHeaderStaysInTheFile) {
    TempDir dir;
    const std::string noJfif = Edited(CjpegGradient(32, 16), "-JFIF:all=", dir);
    const std::string avi(std::string("AVI1\0\0\0\0\0\0\0\0\0\0", 14));
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(InsertSegmentAfterSoi(noJfif, 0xE0, avi), bmp, params).aborted);
    EXPECT_EQ(params.resolutionAsRead.jfif.state, TIOBlockState::absent);
    ASSERT_EQ(params.jpeg.jpegMarkers.Count(), 1);
    EXPECT_EQ(params.jpeg.jpegMarkers.MarkerType(0), 0xE0);
    const std::string out = SaveJpegBytes(bmp, params);
    const std::vector<TSegment> segs = JpegSegments(out);
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs[0].code, 0xE0);
    EXPECT_EQ(segs[0].payload, avi) << "no JFIF header before it, the file's own APP0 kept";
    EXPECT_FALSE(HasJfifHeader(out));
}
