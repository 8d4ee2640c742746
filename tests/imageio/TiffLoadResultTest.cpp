// What the TIFF reader gives back: a page the reader cannot take is
// unsupported with the reason naming what, not failed; what the load is
// asked comes through its options, not the record.
#include <gtest/gtest.h>

#include <string>

#include "tests/imageio/TiffReadSupport.h"

using namespace quillet::test;

namespace {

const char* StatusName(TLoadStatus s) {
    switch (s) {
        case TLoadStatus::loaded: return "loaded";
        case TLoadStatus::damaged: return "damaged";
        case TLoadStatus::tooLarge: return "tooLarge";
        case TLoadStatus::unsupported: return "unsupported";
        case TLoadStatus::failed: return "failed";
    }
    return "?";
}

// A 16 x 8 page of Pillow's mode written to OUT.
std::string Pillow(const char* mode) {
    return std::string("/usr/bin/python3 -c \"from PIL import Image; import sys; "
                       "Image.linear_gradient('L').resize((16, 8)).convert('") +
           mode + "').save(sys.argv[1])\" OUT";
}

}  // namespace

// Each fixture is a valid file (the rare codings aside, which only name
// their code): libtiff decodes every strip of it.
TEST(TiffLoadResult, ACompressionOrSampleKindTheReaderLacksIsUnsupportedAndNamed) {
    TempDir dir;
    const auto gray = dir / "gray.tif", rgb = dir / "rgb.tif";
    Tool("convert -size 16x8 gradient: -depth 8 " + Quote(gray));
    Tool("convert -size 16x8 gradient: -colorspace sRGB -type TrueColor -depth 8 " + Quote(rgb));
    const struct {
        const char* name;
        std::string make;  // writes to OUT
        const char* reason;
    } cases[] = {
        // The rare old codings keep their code; only the Compression tag is set.
        {"pixarlog", "cp " + Quote(gray) + " OUT && tiffset -s 259 32909 OUT", "compression 32909 (PixarLog) not supported"},
        {"next", "cp " + Quote(gray) + " OUT && tiffset -s 259 32766 OUT", "compression 32766 (NeXT) not supported"},
        {"thunderscan", "cp " + Quote(gray) + " OUT && tiffset -s 259 32809 OUT",
         "compression 32809 (ThunderScan) not supported"},
        {"rlew", "cp " + Quote(gray) + " OUT && tiffset -s 259 32771 OUT", "compression 32771 (CCITT RLE word) not supported"},
        {"float", Pillow("F"), "floating-point samples not supported"},
        {"32-bit", Pillow("I"), "32-bit samples not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir / (std::string(c.name) + ".tif");
        std::string command = c.make;
        for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, Quote(out));
        Tool(command + " 2>/dev/null");
        auto r = ReadTiffFile(out);
        EXPECT_EQ(r->result.status, TLoadStatus::unsupported) << StatusName(r->result.status);
        EXPECT_EQ(r->result.reason, c.reason);
        EXPECT_EQ(r->result.rows, 0);
    }
    // The newer codings as libtiff writes them load whole.
    const auto bilevel = dir / "bilevel.tif";
    Tool("convert -size 16x8 pattern:checkerboard -type bilevel -depth 1 " + Quote(bilevel));
    const struct {
        const char* name;
        std::string make;
    } loaded[] = {
        {"lzma", "tiffcp -c lzma:2 " + Quote(gray)}, {"zstd", "tiffcp -c zstd " + Quote(rgb)},
        {"webp", "tiffcp -c webp " + Quote(rgb)},    {"jbig", "tiffcp -c jbig " + Quote(bilevel)},
        {"lerc", "tiffcp -c lerc:s1 " + Quote(gray)},
    };
    for (const auto& c : loaded) {
        SCOPED_TRACE(c.name);
        const auto out = dir / (std::string(c.name) + "_whole.tif");
        Tool(c.make + " " + Quote(out));
        Tool("tiffinfo -D " + Quote(out) + " >/dev/null");
        auto r = ReadTiffFile(out);
        EXPECT_EQ(r->result.status, TLoadStatus::loaded) << StatusName(r->result.status) << " " << r->result.reason;
        EXPECT_EQ(r->result.rows, 8);
    }
    // A file of the test data in SGI's LogLuv coding.
    auto logluv = ReadTiffFile(CopyTestDataFile("libtiff/logluv-3c-16b.tiff", dir.path()));
    EXPECT_EQ(logluv->result.status, TLoadStatus::unsupported);
    EXPECT_EQ(logluv->result.reason, "compression 34676 (SGI LogLuv) not supported");
}

