#pragma once
// Text rules for the paths a run works on. Paths are the file system's bytes
// (UTF-8 in practice) and are never converted.
#include <string>
#include <string_view>

// Removes leading and trailing blanks and control characters (every byte up
// to 0x20), then one trailing "/": "/" becomes "", which names the root.
std::string NormalizeFolderText(std::string_view text);

// True when nothing but blanks and control characters remain after trimming.
bool IsBlankFolderText(std::string_view text);

// The file name's extension from its last "." (the "." included) to the end,
// ASCII letters upper-cased; empty when the name has no ".". Dots in folder
// names do not count.
std::string UpperExtension(std::string_view path);

// True for the extensions a run borders: ".JPG" and ".TIF" in any case.
bool IsBorderImageName(std::string_view path);

// The path as printable UTF-8 for messages and listings: bytes that are not
// valid UTF-8 and control characters as \xHH, a backslash doubled, so every
// shown name stays on one line and maps back to one byte sequence.
std::string DisplayPath(std::string_view path);

// Text for a message box: bytes that are not valid UTF-8 as \xHH, all else
// as it is (a message naming a file keeps the name's other bytes).
std::string EscapeInvalidUtf8(std::string_view text);
