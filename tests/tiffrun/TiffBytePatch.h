#pragma once
// Little-endian classic TIFF bytes read and patched in place, for fixtures
// that no tool writes: a directory's entries with a wrong count, a link
// leading nowhere.
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

inline uint32_t LE16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
inline uint32_t LE32(const std::string& b, size_t at) { return LE16(b, at) | LE16(b, at + 2) << 16; }
inline void PutLE16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
inline void PutLE32(std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char(v >> (8 * k));
}

// The directories of a whole file, followed from its header.
inline std::vector<uint32_t> Directories(const std::string& b) {
    std::vector<uint32_t> at;
    for (uint32_t o = LE32(b, 4); o != 0 && at.size() < 16; o = LE32(b, o + 2 + 12 * LE16(b, o))) at.push_back(o);
    return at;
}
// Where the directory at dir keeps its next offset.
inline size_t NextLinkAt(const std::string& b, uint32_t dir) { return dir + 2 + 12 * size_t(LE16(b, dir)); }
// Where the entry of the tag sits in the directory at dir; 0 when absent.
inline size_t EntryOf(const std::string& b, uint32_t dir, uint16_t tag) {
    for (uint32_t i = 0; i < LE16(b, dir); ++i)
        if (LE16(b, dir + 2 + 12 * i) == tag) return dir + 2 + 12 * size_t(i);
    return 0;
}

}  // namespace quillet::test
