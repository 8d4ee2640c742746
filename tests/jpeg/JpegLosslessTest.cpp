// The lossless border of JPEG files, judged by libjpeg's own djpeg: the
// picture decodes to the same pixels, the border to the colour, and the
// file keeps its tables, sampling, progression and colour space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "app/TLosslessJpegSteps.h"
#include "codecs/jpeg/JpegSourceTables.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEGlobalSettings.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/jpeg/LibjpegCmyk.h"
#include "tests/support/TempDir.h"

namespace {

using namespace quillet::test;
namespace fs = std::filesystem;

// Detail in every block (the AC coefficients must survive) and no two rows alike.
std::string TexturedPpm(int w, int h) {
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.reserve(ppm.size() + size_t(w) * h * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 27);
            ppm += char((x * 3 + y + noise) & 0xFF);
            ppm += char(((x ^ y) * 2 + noise) & 0xFF);
            ppm += char((128 + int(60 * std::sin(x * 0.3) * std::cos(y * 0.2))) & 0xFF);
        }
    return ppm;
}

std::string Cjpeg(int w, int h, const std::string& args) {
    TempDir dir;
    WriteFileBytes(dir / "t.ppm", TexturedPpm(w, h));
    return RunCommand("cjpeg " + args + " " + Quote(dir / "t.ppm"));
}

class TNoteHost : public TQuietRunHost {
public:
    void FileSaved(const std::string&, const std::string& how) override { saved.push_back(how); }
    void FileFailed(const std::string&, const std::string& reason) override { failed.push_back(reason); }
    std::vector<std::string> saved, failed;
};

// quillet-batch's steps: lossless where it can, the ordinary ones otherwise.
struct TLosslessRun {
    TImageView source, target;
    TViewFileSteps ordinary;
    TLosslessJpegSteps steps;
    TNoteHost host;
    TLosslessRun(const TBorderSettings& s, TLosslessMode mode)
        : ordinary(source, target, [s] { return s; }), steps(ordinary, source, [s] { return s; }, mode) {
        ordinary.SetMoveImage(true);
    }
    TRunSummary Go(const fs::path& folder) {
        if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();
        TBatchRun run(steps, host, /*continueOnFileErrors=*/true);
        std::vector<std::string> list;
        return run.Run(folder.string(), list);
    }
};

// The ordinary steps, saving with the file's own tables and sampling
// (quillet-batch --jpeg-quality source): the re-encode whose error the
// redrawn edge blocks are held to, as it quantises them alike.
struct TSourceTablesRun : TFileSteps {
    TRun run;
    std::string path;
    explicit TSourceTablesRun(const TBorderSettings& s) : run(s) { run.steps.SetMoveImage(true); }
    TLoadOutcome LoadFile(const std::string& p) override {
        path = p;
        return run.steps.LoadFile(p);
    }
    bool ComposeBorder() override {
        if (!run.steps.ComposeBorder()) return false;
        TIEWideFileStream in(path, fmOpenRead);
        return ReadJpegSourceTables(in, run.target.GetImageIO()->Params().jpeg.jpegSourceTables);
    }
    TSaveOutcome SaveFile(const std::string& p) override { return run.steps.SaveFile(p); }
    TRunSummary Go(const fs::path& folder) { return RunFolder(*this, run.host, folder); }
};

TBorderSettings Edges(int top, int left, int right, int bottom, TColor color) {
    TBorderSettings s;
    s.top = top, s.left = left, s.right = right, s.bottom = bottom;
    s.color = color;
    return s;
}

// What djpeg and the frame say about a file.
struct TFrame {
    uint8_t sof = 0;
    std::string components;              // SOF component entries: id, sampling, table
    std::map<int, std::string> tables;   // DQT by table id, 64 entries in zigzag order
    std::string restart;                 // DRI payload, empty without
    int width = 0, height = 0;
    int Dc(int table) const { return uint8_t(tables.at(table)[0]); }
    int ComponentTable(int c) const { return uint8_t(components[size_t(c) * 3 + 2]); }
};

