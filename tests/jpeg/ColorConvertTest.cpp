// The colour conversion service: fixed rules and the profile path.
#include <gtest/gtest.h>

#include <vector>

#include "imageio/IEColorConvert.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"
#include "tests/jpeg/JpegTestSupport.h"

TEST(ConvertColorRow, FixedRules) {
    struct Case {
        int src;
        std::vector<uint8_t> in;
        int dst;
        std::vector<uint8_t> out;
    } cases[] = {
        {ieclRGB, {10, 20, 30, 1, 2, 3}, ieclBGR, {30, 20, 10, 3, 2, 1}},
        {ieclBGR, {30, 20, 10}, ieclRGB, {10, 20, 30}},
        {ieclBGR, {30, 20, 10}, ieclBGR, {30, 20, 10}},
        // Stored (inverted) CMYK: R = C x K / 255 and so on, integer division.
        {ieclCMYKInverted, {255, 255, 255, 255, 100, 200, 50, 128}, ieclBGR, {255, 255, 255, 25, 100, 50}},
        {ieclCMYKInverted, {100, 200, 50, 128}, ieclRGB, {50, 100, 25}},
        // K = max(R, G, B); C, M, Y scaled by it; black is 255, 255, 255, 0.
        {ieclBGR, {50, 100, 200, 0, 0, 0}, ieclCMYKInverted, {255, 127, 63, 200, 255, 255, 255, 0}},
        {ieclRGB, {200, 100, 50}, ieclCMYKInverted, {255, 127, 63, 200}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.out.size(), 0xEE);
        const int width = int(c.in.size()) / (c.src == ieclCMYKInverted ? 4 : 3);
        ASSERT_TRUE(ConvertColorRow(c.in.data(), c.src, out.data(), c.dst, width, nullptr));
        EXPECT_EQ(out, c.out) << c.src << "->" << c.dst;
    }
    uint8_t px[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(ConvertColorRow(px, 5, out, ieclBGR, 1, nullptr));  // 5 is no layout
    EXPECT_FALSE(ConvertColorRow(px, 9, out, ieclBGR, 1, nullptr));
    EXPECT_EQ(out[0], 9);
}

TEST(ConvertColorRow, BuiltinCmykSwitchFallsBackToTheFormulaWithoutAProfile) {
    // No press profile is shipped: the switch (on by default) changes nothing.
    ASSERT_TRUE(IEGlobalSettings().useBuiltinCMYKProfile);
    EXPECT_EQ(IECmsBuiltinCmykProfile(), nullptr);
    const uint8_t in[4] = {100, 200, 50, 128};
    uint8_t out[3];
    ConvertColorRow(in, ieclCMYKInverted, out, ieclBGR, 1, nullptr);
    EXPECT_EQ(out[2], 50);
}

TEST(ConvertColorRow, ProfilesApplyOnlyWithColourManagementOnAndMatchingSpaces) {
    TIOParamsVals params;
    const std::vector<uint8_t>& adobe = IECmsAdobeRGB1998ProfileBytes();
    params.GetInputProfile()->LoadFromBuffer(adobe.data(), adobe.size());
    const uint8_t red[3] = {255, 0, 0};
    uint8_t out[3];
    TIEColorRowCache cache;

    ConvertColorRow(red, ieclRGB, out, ieclBGR, 1, &params, &cache);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0, 0, 255})) << "switch off: plain swap";
    EXPECT_FALSE(cache.Created());

    quillet::test::TColorManagementOn cm;
    ConvertColorRow(red, ieclRGB, out, ieclBGR, 1, &params, &cache);
    EXPECT_TRUE(cache.Created());
    // Adobe RGB red lies outside sRGB: clipped red with the other channels low.
    EXPECT_EQ(out[2], 255);
    EXPECT_LT(out[1], 40);
    // CMYK rows do not match an RGB profile: the fixed rule applies.
    const uint8_t cmyk[4] = {100, 200, 50, 128};
    ConvertColorRow(cmyk, ieclCMYKInverted, out, ieclBGR, 1, &params, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{25, 100, 50}));
    // An applied profile is not applied twice.
    params.inputProfile->SetApplied(true);
    ConvertColorRow(red, ieclRGB, out, ieclBGR, 1, &params, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0, 0, 255}));
    // An invalid input profile gives way to the default input profile.
    TIOParamsVals other;
    other.GetInputProfile()->LoadFromBuffer(reinterpret_cast<const uint8_t*>("bad"), 3);
    other.GetDefaultInputProfile()->LoadFromBuffer(adobe.data(), adobe.size());
    ConvertColorRow(red, ieclRGB, out, ieclBGR, 1, &other, nullptr);
    EXPECT_LT(out[1], 40);
    EXPECT_EQ(out[2], 255);
}

TEST(ColorService, ValidityAndBuiltProfiles) {
    EXPECT_EQ(IECmsOpenProfile("not a profile", 13), nullptr);
    std::vector<uint8_t> junk(4096, 0x41);
    EXPECT_EQ(IECmsOpenProfile(junk.data(), junk.size()), nullptr);
    for (const std::vector<uint8_t>* p : {&IECmsSRGBProfileBytes(), &IECmsAdobeRGB1998ProfileBytes()}) {
        TIECmsProfile h = IECmsOpenProfile(p->data(), p->size());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(IECmsProfileSpace(h), TIECmsSpace::rgb);
        IECmsCloseProfile(h);
    }
    TIEICC icc;
    icc.LoadFromBuffer(IECmsSRGBProfileBytes().data(), IECmsSRGBProfileBytes().size());
    EXPECT_TRUE(IEIccIsValid(icc));
    EXPECT_NE(icc.Handle(), nullptr) << "kept in the holder";
    TIEICC empty;
    EXPECT_FALSE(IEIccIsValid(empty));
}
