#pragma once
// TIFF container layer, reading side: the file header and one image file
// directory (IFD) with typed access to its entries.
#include <cstdint>
#include <string>
#include <vector>

class TStream;

// A classic header already parsed by the caller (an EXIF block, say).
struct TIETIFFHeader {
    uint16_t byteOrder = 0;  // 0x4949 "II" or 0x4D4D "MM", as read from the file
    uint16_t version = 42;
    uint32_t firstIFD = 0;   // in file byte order
};

// TIFF field types.
enum : uint16_t {
    ttBYTE = 1,
    ttASCII = 2,
    ttSHORT = 3,
    ttLONG = 4,
    ttRATIONAL = 5,
    ttSBYTE = 6,
    ttUNDEFINED = 7,
    ttSSHORT = 8,
    ttSLONG = 9,
    ttSRATIONAL = 10,
    ttFLOAT = 11,
    ttDOUBLE = 12,
    ttIFD = 13,
    ttLONG8 = 16,
    ttSLONG8 = 17,
    ttIFD8 = 18,
};

// Size in bytes of one element of a field type; 0 for unknown types.
int IETIFFTypeSize(uint16_t type);

struct TIETIFFHeaderInfo {
    bool littleEndian = true;
    bool bigTiff = false;
    int inlineSize = 4;
    uint64_t firstIFD = 0;
};

// Reads the header at the stream's position (the base of all offsets).
// False when the header is not a TIFF header or points outside the stream.
bool ReadTIFFHeader(TStream& stream, const TIETIFFHeader* preparsed, TIETIFFHeaderInfo& out);

class TIETIFFIFDReader {
public:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint64_t count = 0;
        uint8_t value[8] = {};  // raw value field, file byte order
        uint64_t offset = 0;    // value field as host-order offset (meaningful when out of line)
    };

    bool littleEndian = true;
    TStream* stream = nullptr;  // not owned
    int64_t baseOffset = 0;
    bool bigTiff = false;
    int inlineSize = 4;

    // Sets byte order and layout from a header.
    void SetHeader(const TIETIFFHeaderInfo& h);
    // Loads the entries of IFD number index (0-based) of the chain starting
    // at firstOffset; ifdCount receives the length of the whole chain.
    bool ReadIFD(int index, uint64_t firstOffset, int& ifdCount);
    void Clear() { entries_.clear(); }
    void AssignFrom(const TIETIFFIFDReader& other);

    int EntryCount() const { return static_cast<int>(entries_.size()); }
    const Entry& EntryAt(int i) const { return entries_[static_cast<size_t>(i)]; }
    int FindTag(uint16_t tag) const;
    // count x element size (saturating).
    uint64_t DataSize(int entry) const;

    // Element i of an entry, zero-extended; 0 past the count.
    uint64_t GetElement(int entry, uint64_t i);
    int64_t GetInteger(uint16_t tag, int64_t defaultValue, uint64_t i = 0);
    double GetRational(uint16_t tag, uint64_t i, double defaultValue);
    std::vector<int64_t> GetIntegerArray(uint16_t tag);
    std::vector<uint8_t> GetBytes(uint16_t tag);
    // False when absent or when the count is not smaller than the stream size.
    bool GetBlock(uint16_t tag, std::vector<uint8_t>& out);
    std::string GetString(uint16_t tag, bool cutAtZero);
    std::u16string GetUtf16String(uint16_t tag);

private:
    bool FitsInline(const Entry& e) const;
    uint64_t StreamSize();

    std::vector<Entry> entries_;
};