TFrame ReadFrame(const std::string& jpeg) {
    TFrame f;
    for (const TSegment& s : JpegSegments(jpeg)) {
        if (s.code == 0xDB) {
            for (size_t at = 0; at + 65 <= s.payload.size(); at += 65) f.tables[uint8_t(s.payload[at]) & 15] = s.payload.substr(at + 1, 64);
        } else if (s.code == 0xDD) {
            f.restart = s.payload;
        } else if ((s.code >= 0xC0 && s.code <= 0xC2) && s.payload.size() >= 6) {
            f.sof = s.code;
            f.height = uint8_t(s.payload[1]) << 8 | uint8_t(s.payload[2]);
            f.width = uint8_t(s.payload[3]) << 8 | uint8_t(s.payload[4]);
            f.components = s.payload.substr(6);
        }
    }
    return f;
}

int Sample(const TPnm& p, int x, int y, int c) { return p.samples[(size_t(y) * p.width + x) * p.channels + c]; }

// The largest difference between the original's pixels and the bordered
// file's in a part of the picture.
template <class Inside>
int PictureDifference(const TPnm& original, const TPnm& bordered, int left, int top, Inside inside) {
    int worst = 0;
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width; ++x) {
            if (!inside(x, y)) continue;
            for (int c = 0; c < original.channels; ++c)
                worst = std::max(worst, std::abs(Sample(original, x, y, c) - Sample(bordered, x + left, y + top, c)));
        }
    return worst;
}

struct TCase {
    const char* name;
    int width, height;
    const char* cjpeg;
    TBorderSettings border;
    int mcuWidth, mcuHeight;
};

// The whole judgement of one lossless file against its original.
void ExpectLosslessBorder(const TCase& c, const fs::path& originalPath, const fs::path& borderedPath,
                          const fs::path& reencodedPath) {
    SCOPED_TRACE(c.name);
    const TBorderSettings& b = c.border;
    const std::string before = ReadFileBytes(originalPath), after = ReadFileBytes(borderedPath);
    const TFrame f0 = ReadFrame(before), f1 = ReadFrame(after);
    EXPECT_EQ(f1.sof, f0.sof);
    EXPECT_EQ(f1.components, f0.components);
    EXPECT_EQ(f1.tables, f0.tables);
    EXPECT_EQ(f1.restart, f0.restart);
    EXPECT_EQ(f1.width, c.width + b.left + b.right);
    EXPECT_EQ(f1.height, c.height + b.top + b.bottom);

    const TPnm original = DecodeWithDjpeg(originalPath, "-nosmooth");
    const TPnm bordered = DecodeWithDjpeg(borderedPath, "-nosmooth");
    ASSERT_TRUE(original.ok && bordered.ok);
    ASSERT_EQ(bordered.width, f1.width);
    // Whole MCUs of the picture come back exactly; the last partial column
    // and row only where no border lies beyond them (their padding then
    // stays outside the frame).
    const int exactW = b.right > 0 ? c.width / c.mcuWidth * c.mcuWidth : c.width;
    const int exactH = b.bottom > 0 ? c.height / c.mcuHeight * c.mcuHeight : c.height;
    EXPECT_EQ(0, PictureDifference(original, bordered, b.left, b.top,
                                   [&](int x, int y) { return x < exactW && y < exactH; }));
    if (exactW < c.width || exactH < c.height) {
        const auto edge = [&](int x, int y) { return x >= exactW || y >= exactH; };
        const TPnm reencoded = DecodeWithDjpeg(reencodedPath, "-nosmooth");
        ASSERT_TRUE(reencoded.ok);
        EXPECT_LE(PictureDifference(original, bordered, b.left, b.top, edge),
                  PictureDifference(original, reencoded, b.left, b.top, edge));
    }

    // The border, away from the blocks it shares with the picture.
    const int r = b.color & 0xFF, g = b.color >> 8 & 0xFF, bl = b.color >> 16 & 0xFF;
    const int qy = f0.Dc(f0.ComponentTable(0));
    const int qc = f0.components.size() > 3 ? f0.Dc(f0.ComponentTable(1)) : qy;
    std::vector<int> want = {r, g, bl};
    int tolerance = (qy + 2 * qc) / 16 + 2;  // through Y, Cb and Cr to RGB
    if (original.channels == 1) {
        want = {int(std::lround(0.299 * r + 0.587 * g + 0.114 * bl))};
        tolerance = qy / 16 + 1;
    }
    const int shared = b.left + (c.width + c.mcuWidth - 1) / c.mcuWidth * c.mcuWidth;
    const int sharedRows = b.top + (c.height + c.mcuHeight - 1) / c.mcuHeight * c.mcuHeight;
    int worst = 0, count = 0;
    for (int y = 0; y < bordered.height; ++y)
        for (int x = 0; x < bordered.width; ++x) {
            const bool picture = x >= b.left && x < b.left + c.width && y >= b.top && y < b.top + c.height;
            if (picture || (x >= b.left && x < shared && y >= b.top && y < sharedRows)) continue;
            ++count;
            for (int k = 0; k < bordered.channels; ++k)
                worst = std::max(worst, std::abs(Sample(bordered, x, y, k) - want[size_t(k)]));
        }
    EXPECT_GT(count, 0);
    EXPECT_LE(worst, tolerance);
}

