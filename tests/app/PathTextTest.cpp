/*
 * Checks the text helpers for folder and file paths. Folder text is trimmed at both ends and loses
 * one trailing slash, and blank text is told apart from the root. Extensions are read from the
 * last name only and upper-cased. Paths and messages are made printable by escaping bytes that are
 * not valid UTF-8.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/PathText.h"

// Trimming drops blanks and control bytes at both ends; "/srv//" loses only its last slash, giving
// "/srv/".
TEST(PathText, FolderTextIsTrimmedAndLosesOneTrailingSlash) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/srv/scans", "/srv/scans"},
        {"/srv/scans/", "/srv/scans"},
        {"  /srv/scans/ \t\r\n", "/srv/scans"},
        {"\x01/srv\x1F", "/srv"},
        {"/srv//", "/srv/"},     // only one slash goes
        {"/", ""},               // the root
        {" / ", ""},
        {"/srv/a b ", "/srv/a b"},  // inner blanks stay
        {"/srv/\xE4\xB8\xAD", "/srv/\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeFolderText(c.in), c.out) << '"' << c.in << '"';
}

// The raw "/" is not blank, though NormalizeFolderText turns it into empty text, so the two checks
// answer different questions.
TEST(PathText, BlankTextIsToldApartFromTheRoot) {
    EXPECT_TRUE(IsBlankFolderText(""));
    EXPECT_TRUE(IsBlankFolderText("   "));
    EXPECT_TRUE(IsBlankFolderText(" \t\r\n"));
    EXPECT_FALSE(IsBlankFolderText("/"));
    EXPECT_FALSE(IsBlankFolderText(" x "));
}

TEST(PathText, ExtensionTable) {
    const struct {
        const char* path;
        const char* ext;
        bool taken;
    } cases[] = {
        {"/p/photo.jpeg", ".JPEG", false},
        {"/p/scan.tiff", ".TIFF", false},
        {"/p/a.jpe", ".JPE", false},
        {"/p/A.JPG", ".JPG", true},
        {"/p/b.jpg", ".JPG", true},
        {"/p/c.Tif", ".TIF", true},
        {"/p/archive.tar.jpg", ".JPG", true},
        {"/p/y.tif/x", "", false},  // the dot of a folder does not count
        {"/p/noext", "", false},
        {"/p/.jpg", ".JPG", true},
        {"/p/x.jpg ", ".JPG ", false},
        {"/p/x.jpg.bak", ".BAK", false},
        {"/p/\xC3\xA9t\xC3\xA9.jpg", ".JPG", true},
        {"x.tif", ".TIF", true},
    };
    // Among these cases only .JPG and .TIF are taken; trailing blanks stay in the extension, so
    // "x.jpg " gives ".JPG " and is refused.
    for (const auto& c : cases) {
        EXPECT_EQ(UpperExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(IsBorderImageName(c.path), c.taken) << c.path;
    }
}

// Valid multi-byte sequences pass unchanged; each byte of an invalid or cut sequence is escaped on
// its own as two upper-case hex digits.
TEST(PathText, DisplayEscapesWhatIsNotPrintableUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/p/\xE4\xB8\xAD\xE6\x96\x87.jpg", "/p/\xE4\xB8\xAD\xE6\x96\x87.jpg"},
        {"/p/bad\xFF.jpg", "/p/bad\\xFF.jpg"},
        {"/p/a\nb.jpg", "/p/a\\x0Ab.jpg"},       // one name, one line
        {"/p/a\\b.jpg", "/p/a\\\\b.jpg"},        // so \xFF above is not ambiguous
        {"/p/\xC0\xAF.jpg", "/p/\\xC0\\xAF.jpg"},  // overlong "/"
        {"/p/\xED\xA0\x80", "/p/\\xED\\xA0\\x80"},  // a surrogate
        {"/p/cut\xE4\xB8", "/p/cut\\xE4\\xB8"},     // sequence cut at the end
        {"/p/\xF0\x9F\x98\x80", "/p/\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayPath(c.in), c.out);
}

// Unlike DisplayPath, the message's own backslash and newline stay as they are; only the invalid
// byte is escaped.
TEST(PathText, MessagesEscapeOnlyInvalidBytes) {
    EXPECT_EQ(EscapeInvalidUtf8("Cannot open file \"/p/a\\b\xFF.jpg\".\n\xE4\xB8\xAD"),
              "Cannot open file \"/p/a\\b\\xFF.jpg\".\n\xE4\xB8\xAD");
}
