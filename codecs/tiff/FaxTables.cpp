/*
 * Holds the T.4/T.6 white, black and mode code tables and turns them, once per process, into flat
 * lookups that the fax decoders index with the next 13 or 12 bits of input. Code turns each bit
 * string into a right-aligned value and its length. FaxLookups builds the lookups on its first
 * call under std::call_once and hands out the same object after that; BuildFaxTrees only forces
 * that first call. The object lives until static destruction, when gOwner frees it.
 */
#include "codecs/tiff/FaxTables.h"

#include <mutex>

namespace {

// Reads bits as a binary number, most significant bit first, and takes the length from the
// string's length: "0111" gives length 4, code 7. An empty string gives length 0 and code 0, which
// is how the end-of-data entry is made.
constexpr TFaxRunCode Code(const char* bits, int run) {
    uint32_t v = 0;
    uint8_t n = 0;
    for (; bits[n]; ++n) v = (v << 1) | static_cast<uint32_t>(bits[n] - '0');
    return TFaxRunCode{n, v, static_cast<int16_t>(run)};
}

// The entries every colour shares after its own 92 codes: extended make-up
// codes, EOL, fill prefixes, EOL after fill zeros, end of data.
#define QUILLET_FAX_SHARED_TAIL                                                              \
    Code("00000001000", 1792), Code("00000001100", 1856), Code("00000001101", 1920),         \
        Code("000000010010", 1984), Code("000000010011", 2048), Code("000000010100", 2112),  \
        Code("000000010101", 2176), Code("000000010110", 2240), Code("000000010111", 2304),  \
        Code("000000011100", 2368), Code("000000011101", 2432), Code("000000011110", 2496),  \
        Code("000000011111", 2560), Code("000000000001", -3), Code("000000001", -1),         \
        Code("0000000001", -1), Code("00000000001", -1), Code("0000000000001", -3),          \
        Code("00000000000001", -3), Code("000000000000001", -3),                             \
        Code("0000000000000001", -3), Code("00000000000000001", -3),                         \
        Code("000000000000000001", -3), Code("0000000000000000001", -3),                     \
        Code("00000000000000000001", -3), Code("000000000000000000001", -3),                 \
        Code("0000000000000000000001", -3), Code("00000000000000000000001", -3),             \
        Code("000000000000000000000001", -3), Code("0000000000000000000000001", -3),         \
        Code("00000000000000000000000001", -3), Code("000000000000000000000000001", -3),     \
        Code("0000000000000000000000000001", -3), Code("00000000000000000000000000001", -3), \
        Code("000000000000000000000000000001", -3),                                          \
        Code("0000000000000000000000000000001", -3), Code("", -3)

}  // namespace

// Each entry sits at the index the header's layout gives. 0..63 hold the terminating codes for
// runs 0..63 in order, 64..90 hold the make-up codes, and the shared tail fills 91..127, so an
// entry's index alone tells its kind.
const TFaxRunCode IEFaxWhiteCodes[kFaxRunCodeCount] = {
    Code("00110101", 0),    Code("000111", 1),      Code("0111", 2),        Code("1000", 3),
    Code("1011", 4),        Code("1100", 5),        Code("1110", 6),        Code("1111", 7),
    Code("10011", 8),       Code("10100", 9),       Code("00111", 10),      Code("01000", 11),
    Code("001000", 12),     Code("000011", 13),     Code("110100", 14),     Code("110101", 15),
    Code("101010", 16),     Code("101011", 17),     Code("0100111", 18),    Code("0001100", 19),
    Code("0001000", 20),    Code("0010111", 21),    Code("0000011", 22),    Code("0000100", 23),
    Code("0101000", 24),    Code("0101011", 25),    Code("0010011", 26),    Code("0100100", 27),
    Code("0011000", 28),    Code("00000010", 29),   Code("00000011", 30),   Code("00011010", 31),
    Code("00011011", 32),   Code("00010010", 33),   Code("00010011", 34),   Code("00010100", 35),
    Code("00010101", 36),   Code("00010110", 37),   Code("00010111", 38),   Code("00101000", 39),
    Code("00101001", 40),   Code("00101010", 41),   Code("00101011", 42),   Code("00101100", 43),
    Code("00101101", 44),   Code("00000100", 45),   Code("00000101", 46),   Code("00001010", 47),
    Code("00001011", 48),   Code("01010010", 49),   Code("01010011", 50),   Code("01010100", 51),
    Code("01010101", 52),   Code("00100100", 53),   Code("00100101", 54),   Code("01011000", 55),
    Code("01011001", 56),   Code("01011010", 57),   Code("01011011", 58),   Code("01001010", 59),
    Code("01001011", 60),   Code("00110010", 61),   Code("00110011", 62),   Code("00110100", 63),
    Code("11011", 64),      Code("10010", 128),     Code("010111", 192),    Code("0110111", 256),
    Code("00110110", 320),  Code("00110111", 384),  Code("01100100", 448),  Code("01100101", 512),
    Code("01101000", 576),  Code("01100111", 640),  Code("011001100", 704), Code("011001101", 768),
    Code("011010010", 832), Code("011010011", 896), Code("011010100", 960), Code("011010101", 1024),
    Code("011010110", 1088), Code("011010111", 1152), Code("011011000", 1216), Code("011011001", 1280),
    Code("011011010", 1344), Code("011011011", 1408), Code("010011000", 1472), Code("010011001", 1536),
    Code("010011010", 1600), Code("011000", 1664),  Code("010011011", 1728),
    QUILLET_FAX_SHARED_TAIL};

