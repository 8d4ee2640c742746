#pragma once
// TIFF container layer, reading side: the file header and one image file
// directory (IFD) with typed access to its entries.
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/TIFFTags.h"

class TStream;

// A classic header already parsed by the caller (an EXIF block, say).
struct TIETIFFHeader {
    uint16_t byteOrder = 0;  // a TTIFFByteOrder mark, as read from the file
    uint16_t version = IENum(TTIFFVersion::classic);
    uint32_t firstIFD = 0;   // in file byte order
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

    // The same queries by tag name.
    template <TIFFTagName T>
    int FindTag(T tag) const { return FindTag(IENum(tag)); }
    template <TIFFTagName T>
    int64_t GetInteger(T tag, int64_t defaultValue, uint64_t i = 0) { return GetInteger(IENum(tag), defaultValue, i); }
    template <TIFFTagName T>
    double GetRational(T tag, uint64_t i, double defaultValue) { return GetRational(IENum(tag), i, defaultValue); }
    template <TIFFTagName T>
    std::vector<int64_t> GetIntegerArray(T tag) { return GetIntegerArray(IENum(tag)); }
    template <TIFFTagName T>
    std::vector<uint8_t> GetBytes(T tag) { return GetBytes(IENum(tag)); }
    template <TIFFTagName T>
    bool GetBlock(T tag, std::vector<uint8_t>& out) { return GetBlock(IENum(tag), out); }
    template <TIFFTagName T>
    std::string GetString(T tag, bool cutAtZero) { return GetString(IENum(tag), cutAtZero); }
    template <TIFFTagName T>
    std::u16string GetUtf16String(T tag) { return GetUtf16String(IENum(tag)); }

private:
    bool FitsInline(const Entry& e) const;
    uint64_t StreamSize();

    std::vector<Entry> entries_;
};
