// The writer's pages in the newer compressions, read by libtiff: the
// compression stated, the samples exact where the coding is lossless, the
// coding parameters a page carries (WebP's lossless or lossy data, LERC's
// wrapping) as the record asks.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "codecs/tiff/TIFFLerc.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/LibtiffOracle.h"
#include "tests/tiff/TiffTestSupport.h"
#include "tests/tiff/TiffWriterSupport.h"

using namespace quillet::test;

namespace {

// The first WebP chunk of strip 0 after the RIFF header.
std::string FirstChunk(const std::filesystem::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return "unreadable";
    std::string raw(64, '\0');
    const tmsize_t n = TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(t);
    return n >= 16 ? raw.substr(12, 4) : "short";
}

// LercParameters as libtiff reads them: version and wrapping, -1 when absent.
std::pair<int, int> LercParameters(const std::filesystem::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return {-1, -1};
    uint32_t count = 0;
    uint32_t* values = nullptr;
    std::pair<int, int> r{-1, -1};
    if (TIFFGetField(t, TIFFTAG_LERC_PARAMETERS, &count, &values) && count >= 2) r = {int(values[0]), int(values[1])};
    TIFFClose(t);
    return r;
}

TEST(TiffNewerCodecsWriter, EachPageReadsBackInLibtiffWithItsSamples) {
    TempDir dir;
    struct {
        const char* name;
        TIEBitmap bitmap;
        int bits, samples;
        TTIFFPhotometric photometric;
        TTIFFCompression compression;
        uint16_t code;
        int predictor;      // asked through the record
        bool webpLossless;  // WebP pages
        int lercWrap;       // LERC pages
    } cases[] = {
        {"rgb-lzma-predictor", NoisyRGB(37, 23, 4), 8, 3, tiffpRGB, tiffcLZMA, COMPRESSION_LZMA, 2, true, 0},
        {"gray16-lzma", GrayRamp(ie16gray, 33, 19), 16, 1, tiffpBlackIsZero, tiffcLZMA, COMPRESSION_LZMA, 1, true, 0},
        {"rgb-zstd", NoisyRGB(40, 9, 7), 8, 3, tiffpRGB, tiffcZstd, COMPRESSION_ZSTD, 1, true, 0},
        {"gray16-zstd-predictor", GrayRamp(ie16gray, 50, 20), 16, 1, tiffpBlackIsZero, tiffcZstd, COMPRESSION_ZSTD, 2,
         true, 0},
        {"rgb-webp-lossless", NoisyRGB(31, 17, 3), 8, 3, tiffpRGB, tiffcWebP, COMPRESSION_WEBP, 1, true, 0},
        {"rgb-webp-lossy", GrayRamp(ie24RGB, 64, 32), 8, 3, tiffpRGB, tiffcWebP, COMPRESSION_WEBP, 1, false, 0},
        {"bilevel-jbig", Bilevel(203, 61), 1, 1, tiffpBlackIsZero, tiffcJBIG, COMPRESSION_JBIG, 1, true, 0},
        {"gray-lerc", GrayRamp(ie8g, 45, 21), 8, 1, tiffpBlackIsZero, tiffcLERC, COMPRESSION_LERC, 1, true, 0},
        {"rgb-lerc-deflate", NoisyRGB(29, 11, 9), 8, 3, tiffpRGB, tiffcLERC, COMPRESSION_LERC, 1, true, 1},
        {"gray16-lerc-zstd", GrayRamp(ie16gray, 33, 19), 16, 1, tiffpBlackIsZero, tiffcLERC, COMPRESSION_LERC, 1, true, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        TiffRecord(p, c.bits, c.samples, c.photometric, c.compression);
        p.tiff.tiffPredictor = c.predictor;
        p.tiff.tiffWebpLossless = c.webpLossless;
        p.tiff.tiffLercAdditional = c.lercWrap;
        p.tiff.tiffRowsPerStrip = 8;
        const auto path = dir / (std::string(c.name) + ".tif");
        bool aborted = true;
        ASSERT_EQ(WriteTiffFile(path, c.bitmap, p, &aborted), 1);
        EXPECT_FALSE(aborted);
        const TLibtiffPage page = LibtiffRead(path);
        ASSERT_TRUE(page.opened);
        EXPECT_EQ(page.compression, c.code);
        EXPECT_EQ(page.predictor, c.predictor);
        // JBIG in one image, as libtiff reads it; the rest in the page's strips.
        EXPECT_EQ(page.strips, c.compression == tiffcJBIG ? 1u : (page.height + 7) / 8);
        if (c.compression == tiffcWebP) {
            EXPECT_EQ(FirstChunk(path), c.webpLossless ? "VP8L" : "VP8 ");
        }
        if (c.compression == tiffcLERC) {
            EXPECT_EQ(LercParameters(path), std::make_pair(4, c.lercWrap));
        }
        if (c.compression != tiffcWebP || c.webpLossless) {
            ExpectSamples(page, c.bitmap, false);
            continue;
        }
        // Lossy at quality 90: close to a smooth ramp.
        int worst = 0;
        for (int y = 0; y < c.bitmap.Height(); ++y)
            for (int k = 0; k < 3 * c.bitmap.Width(); ++k)
                // The bitmap holds blue, green, red.
                worst = std::max(worst, std::abs(int(page.Row(y)[k]) - int(c.bitmap.GetRow(y)[k / 3 * 3 + 2 - k % 3])));
        EXPECT_LE(worst, 12);
    }
}

}  // namespace

namespace {

// libtiff's decoding of every strip of a page, one after another.
std::string LibtiffStrips(const std::filesystem::path& path) {
    std::string all;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return all;
    std::string strip(size_t(TIFFStripSize(t)), '\0');
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
        if (n > 0) all.append(strip, 0, size_t(n));
    }
    TIFFClose(t);
    return all;
}

}  // namespace

