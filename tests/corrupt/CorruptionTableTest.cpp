// Whole runs over files cut before the end of their last strip, tile or
// scan, and over files damaged in the ways the decoders report: every one is
// left byte for byte and counted as damaged. The same files whole are
// bordered, so each variant's damage is what the run saw.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/corrupt/CorruptFixtures.h"
#include "tests/jpeg/JpegDamageFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

struct TVariant {
    std::string what, bytes;
};

// Bilevel, gray and colour sources for the TIFF layouts.
constexpr const char* kFaxSource =
    "convert -size 160x96 xc:white -fill black -draw 'circle 80,48 120,70' -draw 'rectangle 5,5 40,30' "
    "-monochrome -compress Group4 r.tif";
constexpr const char* kColourSource = "convert rose: -resize 200% r.tif";

struct TLayout {
    const char* name;
    const char* source;
    const char* tiffcp;  // options of tiffcp r.tif t.tif
};

const TLayout kLayouts[] = {
    {"uncompressed", kColourSource, "-c none -r 8"},
    {"LZW", kColourSource, "-c lzw -r 8"},
    {"LZW with predictor", kColourSource, "-c lzw:2 -r 8"},
    {"Deflate", kColourSource, "-c zip -r 8"},
    {"PackBits", kColourSource, "-c packbits -r 8"},
    {"G3 1D", kFaxSource, "-c g3:1d -r 16"},
    {"G3 2D", kFaxSource, "-c g3:2d -r 16"},
    {"G4", kFaxSource, "-c g4 -r 16"},
    {"JPEG", kColourSource, "-c jpeg -r 16"},
    {"tiled", kColourSource, "-c lzw -t -w 16 -l 16"},
    {"tiled G4", kFaxSource, "-c g4 -t -w 32 -l 32"},
    {"separate planes", kColourSource, "-c packbits -p separate -r 8"},
};

TDataLastTiff Layout(const TLayout& l) {
    return MakeDataLastTiff(std::string(l.source) + " && tiffcp " + l.tiffcp + " r.tif t.tif");
}

// Cuts inside the first block, in the middle of the data, at the start of
// the last block and one byte short of the end.
void AddTiffCuts(const std::string& name, const TDataLastTiff& t, std::vector<TVariant>& out) {
    const size_t first = t.blocks.front().offset, end = t.bytes.size();
    const std::map<std::string, size_t> cuts = {{"inside the first block", first + 1},
                                                {"mid-data", (first + end) / 2},
                                                {"at the last block", t.blocks.back().offset},
                                                {"one byte short", end - 1}};
    for (const auto& [where, at] : cuts) out.push_back({name + " cut " + where, t.bytes.substr(0, at)});
}

// A middle block of a layout with `length` bytes at `from` (within the
// block) replaced by `fill`.
TVariant Spoilt(const std::string& what, TDataLastTiff t, size_t from, size_t length, char fill) {
    const TBlock b = t.blocks[t.blocks.size() / 2];
    for (size_t i = b.offset + from; i < std::min(b.offset + from + length, b.End()); ++i) t.bytes[i] = fill;
    return {what, t.bytes};
}

std::vector<TVariant> JpegCuts(const std::string& name, const std::string& jpeg) {
    std::vector<TJpegSpan> scans;
    for (const TJpegSpan& s : JpegSpans(jpeg))
        if (s.code == 0xDA) scans.push_back(s);
    const TJpegSpan &first = scans.front(), &middle = scans[scans.size() / 2], &last = scans.back();
    return {{name + " cut at the first scan's data", jpeg.substr(0, first.data)},
            {name + " cut inside the first scan", jpeg.substr(0, first.data + 3)},
            {name + " cut mid-entropy data", jpeg.substr(0, (middle.data + middle.end) / 2)},
            {name + " cut inside the last scan", jpeg.substr(0, (last.data + last.end) / 2)},
            {name + " cut one byte before the last scan ends", jpeg.substr(0, last.end - 1)},
            {name + " cut just before its end marker", jpeg.substr(0, jpeg.size() - 2)}};
}