TEST(JpegLossless, PictureKeepsItsPixelsTablesAndSamplingAndTheBorderIsTheColour) {
    const TCase cases[] = {
        {"4:2:0 all 16", 203, 101, "-quality 90 -sample 2x2", Edges(16, 16, 16, 16, 0xCC6633), 16, 16},
        {"4:2:2 per edge, restarts", 203, 101, "-quality 85 -sample 2x1 -restart 1",
         Edges(8, 32, 5, 3, 0x00FF00), 16, 8},
        {"4:4:4", 101, 99, "-quality 95 -sample 1x1", Edges(8, 8, 8, 8, 0x0000FF), 8, 8},
        {"4:1:1", 203, 101, "-quality 90 -sample 4x1", Edges(8, 32, 32, 8, 0x20C040), 32, 8},
        {"gray 32", 77, 45, "-quality 75 -grayscale", Edges(32, 32, 32, 32, 0x808080), 8, 8},
        {"progressive 4:2:0 48", 150, 70, "-quality 80 -progressive -sample 2x2", Edges(48, 48, 48, 48, 0xFFFFFF),
         16, 16},
        {"RGB components", 64, 40, "-quality 90 -rgb", Edges(16, 16, 16, 16, 0x3080F0), 8, 8},
        {"no right or bottom border", 203, 101, "-quality 90 -sample 2x2", Edges(16, 32, 0, 0, 0x000000), 16, 16},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "lossless");
        fs::create_directories(dir / "ordinary");
        const std::string jpeg = Cjpeg(c.width, c.height, c.cjpeg);
        ASSERT_FALSE(jpeg.empty());
        WriteFileBytes(dir / "a.jpg", jpeg);
        WriteFileBytes(dir / "lossless" / "a.jpg", jpeg);
        WriteFileBytes(dir / "ordinary" / "a.jpg", jpeg);

        TLosslessRun lossless(c.border, TLosslessMode::strict);
        const TRunSummary s = lossless.Go(dir / "lossless");
        EXPECT_EQ(s.processed, 1);
        EXPECT_EQ(lossless.host.saved, std::vector<std::string>{"lossless"});
        TSourceTablesRun ordinary(c.border);
        ASSERT_EQ(ordinary.Go(dir / "ordinary").processed, 1);
        ExpectLosslessBorder(c, dir / "a.jpg", dir / "lossless" / "a.jpg", dir / "ordinary" / "a.jpg");
    }
}

// A 12-megapixel picture whose size is no multiple of the MCU: the edge
// blocks are redrawn, every other block is copied.
TEST(JpegLossless, LargePictureWithPartialEdgeBlocks) {
    const TCase c = {"4001 x 3003", 4001, 3003, "-quality 92 -sample 2x2", Edges(16, 16, 16, 16, 0x2040A0), 16, 16};
    TempDir dir;
    fs::create_directories(dir / "lossless");
    fs::create_directories(dir / "ordinary");
    const std::string jpeg = Cjpeg(c.width, c.height, c.cjpeg);
    WriteFileBytes(dir / "a.jpg", jpeg);
    WriteFileBytes(dir / "lossless" / "a.jpg", jpeg);
    WriteFileBytes(dir / "ordinary" / "a.jpg", jpeg);
    TLosslessRun lossless(c.border, TLosslessMode::strict);
    ASSERT_EQ(lossless.Go(dir / "lossless").processed, 1);
    TSourceTablesRun ordinary(c.border);
    ASSERT_EQ(ordinary.Go(dir / "ordinary").processed, 1);
    ExpectLosslessBorder(c, dir / "a.jpg", dir / "lossless" / "a.jpg", dir / "ordinary" / "a.jpg");
}