// Same layout as the white table. The black codes run up to 13 bits (the make-up codes from 512
// on), which still fits the 13-bit run lookup.
const TFaxRunCode IEFaxBlackCodes[kFaxRunCodeCount] = {
    Code("0000110111", 0),    Code("010", 1),           Code("11", 2),            Code("10", 3),
    Code("011", 4),           Code("0011", 5),          Code("0010", 6),          Code("00011", 7),
    Code("000101", 8),        Code("000100", 9),        Code("0000100", 10),      Code("0000101", 11),
    Code("0000111", 12),      Code("00000100", 13),     Code("00000111", 14),     Code("000011000", 15),
    Code("0000010111", 16),   Code("0000011000", 17),   Code("0000001000", 18),   Code("00001100111", 19),
    Code("00001101000", 20),  Code("00001101100", 21),  Code("00000110111", 22),  Code("00000101000", 23),
    Code("00000010111", 24),  Code("00000011000", 25),  Code("000011001010", 26), Code("000011001011", 27),
    Code("000011001100", 28), Code("000011001101", 29), Code("000001101000", 30), Code("000001101001", 31),
    Code("000001101010", 32), Code("000001101011", 33), Code("000011010010", 34), Code("000011010011", 35),
    Code("000011010100", 36), Code("000011010101", 37), Code("000011010110", 38), Code("000011010111", 39),
    Code("000001101100", 40), Code("000001101101", 41), Code("000011011010", 42), Code("000011011011", 43),
    Code("000001010100", 44), Code("000001010101", 45), Code("000001010110", 46), Code("000001010111", 47),
    Code("000001100100", 48), Code("000001100101", 49), Code("000001010010", 50), Code("000001010011", 51),
    Code("000000100100", 52), Code("000000110111", 53), Code("000000111000", 54), Code("000000100111", 55),
    Code("000000101000", 56), Code("000001011000", 57), Code("000001011001", 58), Code("000000101011", 59),
    Code("000000101100", 60), Code("000001011010", 61), Code("000001100110", 62), Code("000001100111", 63),
    Code("0000001111", 64),     Code("000011001000", 128),  Code("000011001001", 192),  Code("000001011011", 256),
    Code("000000110011", 320),  Code("000000110100", 384),  Code("000000110101", 448),  Code("0000001101100", 512),
    Code("0000001101101", 576), Code("0000001001010", 640), Code("0000001001011", 704), Code("0000001001100", 768),
    Code("0000001001101", 832), Code("0000001110010", 896), Code("0000001110011", 960), Code("0000001110100", 1024),
    Code("0000001110101", 1088), Code("0000001110110", 1152), Code("0000001110111", 1216), Code("0000001010010", 1280),
    Code("0000001010011", 1344), Code("0000001010100", 1408), Code("0000001010101", 1472), Code("0000001011010", 1536),
    Code("0000001011011", 1600), Code("0000001100100", 1664), Code("0000001100101", 1728),
    QUILLET_FAX_SHARED_TAIL};

