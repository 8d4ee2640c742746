// What the record tells apart: values a file gave (set inside a load) and
// changes the program made after it (the EXIF group's changed flag, the
// resolution as read and whether it still holds).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"

namespace {

// One case per setter: its name for failure messages and a call that writes through it.
struct SetterCase {
    std::string name;
    std::function<void(TIOParamsVals&)> set;
};

// Every setter that writes a field of the EXIF group.
std::vector<SetterCase> ExifSetters() {
    // Each field the list hands to CT_FILTERED becomes a case named after its setter that writes
    // the value 7. The hand-written cases after it cover setters outside that list.
    std::vector<SetterCase> cases = {
#define CT_FILTERED(type, name, absent, directory, tag, setter) {#setter, [](TIOParamsVals& r) { r.setter(type{7}); }},
        TIO_EXIF_FIELDS(TIO_EXIF_SKIP, CT_FILTERED)
#undef CT_FILTERED
        {"SetOrientation", [](TIOParamsVals& r) { r.SetOrientation(6); }},
        {"SetDpiX", [](TIOParamsVals& r) { r.SetDpiX(72); }},
        {"SetDpiY", [](TIOParamsVals& r) { r.SetDpiY(72); }},
        {"SetXResolution", [](TIOParamsVals& r) { r.SetXResolution(72.5); }},
        {"SetYResolution", [](TIOParamsVals& r) { r.SetYResolution(72.5); }},
        {"SetExifField string", [](TIOParamsVals& r) { r.SetExifField(&TIOExifParams::exifMake, "Canon"); }},
        {"SetExifField array", [](TIOParamsVals& r) { r.SetExifField(&TIOExifParams::gpsLatitude, TIOReals<3>{1, 2, 3}); }},
        {"SetExifTagPresent", [](TIOParamsVals& r) { r.SetExifTagPresent(33434, true); }},
        {"FreeExifThumbnail", [](TIOParamsVals& r) { r.FreeExifThumbnail(); }},
    };
    return cases;
}

// What a JPEG load leaves: the file's blocks and 1 x 1 from a header
// without density, which the front replaces by its default.
void LoadLike(TIOParamsVals& r) {
    // Cleared first, so nothing from an earlier load or edit survives into the values below.
    r.ClearMetadata();
    // While this scope lives, each setter call counts as a value the file gave, not as a change.
    TIOParamsVals::TLoadScope loading(r);
    r.resolutionAsRead.jfif = {TIOBlockState::present, 0, 1, 1};
    r.resolutionAsRead.photoshop.state = TIOBlockState::absent;
    r.resolutionAsRead.exif = {TIOBlockState::present, 3, {720000, 10000}, {72, 1}};
    // The header's 1 x 1 density is written first and then replaced by the default of 300, so both
    // values count as loaded.
    r.SetDpiX(1);
    r.SetDpiY(1);
    r.SetOrientation(6);
    r.SetExifField(&TIOExifParams::exifModel, "S40");
    r.SetDpiX(300);  // the front's default
    r.SetDpiY(300);
}

}  // namespace

TEST(ExifChangedFlag, EverySetterOfTheGroupSetsItOnlyAfterTheLoad) {
    for (const SetterCase& c : ExifSetters()) {
        TIOParamsVals r;
        EXPECT_FALSE(r.ExifChanged()) << c.name;
        {
            // The inner block ends the scope before the same setter is called again outside any
            // load.
            TIOParamsVals::TLoadScope loading(r);
            c.set(r);
        }
        EXPECT_FALSE(r.ExifChanged()) << c.name << " inside a load";
        c.set(r);
        EXPECT_TRUE(r.ExifChanged()) << c.name << " after the load";
        // ClearExif must also drop the flag, or the next case's first check would fail.
        r.ClearExif();
        EXPECT_FALSE(r.ExifChanged()) << c.name << " after ClearExif";
    }
}

TEST(ExifChangedFlag, OtherSettersLeaveIt) {
    TIOParamsVals r;
    r.SetImageIndex(2);
    r.SetImageCount(3);
    r.SetGetThumbnail(true);
    r.SetXmpPacket("<x/>");
    r.EnsureExifThumbnail();
    const uint8_t map[3] = {1, 2, 3};
    r.SetColorMap(map, 1);
    EXPECT_FALSE(r.ExifChanged());
}

TEST(ExifChangedFlag, NestedScopesAndEveryClear) {
    TIOParamsVals r;
    {
        // Scopes nest. Ending the inner one leaves the outer load on, so SetOrientation(3) still
        // counts as loaded.
        TIOParamsVals::TLoadScope outer(r);
        { TIOParamsVals::TLoadScope inner(r); }
        EXPECT_TRUE(r.Loading()) << "the outer load is still on";
        r.SetOrientation(3);
    }
    EXPECT_FALSE(r.Loading());
    EXPECT_FALSE(r.ExifChanged());
    // Each clear is checked on its own: the flag is raised again, and each clear must drop it.
    for (const auto& clear : std::vector<std::function<void(TIOParamsVals&)>>{
             [](TIOParamsVals& x) { x.ClearExif(); }, [](TIOParamsVals& x) { x.ClearMetadata(); },
             [](TIOParamsVals& x) { x.ResetToDefaults(); }}) {
        r.SetOrientation(8);
        ASSERT_TRUE(r.ExifChanged());
        clear(r);
        EXPECT_FALSE(r.ExifChanged());
    }
}