// Widths off the MCU grid: re-encoded with a note saying which widths
// would do, or, strict, left byte for byte and counted as failed.
TEST(JpegLossless, WidthsOffTheGridFallBackOrFailWhenStrict) {
    const std::string jpeg = Cjpeg(64, 48, "-quality 90 -sample 2x2");
    for (const TLosslessMode mode : {TLosslessMode::fallBack, TLosslessMode::strict}) {
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", jpeg);
        TLosslessRun run(Edges(8, 5, 5, 5, 0xFFFFFF), mode);
        const TRunSummary s = run.Go(dir.path());
        const std::string after = ReadFileBytes(dir / "a.jpg");
        if (mode == TLosslessMode::fallBack) {
            EXPECT_EQ(s.processed, 1);
            ASSERT_EQ(run.host.saved.size(), 1u);
            const std::string& note = run.host.saved[0];
            EXPECT_EQ(note.rfind("re-encoded: ", 0), 0u) << note;
            EXPECT_NE(note.find("left 5 is not a multiple of 16"), std::string::npos) << note;
            EXPECT_NE(note.find(", top 8 not a multiple of 16"), std::string::npos) << note;
            EXPECT_NE(note.find("left 0 or 16, top 0 or 16"), std::string::npos) << note;
            const TFrame f = ReadFrame(after);
            EXPECT_EQ(f.width, 74);
            EXPECT_EQ(f.height, 61);
        } else {
            EXPECT_EQ(s.failed, 1);
            EXPECT_EQ(s.processed, 0);
            ASSERT_EQ(run.host.failed.size(), 1u);
            EXPECT_NE(run.host.failed[0].find("left 5 is not a multiple of 16"), std::string::npos);
            EXPECT_EQ(after, jpeg);
        }
    }
}

// A file the ordinary load would call damaged is not touched on this path either.
TEST(JpegLossless, DamagedFilesAreLeftByteForByte) {
    const std::string jpeg = Cjpeg(160, 120, "-quality 90 -sample 2x2");
    const std::string progressive = Cjpeg(160, 120, "-quality 90 -progressive");
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"cut short", jpeg.substr(0, jpeg.size() * 2 / 3)},
        {"progressive without its last scans", progressive.substr(0, progressive.size() * 3 / 4) + "\xFF\xD9"},
        {"not a JPEG", "this is no picture at all"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", file.bytes);
        TLosslessRun run(Edges(16, 16, 16, 16, 0xFFFFFF), TLosslessMode::strict);
        const TRunSummary s = run.Go(dir.path());
        EXPECT_EQ(s.processed, 0);
        EXPECT_EQ(s.skipped, 1);
        EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), file.bytes);
    }
}

// The DCT blocks take two bytes a sample: a 4:4:4 picture well under the
// cap decoded can still need a frame above it, which is refused unallocated.
TEST(JpegLossless, TheFrameOfBlocksMeetsTheSizeCap) {
    const std::string jpeg = Cjpeg(256, 256, "-quality 90 -sample 1x1");
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", jpeg);
    const int64_t cap = IEGlobalSettings().maxImageBytes;
    IEGlobalSettings().maxImageBytes = 400000;  // decoded 196,608; frame with a border of 16: 497,664
    TLosslessRun run(Edges(16, 16, 16, 16, 0xFFFFFF), TLosslessMode::strict);
    const TRunSummary s = run.Go(dir.path());
    IEGlobalSettings().maxImageBytes = cap;
    EXPECT_EQ(s.processed, 0);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), jpeg);
}

// The markers go back as the ordinary save writes them, and what followed
// the end marker follows the new one.
TEST(JpegLossless, MetadataAndTrailerAreKept) {
    TempDir dir;
    const std::string trailer = "AFCP trailing caption bytes";
    WriteFileBytes(dir / "a.jpg", Cjpeg(96, 64, "-quality 90 -sample 2x2"));
    int status = 0;
    RunCommand("exiftool -q -overwrite_original -Artist=Lossless -ImageDescription=Kept -XMP-dc:Title=Same "
               "-IPTC:Keywords=border " + Quote(dir / "a.jpg"), &status);
    ASSERT_EQ(status, 0);
    WriteFileBytes(dir / "a.jpg", ReadFileBytes(dir / "a.jpg") + trailer);
    fs::create_directories(dir / "run");
    fs::copy_file(dir / "a.jpg", dir / "run" / "a.jpg");
    TLosslessRun run(Edges(16, 16, 16, 16, 0xFFFFFF), TLosslessMode::strict);
    ASSERT_EQ(run.Go(dir / "run").processed, 1);
    EXPECT_EQ(MetaDiff(dir / "a.jpg", dir / "run" / "a.jpg"), std::vector<std::string>{});
    EXPECT_EQ(BytesAfterEndMarker(ReadFileBytes(dir / "run" / "a.jpg")), trailer);
}