TEST(TiffLoadResult, AWholePageIsLoadedWithItsRowsAndAnUnknownCodeKeepsItsNumber) {
    TempDir dir;
    const auto gray = dir / "gray.tif", odd = dir / "odd.tif";
    Tool("convert -size 16x8 gradient: -depth 8 -compress none " + Quote(gray));
    auto r = ReadTiffFile(gray);
    EXPECT_EQ(r->result.status, TLoadStatus::loaded) << r->result.reason;
    EXPECT_EQ(r->result.rows, 8);
    EXPECT_EQ(r->result.reason, "");
    // A code no one named: its number survives into the reason.
    Tool("cp " + Quote(gray) + " " + Quote(odd) + " && tiffset -s 259 40000 " + Quote(odd));
    auto unknown = ReadTiffFile(odd);
    EXPECT_EQ(unknown->result.status, TLoadStatus::unsupported);
    EXPECT_EQ(unknown->result.reason, "compression 40000 not supported");
}

// The cap, the page and stopping at damage are the options' to say.
TEST(TiffLoadResult, TheLoadOptionsNotTheRecordSayWhatIsAsked) {
    TempDir dir;
    const auto a = dir / "a.tif", b = dir / "b.tif", both = dir / "both.tif";
    Tool("convert -size 16x8 gradient: -depth 8 -compress none " + Quote(a));
    Tool("convert -size 24x4 gradient: -depth 8 -compress none " + Quote(b));
    Tool("tiffcp " + Quote(a) + " " + Quote(b) + " " + Quote(both));

    auto capped = ReadTiffFile(a, [](TIOParamsVals&, TTIFFReadOptions& o) { o.load.maxImageBytes = 100; });
    EXPECT_EQ(capped->result.status, TLoadStatus::tooLarge);
    EXPECT_NE(capped->result.reason.find("image too large"), std::string::npos) << capped->result.reason;
    EXPECT_TRUE(capped->bitmap.IsEmpty());

    auto second = ReadTiffFile(both, [](TIOParamsVals&, TTIFFReadOptions& o) { o.load.page = 1; });
    EXPECT_TRUE(second->result.Loaded()) << second->result.reason;
    EXPECT_EQ(second->bitmap.Width(), 24);
    EXPECT_EQ(second->imageCount, 2);

    auto missing = ReadTiffFile(both, [](TIOParamsVals&, TTIFFReadOptions& o) { o.load.page = 2; });
    EXPECT_EQ(missing->result.status, TLoadStatus::failed);

    // Only the option stops at damage. Pillow writes the pixels last: the cut
    // leaves 4 of the 8 rows.
    const auto pillow = dir / "pillow.tif";
    Tool(std::string(Pillow("L")).replace(Pillow("L").find("OUT"), 3, Quote(pillow)));
    const std::string whole = ReadFileBytes(pillow);
    const std::string cut = whole.substr(0, whole.size() - 64);
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        auto damaged = ReadTiffBytes(cut, [&](TIOParamsVals&, TTIFFReadOptions& o) { o.load.stopOnDamage = stop; });
        EXPECT_EQ(damaged->result.status, TLoadStatus::damaged) << StatusName(damaged->result.status);
        if (!stop) {
            EXPECT_EQ(damaged->result.rows, 4);
        }
        EXPECT_EQ(damaged->aborted, stop);
    }
}