TEST(ExifChangedFlag, AssignAndCopyExifGroupCarryTheSourcesFlag) {
    TIOParamsVals loaded, edited;
    LoadLike(loaded);
    LoadLike(edited);
    edited.SetExifField(&TIOExifParams::exifArtist, "me");
    ASSERT_FALSE(loaded.ExifChanged());
    ASSERT_TRUE(edited.ExifChanged());

    // The copies' own setter calls are the copy, not a change.
    TIOParamsVals copy;
    // A change on the target before Assign must not survive, because Assign takes the source's
    // flag.
    copy.SetOrientation(2);
    copy.Assign(loaded);
    EXPECT_FALSE(copy.ExifChanged());
    copy.Assign(edited);
    EXPECT_TRUE(copy.ExifChanged());

    TIOParamsVals group;
    // In these calls the group's flag ends as the source's, whichever way the last argument is
    // set.
    TIOParamsVals::CopyExifGroup(loaded, group, false);
    EXPECT_FALSE(group.ExifChanged());
    TIOParamsVals::CopyExifGroup(edited, group, true);
    EXPECT_TRUE(group.ExifChanged());
    TIOParamsVals::CopyExifGroup(loaded, group, true);
    EXPECT_FALSE(group.ExifChanged());
}

TEST(ResolutionAsRead, TheFrontsDefaultIsPartOfTheLoad) {
    TIOParamsVals r;
    LoadLike(r);
    EXPECT_EQ(r.dpiX, 300);
    EXPECT_FALSE(r.ResolutionChanged());
    EXPECT_EQ(r.resolutionAsRead.jfif, (TIOJfifDensity{TIOBlockState::present, 0, 1, 1}));
}

// Any setter call after the load counts, even one that writes the same value. A direct write
// counts only while the dpi differs from what the load left, so 72 then back to 300 is no change.
TEST(ResolutionAsRead, AnyChangeAfterTheLoadCounts) {
    struct Case {
        const char* what;
        std::function<void(TIOParamsVals&)> change;
        bool changed;
    };
    const Case cases[] = {
        {"SetDpiX to the same value", [](TIOParamsVals& r) { r.SetDpiX(300); }, true},
        {"SetDpiY", [](TIOParamsVals& r) { r.SetDpiY(150); }, true},
        {"SetXResolution", [](TIOParamsVals& r) { r.SetXResolution(300.5); }, true},
        {"SetYResolution", [](TIOParamsVals& r) { r.SetYResolution(96); }, true},
        {"dpiY written directly", [](TIOParamsVals& r) { r.dpiY = 72; }, true},
        {"dpiX written and put back", [](TIOParamsVals& r) { r.dpiX = 72, r.dpiX = 300; }, false},
        {"orientation", [](TIOParamsVals& r) { r.SetOrientation(1); }, false},
        {"a new load", [](TIOParamsVals& r) { r.SetDpiX(10), LoadLike(r); }, false},
    };
    for (const Case& c : cases) {
        TIOParamsVals r;
        LoadLike(r);
        c.change(r);
        EXPECT_EQ(r.ResolutionChanged(), c.changed) << c.what;
    }
}

TEST(ResolutionAsRead, TheViewCopyCarriesItWhole) {
    TIOParamsVals source;
    LoadLike(source);
    TIOParamsVals copy;
    copy.SetDpiX(96);
    // Assign overwrites the copy's earlier SetDpiX(96) and takes the as-read resolution together
    // with the loaded dpi.
    copy.Assign(source);
    EXPECT_EQ(copy.resolutionAsRead, source.resolutionAsRead);
    EXPECT_FALSE(copy.ResolutionChanged()) << "the copy's setters are no change";
    // 299 against the loaded 300 is caught, so the copy compares against the source's baseline.
    copy.dpiY = 299;
    EXPECT_TRUE(copy.ResolutionChanged()) << "the copy knows the dpi the load left";

    source.SetDpiX(200);
    copy.Assign(source);
    EXPECT_TRUE(copy.ResolutionChanged()) << "a change before the copy stays one";
    EXPECT_EQ(copy.dpiX, 200);
}

TEST(ResolutionAsRead, CopyExifGroupTakesOnlyTheExifBlocksPart) {
    TIOParamsVals source;
    LoadLike(source);
    TIOParamsVals target;
    TIOParamsVals::CopyExifGroup(source, target, false);
    EXPECT_EQ(target.resolutionAsRead.exif, source.resolutionAsRead.exif);
    // The other blocks stay unknown, the default state, because only the EXIF part is copied.
    EXPECT_EQ(target.resolutionAsRead.jfif.state, TIOBlockState::unknown);
    EXPECT_EQ(target.resolutionAsRead.photoshop.state, TIOBlockState::unknown);
}

TEST(ResolutionAsRead, ClearsForgetTheFile) {
    for (const auto& clear : std::vector<std::function<void(TIOParamsVals&)>>{
             [](TIOParamsVals& x) { x.ClearMetadata(); }, [](TIOParamsVals& x) { x.ResetToDefaults(); }}) {
        TIOParamsVals r;
        LoadLike(r);
        r.SetDpiX(150);
        ASSERT_TRUE(r.ResolutionChanged());
        clear(r);
        // Both full clears reset resolutionAsRead to its default and drop any change.
        EXPECT_EQ(r.resolutionAsRead, TIOResolutionAsRead{});
        EXPECT_FALSE(r.ResolutionChanged());
    }
    // ClearExif forgets the EXIF block's part only.
    TIOParamsVals r;
    LoadLike(r);
    r.ClearExif();
    EXPECT_EQ(r.resolutionAsRead.exif, TIOExifResolution{});
    EXPECT_EQ(r.resolutionAsRead.jfif.state, TIOBlockState::present);
}
