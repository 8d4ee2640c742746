// A real file through the views: loaded into the first view, bordered into
// the second, saved, and judged by libjpeg's own decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/TBorderComposer.h"
#include "codecs/IEInitialize.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"
#include "tests/support/TempDir.h"

namespace {

struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

// Decodes with djpeg into a binary PNM.
bool DecodeWithDjpeg(const std::string& jpeg, const std::string& pnmPath, Pnm& out) {
    std::string cmd = "djpeg -pnm -outfile '" + pnmPath + "' '" + jpeg + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::FILE* f = std::fopen(pnmPath.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {};
    int maxval = 0;
    bool ok = std::fscanf(f, "%2s %d %d %d", magic, &out.width, &out.height, &maxval) == 4 && maxval == 255;
    std::fgetc(f);
    out.channels = std::string(magic) == "P6" ? 3 : 1;
    out.pixels.resize(size_t(out.width) * out.height * out.channels);
    ok = ok && std::fread(out.pixels.data(), 1, out.pixels.size(), f) == out.pixels.size();
    std::fclose(f);
    return ok;
}

TEST(BorderFile, BorderedJpegDecodesWithLibjpegAtTheNewSizeWithTheBorderColour) {
    IEInitialize();
    struct Case {
        const char* file;
        TColor colour;
        int want;  // the border's sample value (gray or each of R, G, B)
    };
    const Case cases[] = {{"pillow/hopper.jpg", clWhite, 255}, {"pillow/hopper_gray.jpg", clBlack, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        quillet::test::TempDir dir;
        const std::string path = quillet::test::CopyTestDataFile(c.file, dir.path()).string();
        TImageView v1, v2;
        ASSERT_TRUE(v1.GetImageIO()->LoadFile(path, -1));
        const int W = v1.GetBitmap()->Width(), H = v1.GetBitmap()->Height();
        ComposeBorder(v1, v2, TBorderSettings{0, 16, 0, 0, true, c.colour});
        v2.GetImageIO()->SaveFile(path, -1);
        ASSERT_FALSE(v2.GetImageIO()->Aborting());

        Pnm pnm;
        ASSERT_TRUE(DecodeWithDjpeg(path, (dir / "out.pnm").string(), pnm));
        ASSERT_EQ(pnm.width, W + 32);
        ASSERT_EQ(pnm.height, H + 32);
        // The outer 8 pixels of each edge fill whole 8x8 blocks of border
        // colour, so the lossy code keeps them within a level or two.
        for (int y = 0; y < pnm.height; ++y)
            for (int x = 0; x < pnm.width; ++x) {
                bool outer = x < 8 || y < 8 || x >= pnm.width - 8 || y >= pnm.height - 8;
                if (!outer) continue;
                for (int ch = 0; ch < pnm.channels; ++ch) {
                    int v = pnm.pixels[(size_t(y) * pnm.width + x) * pnm.channels + ch];
                    ASSERT_NEAR(v, c.want, 3) << x << "," << y;
                }
            }
    }
}

}  // namespace
