#pragma once
// Field types of directory entries: the size of one element and how an
// element is byte-swapped, one row per type number.
#include <cstdint>
#include <iterator>

#include "imageio/TIFFTags.h"

struct TIETIFFFieldTypeRow {
    uint16_t type;
    const char* name;  // empty for the two types without one
    uint8_t size;      // bytes per element
    uint8_t swapUnit;  // bytes swapped as one value (a rational is two 32-bit halves)
};

inline constexpr TIETIFFFieldTypeRow kTIETIFFFieldTypes[] = {
    {ttBYTE, "BYTE", 1, 1},           {ttASCII, "ASCII", 1, 1},
    {ttSHORT, "SHORT", 2, 2},         {ttLONG, "LONG", 4, 4},
    {ttRATIONAL, "RATIONAL", 8, 4},   {ttSBYTE, "SBYTE", 1, 1},
    {ttUNDEFINED, "UNDEFINED", 1, 1}, {ttSSHORT, "SSHORT", 2, 2},
    {ttSLONG, "SLONG", 4, 4},         {ttSRATIONAL, "SRATIONAL", 8, 4},
    {ttFLOAT, "FLOAT", 4, 4},         {ttDOUBLE, "DOUBLE", 8, 8},
    {ttIFD, "IFD", 4, 4},             {14, "", 1, 1},
    {15, "", 1, 1},                   {ttLONG8, "LONG8", 8, 8},
    {ttSLONG8, "SLONG8", 8, 8},       {ttIFD8, "IFD8", 8, 8},
};

// The row of a type, or none for a type the table does not know.
constexpr const TIETIFFFieldTypeRow* IETIFFFieldType(uint16_t type) {
    for (const TIETIFFFieldTypeRow& r : kTIETIFFFieldTypes)
        if (r.type == type) return &r;
    return nullptr;
}

// Bytes per element; 0 for an unknown type.
constexpr int IETIFFTypeSize(uint16_t type) {
    for (const TIETIFFFieldTypeRow& r : kTIETIFFFieldTypes)
        if (r.type == type) return r.size;
    return 0;
}

// count x element size, saturating instead of wrapping on a corrupt count.
constexpr uint64_t IETIFFDataSize(uint16_t type, uint64_t count) {
    const uint64_t s = static_cast<uint64_t>(IETIFFTypeSize(type));
    if (s != 0 && count > UINT64_MAX / s) return UINT64_MAX;
    return count * s;
}

static_assert(std::size(kTIETIFFFieldTypes) == 18);
static_assert(IETIFFTypeSize(ttRATIONAL) == 8 && IETIFFTypeSize(0) == 0 && IETIFFTypeSize(19) == 0);