// The LERC reader gives rows as stored for every sample type a blob holds,
// as libtiff decodes them (floating point and 32-bit pages are bordered by
// the samples path, which takes these rows).
TEST(TiffNewerCodecsWriter, LercStripsOfEverySampleTypeDecodeAsLibtiffDecodesThem) {
    TempDir dir;
    const struct {
        const char* name;
        const char* mode;  // Pillow's
        int bits, format;
    } cases[] = {{"float", "F", 32, 3}, {"int32", "I", 32, 2}, {"uint16", "I;16", 16, 1}};
    for (const auto& c : cases) {
        for (const char* wrap : {"lerc", "lerc:s1", "lerc:s2"}) {
            SCOPED_TRACE(std::string(c.name) + " " + wrap);
            const auto plain = dir / (std::string(c.name) + ".tif"), lerc = dir / (std::string(c.name) + "-lerc.tif");
            const std::string make =
                std::string("/usr/bin/python3 -c \"from PIL import Image; im = Image.linear_gradient('L').resize((37, 21)); "
                            "im = im.convert('I').point(lambda v: v * 1000 - 70000) if '") + c.mode +
                "' == 'I' else im.convert('" + c.mode + "') if '" + c.mode + "' == 'F' else im.convert('I').point(lambda v: v * 257).convert('I;16'); "
                "im.save('" + plain.string() + "')\" && tiffcp -r 8 -c " + wrap + " '" + plain.string() + "' '" +
                lerc.string() + "'";
            ASSERT_EQ(std::system(make.c_str()), 0) << make;
            int rowsPerStrip = 0;
            const std::vector<std::string> strips = LibtiffRawStrips(lerc, &rowsPerStrip);
            const std::string want = LibtiffStrips(lerc);
            ASSERT_FALSE(want.empty());
            const int64_t rowBytes = int64_t(37) * c.bits / 8;
            std::string got;
            for (size_t s = 0; s < strips.size(); ++s) {
                TLercLayout l;
                l.pixels = 37;
                l.rows = std::min(rowsPerStrip, 21 - int(s) * rowsPerStrip);
                l.bits = c.bits;
                l.sampleFormat = c.format;
                l.wrap = TLercWrap(TagValue(lerc, 50674, 1));
                std::string rows(size_t(rowBytes * l.rows), '\0');
                TIELercStripReader reader(reinterpret_cast<const uint8_t*>(strips[s].data()), int64_t(strips[s].size()), l);
                const TStripResult r = reader.ReadRows(reinterpret_cast<uint8_t*>(rows.data()), l.rows);
                EXPECT_TRUE(r.Whole()) << r.reason;
                got += rows;
            }
            EXPECT_TRUE(got == want);
        }
    }
}