// CMYK and YCCK files: libjpeg's CMYK samples of the picture are the
// original's, and the border is the colour's ink (red: no cyan, full
// magenta and yellow, no black; stored inverted).
TEST(JpegLossless, CmykAndYcckKeepTheirInk) {
    constexpr uint8_t kRed[4] = {255, 0, 0, 255};
    for (const J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
        TCmykImage ink;
        ink.width = 48, ink.height = 32;  // whole MCUs of both layouts
        for (int i = 0; i < ink.width * ink.height; ++i)
            for (int k = 0; k < 4; ++k) ink.samples.push_back(uint8_t((i * (k + 3) + k * 50) % 256));
        const std::string jpeg = LibjpegEncodeCmyk(ink, space, 90, true);
        ASSERT_FALSE(jpeg.empty());
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", jpeg);
        TLosslessRun run(Edges(16, 16, 16, 16, 0x0000FF), TLosslessMode::strict);
        ASSERT_EQ(run.Go(dir.path()).processed, 1);
        const std::string after = ReadFileBytes(dir / "a.jpg");
        EXPECT_EQ(ReadFrame(after).tables, ReadFrame(jpeg).tables);
        const TCmykImage before = LibjpegDecodeCmyk(jpeg, false), bordered = LibjpegDecodeCmyk(after, false);
        ASSERT_TRUE(before.ok && bordered.ok);
        EXPECT_EQ(bordered.stored, space);
        ASSERT_EQ(bordered.width, 80);
        ASSERT_EQ(bordered.height, 64);
        int picture = 0, border = 0;
        for (int y = 0; y < bordered.height; ++y)
            for (int x = 0; x < bordered.width; ++x)
                for (int k = 0; k < 4; ++k) {
                    const int v = bordered.At(x, y)[k];
                    if (x >= 16 && x < 64 && y >= 16 && y < 48)
                        picture = std::max(picture, std::abs(v - before.At(x - 16, y - 16)[k]));
                    else
                        border = std::max(border, std::abs(v - kRed[k]));
                }
        EXPECT_EQ(picture, 0);
        EXPECT_LE(border, space == JCS_CMYK ? 1 : 3);
    }
}

}  // namespace

namespace {

// The ordinary save with the file's own tables: a quality-95 4:4:4 file is
// not brought down to quality 80 and 4:2:0; gray and CMYK keep theirs too.
TEST(JpegSourceTables, OrdinarySaveKeepsTheFilesTablesAndSampling) {
    const struct {
        const char* name;
        std::string jpeg;
    } files[] = {
        {"4:4:4 quality 95", Cjpeg(60, 40, "-quality 95 -sample 1x1")},
        {"4:2:2 quality 50", Cjpeg(60, 40, "-quality 50 -sample 2x1")},
        {"gray quality 98", Cjpeg(60, 40, "-quality 98 -grayscale")},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", f.jpeg);
        TSourceTablesRun run(Edges(5, 5, 5, 5, 0xFFFFFF));
        ASSERT_EQ(run.Go(dir.path()).processed, 1);
        const TFrame before = ReadFrame(f.jpeg), after = ReadFrame(ReadFileBytes(dir / "a.jpg"));
        EXPECT_EQ(after.tables, before.tables);
        EXPECT_EQ(after.components, before.components);
        EXPECT_EQ(after.width, 70);
    }
    // Without them the record's settings hold.
    TempDir dir;
    const std::string jpeg = Cjpeg(60, 40, "-quality 95 -sample 1x1");
    WriteFileBytes(dir / "a.jpg", jpeg);
    TRun run(Edges(5, 5, 5, 5, 0xFFFFFF));
    ASSERT_EQ(run.Go(dir.path()).processed, 1);
    EXPECT_NE(ReadFrame(ReadFileBytes(dir / "a.jpg")).tables, ReadFrame(jpeg).tables);
}

}  // namespace

