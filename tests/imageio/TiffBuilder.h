#pragma once
// Hand-made TIFF structures for tests: a header and one IFD with the
// entries given (values inline, 4 bytes, in the file's byte order).
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/TIFFTags.h"
#include "imaging/IEByteOrder.h"

namespace quillet::test {

struct TiffEntry {
    TTIFFTag tag;
    uint16_t type;  // ttSHORT and the like
    uint32_t count;
    uint32_t value;  // inline value (SHORT in the low half) or an offset
};

// v at s[at], in little- (le) or big-endian order; s grows to hold it.
inline void Put16(std::string& s, size_t at, uint16_t v, bool le) {
    if (s.size() < at + 2) s.resize(at + 2);
    IEStore16(reinterpret_cast<uint8_t*>(s.data() + at), v, le);
}

inline void Put32(std::string& s, size_t at, uint32_t v, bool le) {
    if (s.size() < at + 4) s.resize(at + 4);
    IEStore32(reinterpret_cast<uint8_t*>(s.data() + at), v, le);
}

// Header at 0, IFD at 8, then padding up to minSize.
inline std::string MakeTiff(bool le, const std::vector<TiffEntry>& entries, size_t minSize = 64,
                            uint32_t nextIFD = 0) {
    std::string s = le ? "II" : "MM";
    Put16(s, 2, IENum(TTIFFVersion::classic), le);
    Put32(s, 4, 8, le);
    Put16(s, 8, static_cast<uint16_t>(entries.size()), le);
    size_t at = 10;
    for (const TiffEntry& e : entries) {
        Put16(s, at, IENum(e.tag), le);
        Put16(s, at + 2, e.type, le);
        Put32(s, at + 4, e.count, le);
        if (e.type == ttSHORT && e.count == 1)
            Put16(s, at + 8, static_cast<uint16_t>(e.value), le), Put16(s, at + 10, 0, le);
        else if (e.type == ttBYTE && e.count <= 4)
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
    return {{TTIFFTag::imageWidth, ttSHORT, 1, 10},
            {TTIFFTag::imageLength, ttSHORT, 1, 10},
            {TTIFFTag::bitsPerSample, ttSHORT, 1, 8},
            {TTIFFTag::photometricInterpretation, ttSHORT, 1, IENum(TTIFFPhotometricCode::blackIsZero)}};
}

}  // namespace quillet::test
