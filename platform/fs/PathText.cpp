/*
 * Byte-level text helpers for paths: trimming folder text, taking an upper-cased extension, and
 * escaping bytes for display. Utf8SequenceLength is the one decoder both escapers share. A byte it
 * rejects is written as \xHH and the scan moves on by one byte, so a broken sequence never
 * swallows the characters after it.
 */
#include "platform/fs/PathText.h"

namespace {

// Every byte up to 0x20 counts, so tabs, newlines and NUL are trimmed like spaces.
bool IsTrimmed(unsigned char c) { return c <= 0x20; }

std::string_view Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsTrimmed(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && IsTrimmed(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) return 1;
    size_t n;
    // lo and hi bound the second byte only; they narrow it after E0, ED, F0 and F4. For example,
    // E0 80 80 fails because 0x80 < 0xA0, which rejects the overlong form.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    // A sequence cut off by the end of the text is invalid and is never read past.
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string NormalizeFolderText(std::string_view text) {
    std::string s(Trim(text));
    // Only one slash goes: "a//" becomes "a/".
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool IsBlankFolderText(std::string_view text) { return Trim(text).empty(); }

std::string UpperExtension(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The search stays inside the name, so "/x.d/file" gives an empty extension; ".bashrc" gives
    // ".BASHRC".
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

bool IsBorderImageName(std::string_view path) {
    std::string ext = UpperExtension(path);
    return ext == ".JPG" || ext == ".TIF";
}

std::string DisplayPath(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        size_t n = Utf8SequenceLength(path, i);
        if (c == '\\') {
            out += "\\\\";
            i += 1;
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            i += 1;
        } else {
            out.append(path.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string EscapeInvalidUtf8(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8SequenceLength(text, i);
        // Only invalid bytes are escaped here; control characters and backslashes pass through
        // unchanged, unlike in DisplayPath.
        if (n == 0) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            i += 1;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}