namespace {

// A picture stored turned (EXIF orientation 6 or 8) takes each width on the
// stored edge the ordinary save puts it on, and keeps its tag.
TEST(JpegLossless, WidthsGoToTheStoredEdgesOfATurnedPicture) {
    for (const int orientation : {6, 8}) {
        SCOPED_TRACE(orientation);
        TempDir dir;
        fs::create_directories(dir / "lossless");
        fs::create_directories(dir / "ordinary");
        WriteFileBytes(dir / "a.jpg", Cjpeg(64, 48, "-quality 90 -sample 1x1"));
        int status = 0;
        RunCommand("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " " +
                       Quote(dir / "a.jpg"), &status);
        ASSERT_EQ(status, 0);
        fs::copy_file(dir / "a.jpg", dir / "lossless" / "a.jpg");
        fs::copy_file(dir / "a.jpg", dir / "ordinary" / "a.jpg");
        const TBorderSettings shown = Edges(0, 16, 0, 0, 0x0000FF);  // red, on the shown left edge only
        TLosslessRun lossless(shown, TLosslessMode::strict);
        ASSERT_EQ(lossless.Go(dir / "lossless").processed, 1);
        TRun ordinary(shown);
        ASSERT_EQ(ordinary.Go(dir / "ordinary").processed, 1);
        const TFrame ours = ReadFrame(ReadFileBytes(dir / "lossless" / "a.jpg"));
        const TFrame theirs = ReadFrame(ReadFileBytes(dir / "ordinary" / "a.jpg"));
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        EXPECT_EQ(ours.height, 64);
        // The border is red in both, at the same stored edge (top or bottom).
        const TPnm a = DecodeWithDjpeg(dir / "lossless" / "a.jpg"), b = DecodeWithDjpeg(dir / "ordinary" / "a.jpg");
        ASSERT_TRUE(a.ok && b.ok);
        const auto red = [](const TPnm& p, int y) {
            return Sample(p, 32, y, 0) > 240 && Sample(p, 32, y, 1) < 15 && Sample(p, 32, y, 2) < 15;
        };
        EXPECT_NE(red(a, 4), red(a, a.height - 5));
        EXPECT_EQ(red(a, 4), red(b, 4));
        EXPECT_EQ(red(a, a.height - 5), red(b, b.height - 5));
        EXPECT_NE(red(a, 4), orientation == 6) << "orientation 6 shows the stored bottom on the left";
        EXPECT_EQ(RunCommand("exiftool -s3 -n -Orientation " + Quote(dir / "lossless" / "a.jpg")),
                  std::to_string(orientation) + "\n");
    }
}

}  // namespace

namespace {

// The MCU each sampling gives, and the words that say which widths would do.
TEST(JpegLossless, McuOfEachSamplingAndTheWidthsThatWouldDo) {
    const struct {
        const char* cjpeg;
        int mcuWidth, mcuHeight;
        TJpegBorderWidths widths;
        const char* problem;  // empty: lossless
    } cases[] = {
        {"-sample 2x2", 16, 16, {16, 32, 5, 5}, ""},
        {"-sample 2x2", 16, 16, {5, 5, 5, 5},
         "left 5 is not a multiple of 16, top 5 not a multiple of 16 (MCU 16x16, 4:2:0); lossless needs a left "
         "width that is a multiple of 16 and a top width that is a multiple of 16: left 0 or 16, top 0 or 16"},
        {"-sample 2x1", 16, 8, {4, 16, 0, 0}, "top 4 is not a multiple of 8 (MCU 16x8, 4:2:2)"},
        {"-sample 4x1", 32, 8, {8, 16, 0, 0}, "left 16 is not a multiple of 32 (MCU 32x8, 4:1:1)"},
        {"-sample 1x1", 8, 8, {8, 8, 3, 3}, ""},
        {"-grayscale", 8, 8, {0, 20, 0, 0}, "left 20 is not a multiple of 8 (MCU 8x8, gray); lossless needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cjpeg);
        const std::string jpeg = Cjpeg(40, 24, c.cjpeg);
        TIEMemoryStream stream(jpeg.data(), int64_t(jpeg.size()));
        TJpegCoefficientImage image;
        ASSERT_TRUE(image.ReadHeader(stream).Loaded());
        EXPECT_EQ(image.McuWidth(), c.mcuWidth);
        EXPECT_EQ(image.McuHeight(), c.mcuHeight);
        const std::string problem = LosslessWidthsProblem(image, c.widths);
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    }
}

}  // namespace