#undef QUILLET_FAX_SHARED_TAIL

// Indexed by TFaxMode. Build tries these in this order against each 12-bit window, so the fill
// entry at index 0 is both the all-zero window and the fallback, and its 12-bit length is what
// gets recorded for windows that match nothing.
const TFaxModeCode IEFaxModeCodes[kFaxModeCount] = {
    {12, 0x000},  // fill before an EOL
    {4, 0x1},     // pass
    {3, 0x1},     // horizontal
    {7, 0x02},    // vertical -3
    {6, 0x02},    // vertical -2
    {3, 0x2},     // vertical -1
    {1, 0x1},     // vertical 0
    {3, 0x3},     // vertical +1
    {6, 0x03},    // vertical +2
    {7, 0x03},    // vertical +3
    {10, 0x00F},  // two-dimensional extension
    {12, 0x00F},  // one-dimensional extension
    {12, 0x001},  // EOL
};

namespace quillet::detail {
namespace {

// Marks every slot empty first. It then writes each code whose index is below kFaxEOL into every
// 13-bit window that starts with it: a code of length L owns 2^(13-L) consecutive slots. For white
// "0111" (run 2, index 2), spare is 9 and first is 7 << 9 = 3584, so slots 3584..4095 all get (2
// << 5) | 4 = 68.
void FillRunLookup(uint16_t* lut, const TFaxRunCode* table) {
    for (int i = 0; i < (1 << 13); ++i) lut[i] = kFaxNoCode;
    // Every code with fewer than 8 leading zeros fits in 13 bits; the rest are
    // recognised by counting zeros.
    for (int idx = 0; idx < kFaxEOL; ++idx) {
        const TFaxRunCode& c = table[idx];
        int spare = 13 - c.length;
        uint32_t first = c.code << spare;
        // Lengths never exceed 13 here, so the low 5 bits hold them. The largest index written,
        // 103 (the 12-bit code for 2560), gives (103 << 5) | 12 = 3308, far below kFaxNoCode.
        for (uint32_t k = 0; k < (1u << spare); ++k) lut[first + k] = static_cast<uint16_t>((idx << 5) | c.length);
    }
}

// Heap-allocates the lookups (the two run arrays alone take 32 KiB) and fills both colours. For
// the mode lookup it compares the top `length` bits of every 12-bit window with each mode code;
// the first match wins.
TFaxLookups* Build() {
    auto* t = new TFaxLookups;
    FillRunLookup(t->run[0], IEFaxWhiteCodes);
    FillRunLookup(t->run[1], IEFaxBlackCodes);
    for (uint32_t bits = 0; bits < (1u << 12); ++bits) {
        // Stays fmFill when no code matches, so every window maps to some mode and modeLength is
        // never 0.
        uint8_t found = fmFill;
        for (int m = 0; m < kFaxModeCount; ++m) {
            const TFaxModeCode& c = IEFaxModeCodes[m];
            // For window 0x800 (a leading 1), no earlier code matches, and vertical 0 matches
            // because 0x800 >> 11 == 1, which gives length 1. Window 0x001 matches only the 12-bit
            // EOL.
            if ((bits >> (12 - c.length)) == c.code) {
                found = static_cast<uint8_t>(m);
                break;
            }
        }
        t->mode[bits] = found;
        t->modeLength[bits] = IEFaxModeCodes[found].length;
    }
    return t;
}

std::once_flag gOnce;
// Written only inside the call_once callback, so any caller that goes through FaxLookups sees it
// fully built.
TFaxLookups* gLookups = nullptr;

// Freed at exit so leak checkers stay quiet.
struct TLookupsOwner {
    // Runs at static destruction. Deleting a null pointer does nothing, so a process that never
    // built the lookups reaches this without harm.
    ~TLookupsOwner() { delete gLookups; }
} gOwner;

}  // namespace

const TFaxLookups& FaxLookups() {
    // Concurrent first callers block until the one Build finishes; every later call only checks
    // the flag and returns the same object.
    std::call_once(gOnce, [] { gLookups = Build(); });
    return *gLookups;
}

}  // namespace quillet::detail

// Discards the reference: the call is made only for the one-time build it triggers.
void BuildFaxTrees() { quillet::detail::FaxLookups(); }
