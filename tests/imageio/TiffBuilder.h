#pragma once
// Hand-made TIFF structures for tests: a header and one IFD with the
// entries given (values inline, 4 bytes, in the file's byte order).
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // inline value (SHORT in the low half) or an offset
};

inline void Put16(std::string& s, size_t at, uint16_t v, bool le) {
    if (s.size() < at + 2) s.resize(at + 2);
    s[at] = static_cast<char>(le ? v : v >> 8);
    s[at + 1] = static_cast<char>(le ? v >> 8 : v);
}

inline void Put32(std::string& s, size_t at, uint32_t v, bool le) {
    if (s.size() < at + 4) s.resize(at + 4);
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(le ? v >> (8 * i) : v >> (8 * (3 - i)));
}

// Header at 0, IFD at 8, then padding up to minSize.
inline std::string MakeTiff(bool le, const std::vector<TiffEntry>& entries, size_t minSize = 64,
                            uint32_t nextIFD = 0) {
    std::string s = le ? "II" : "MM";
    Put16(s, 2, 42, le);
    Put32(s, 4, 8, le);
    Put16(s, 8, static_cast<uint16_t>(entries.size()), le);
    size_t at = 10;
    for (const TiffEntry& e : entries) {
        Put16(s, at, e.tag, le);
        Put16(s, at + 2, e.type, le);
        Put32(s, at + 4, e.count, le);
        if (e.type == 3 && e.count == 1)
            Put16(s, at + 8, static_cast<uint16_t>(e.value), le), Put16(s, at + 10, 0, le);
        else if (e.type == 1 && e.count <= 4)
            Put32(s, at + 8, e.value, true);  // bytes in order
        else
            Put32(s, at + 8, e.value, le);
        at += 12;
    }
    Put32(s, at, nextIFD, le);
    if (s.size() < minSize) s.resize(minSize, '\0');
    return s;
}

inline std::vector<TiffEntry> PlainImageTags() {
    return {{256, 3, 1, 10}, {257, 3, 1, 10}, {258, 3, 1, 8}, {262, 3, 1, 1}};
}

}  // namespace quillet::test
