// The format registry: built-in table, lookups, registration from outside.
#include <gtest/gtest.h>

#include "imageio/TIEFileFormatInfo.h"

namespace {

// Each test starts and ends with only the built-in table. SetUp resets it, as the exact size check
// in BuiltInTableOrderAndCapabilities needs. TearDown resets it again so entries such as 501,
// which is never unregistered, do not reach later tests.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { IERegisterBuiltinFileFormats(); }
    void TearDown() override { IERegisterBuiltinFileFormats(); }
};

}  // namespace

// Accepted forms: any case and at most one leading dot. Rejected: an empty string, a lone dot, a
// doubled dot, a prefix such as "jp", and extensions of formats without an entry (hdp, avi, wmv).
TEST_F(Registry, ExtensionLookupIgnoresCaseAndOneLeadingDot) {
    struct Case {
        const char* ext;
        int32_t id;  // 0: none
    } cases[] = {
        {"TIF", 1}, {".tif", 1}, {".TIFF", 1}, {".g3n", 1}, {".xif", 1},  {"JPG", 3},  {".jpg", 3},
        {".Jpg", 3}, {"jif", 3}, {".pix", 11}, {".pxm", 12}, {".CR2", 20}, {".v2", 28}, {"", 0},
        {".", 0},   {"..jpg", 0}, {".xyz", 0}, {".hdp", 0},  {"jp", 0},    {".avi", 0}, {".wmv", 0},
    };
    for (const Case& c : cases) {
        TIEFileFormatInfo* e = FindByExtension(c.ext);
        // A null result is scored as id 0, so one column covers both found and not-found cases.
        EXPECT_EQ(e ? e->fileType : 0, c.id) << c.ext;
    }
}

TEST_F(Registry, TypeLookupAndExtensionsOfAnEntry) {
    // Ids with no entry, 0 among them, give null rather than a default entry.
    EXPECT_EQ(FindByType(0), nullptr);
    EXPECT_EQ(FindByType(15), nullptr);  // AVI has no entry
    EXPECT_EQ(FindByType(22), nullptr);
    EXPECT_EQ(FindByType(23), nullptr);
    EXPECT_EQ(FindByType(29), nullptr);  // HD Photo needs a system component
    TIEFileFormatInfo* jpeg = FindByType(3);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->fullName, "JPEG Bitmap");
    EXPECT_EQ(jpeg->suggestedExtension, "jpeg");
    EXPECT_EQ(jpeg->dialogPages, 4);
    EXPECT_TRUE(jpeg->builtIn);

    // Entry 1 holds six extensions at indexes 0 to 5. Index 6, a format with no extensions and an
    // unknown type all give an empty string or a count of 0 instead of failing.
    EXPECT_EQ(GetExtensionCount(1), 6);
    EXPECT_EQ(GetExtension(1, 0), "TIF");
    EXPECT_EQ(GetExtension(1, 5), "XIF");
    EXPECT_EQ(GetExtension(1, 6), "");
    EXPECT_EQ(GetExtensionCount(21), 0);  // raw bitmap: no extensions
    EXPECT_EQ(GetExtensionCount(99), 0);
    EXPECT_EQ(GetExtension(99, 0), "");
}

TEST_F(Registry, BuiltInTableOrderAndCapabilities) {
    // The list is in table order, not id order: 21 follows 5, 28 follows 8 and 16 follows 12. Ids
    // 15, 22, 23 and 29 are absent, leaving 25 entries.
    const int32_t order[] = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20, 24, 25, 26, 27};
    const auto& list = IEFileFormats();
    ASSERT_EQ(list.size(), std::size(order));
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->fileType, order[i]) << i;
    // Readers and writers mark what each format can do.
    EXPECT_EQ(FindByType(7)->writeFunction, nullptr);   // cursor: read only
    EXPECT_EQ(FindByType(17)->readFunction, nullptr);   // PostScript: write only
    EXPECT_NE(FindByType(17)->writeFunction, nullptr);
    EXPECT_EQ(FindByType(20)->writeFunction, nullptr);  // camera raw: read only
}

// The entry sets no suggestedExtension, so the registry supplies the first of the
// semicolon-separated extensions, "QQA". The entry is not marked built-in, and its extensions are
// found with a leading dot and in lower case.
TEST_F(Registry, OutsideRegistrationTakesOwnershipAndLookupsTakeTheFirstMatch) {
    auto e = std::make_unique<TIEFileFormatInfo>();
    e->fileType = 500;
    e->fullName = "Test";
    e->extensions = "QQA;QQB";
    RegisterFileFormat(std::move(e));
    TIEFileFormatInfo* found = FindByType(500);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->suggestedExtension, "QQA");
    EXPECT_FALSE(found->builtIn);
    EXPECT_EQ(FindByExtension(".qqb"), found);

    // A second entry claiming JPG loses to the built-in JPEG entry.
    auto dup = std::make_unique<TIEFileFormatInfo>();
    // This entry sets its own suggestedExtension, which registration keeps (checked below) instead
    // of deriving "JPG".
    dup->fileType = 501;
    dup->extensions = "JPG";
    dup->suggestedExtension = "jj";
    RegisterFileFormat(std::move(dup));
    // Both entries claim JPG. Extension lookup returns the first match in list order, and the
    // built-in JPEG entry comes earlier.
    EXPECT_EQ(FindByExtension("jpg")->fileType, 3);
    EXPECT_EQ(FindByType(501)->suggestedExtension, "jj");

    // Removal clears both the type and the extension lookup. An unknown id is ignored and leaves
    // other outside entries such as 501 in place.
    UnregisterFileFormat(500);
    EXPECT_EQ(FindByType(500), nullptr);
    EXPECT_EQ(FindByExtension(".qqa"), nullptr);
    UnregisterFileFormat(12345);  // unknown: nothing happens
    EXPECT_NE(FindByType(501), nullptr);
}