std::string FileName(size_t i, const std::string& what) {
    const bool jpeg = what.rfind("JPEG file", 0) == 0;
    std::string name(1, 'v');
    name += std::to_string(i);
    name += jpeg ? ".jpg" : ".tif";
    return name;
}

}  // namespace

TEST(CorruptionTable, EveryCutOrDamagedFileIsLeftByteForByteAsDamaged) {
    std::vector<TVariant> whole, variants;
    for (const auto& [name, options] : {std::pair{"baseline", ""}, {"progressive", "-progressive"}}) {
        const std::string jpeg = CjpegFixture(options);
        whole.push_back({std::string("JPEG file ") + name, jpeg});
        for (TVariant& v : JpegCuts(std::string("JPEG file ") + name, jpeg)) variants.push_back(std::move(v));
    }
    for (const TJpegCase& c : DamagedJpegs()) variants.push_back({"JPEG file: " + c.what, c.bytes});
    const TJpegCase stray = StrayBytesBeforeRestart();
    variants.push_back({"JPEG file: " + stray.what, stray.bytes});

    std::map<std::string, TDataLastTiff> tiffs;
    for (const TLayout& l : kLayouts) {
        tiffs[l.name] = Layout(l);
        ASSERT_GE(tiffs[l.name].blocks.size(), 3u) << l.name;
        whole.push_back({l.name, tiffs[l.name].bytes});
        AddTiffCuts(l.name, tiffs[l.name], variants);
    }
    // 0xFF bytes are 9-bit codes of 511, beyond a table that has just begun.
    variants.push_back(Spoilt("LZW code beyond the table", tiffs["LZW"], 0, 8, char(0xFF)));
    // After the two zlib header bytes: block type 3, which does not exist.
    TDataLastTiff deflate = tiffs["Deflate"];
    deflate.bytes[deflate.blocks[deflate.blocks.size() / 2].offset + 2] |= 0x06;
    variants.push_back({"Deflate block of a type that does not exist", deflate.bytes});
    // Thirty-two zero bits: no code of the two-dimensional coding is that long.
    variants.push_back(Spoilt("G4 code that does not exist", tiffs["G4"], 4, 4, 0));
    variants.push_back(Spoilt("G4 tile code that does not exist", tiffs["tiled G4"], 4, 4, 0));

    TempDir dir;
    const auto wholeDir = dir.path() / "whole", cutDir = dir.path() / "damaged";
    std::filesystem::create_directories(wholeDir);
    std::filesystem::create_directories(cutDir);
    for (size_t i = 0; i < whole.size(); ++i) WriteFileBytes(wholeDir / FileName(i, whole[i].what), whole[i].bytes);
    for (size_t i = 0; i < variants.size(); ++i)
        WriteFileBytes(cutDir / FileName(i, variants[i].what), variants[i].bytes);

    TRun wholeRun(TBorderSettings{2, 2, 2, 2, true, clBlack});
    const TRunSummary ws = wholeRun.Go(wholeDir);
    EXPECT_EQ(ws.processed, int(whole.size()));
    for (const auto& [path, why] : wholeRun.host.skipped) ADD_FAILURE() << "whole file not bordered: " << path;

    TRun run(TBorderSettings{2, 2, 2, 2, true, clBlack});
    const TRunSummary s = run.Go(cutDir);
    EXPECT_EQ(s.processed, 0);
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(s.skipped, int(variants.size()));
    std::map<std::string, TLoadOutcome> why;
    for (const auto& [path, outcome] : run.host.skipped) why[std::filesystem::path(path).filename().string()] = outcome;
    for (size_t i = 0; i < variants.size(); ++i) {
        const std::string name = FileName(i, variants[i].what);
        EXPECT_EQ(ReadFileBytes(cutDir / name), variants[i].bytes) << variants[i].what;
        ASSERT_TRUE(why.count(name)) << variants[i].what << " was not skipped";
        EXPECT_EQ(why[name], TLoadOutcome::damaged) << variants[i].what;
    }
}
