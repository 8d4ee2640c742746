#pragma once
// Run-length and mode code tables of ITU-T T.4 / T.6, and the decoding
// lookups built from them once per process.
#include <cstdint>

// One run-length code: its length in bits, its bits (right-aligned) and the
// run it stands for. Runs below 0 are control values: -1 a fill prefix that
// codes no run, -3 an end of line (EOL, EOL after fill zeros, end of data).
struct TFaxRunCode {
    uint8_t length;
    uint32_t code;
    int16_t run;
};

// Layout of both colour tables (128 entries each).
enum : int {
    kFaxMakeupFirst = 64,      // 64..90: make-up codes 64..1728 (27 codes)
    kFaxExtMakeupFirst = 91,   // 91..103: extended make-up codes 1792..2560 (13, both colours)
    kFaxEOL = 104,             // 000000000001
    kFaxFillPrefixFirst = 105, // 105..107: 9, 10 and 11-bit zero prefixes ending in 1
    kFaxEOLFillFirst = 108,    // 108..126: EOL after 1..19 extra fill zeros
    kFaxEndOfData = 127,       // given when the bit position reached the end of the data
    kFaxRunCodeCount = 128
};

extern const TFaxRunCode IEFaxWhiteCodes[kFaxRunCodeCount];
extern const TFaxRunCode IEFaxBlackCodes[kFaxRunCodeCount];

// Two-dimensional mode codes, in the order they are tried (first match wins).
enum TFaxMode : uint8_t {
    fmFill = 0,      // 000000000000, also taken when nothing matches
    fmPass = 1,      // 0001
    fmHorizontal = 2,
    fmVertL3 = 3, fmVertL2 = 4, fmVertL1 = 5, fmVert0 = 6, fmVertR1 = 7, fmVertR2 = 8, fmVertR3 = 9,
    fmExt2D = 10,    // 0000001111: uncompressed mode
    fmExt1D = 11,    // 000000001111
    fmEOL = 12,
    kFaxModeCount = 13
};

struct TFaxModeCode {
    uint8_t length;
    uint16_t code;
};
extern const TFaxModeCode IEFaxModeCodes[kFaxModeCount];

// Builds the decoding lookups once; later calls do nothing. The decoders build
// them on first use too, so calling this at start-up only moves the cost there.
void BuildFaxTrees();

namespace quillet::detail {

// Decoding lookups, indexed by the next 13 (run codes) or 12 (mode codes) bits
// of the data, most significant first. A run entry is (table index << 5) |
// code length, or kFaxNoCode when no code starts with those bits. Codes that
// begin with 8 or more zero bits (fill prefixes, EOL) are not in the run
// lookups: the decoder counts the leading zeros instead.
constexpr uint16_t kFaxNoCode = 0xFFFF;
struct TFaxLookups {
    uint16_t run[2][1 << 13];  // [0] white, [1] black
    uint8_t mode[1 << 12];
    uint8_t modeLength[1 << 12];  // the length of that mode code
};
const TFaxLookups& FaxLookups();

}  // namespace quillet::detail
