#pragma once
// TIFF container layer, reading side: one image file directory (IFD) of a
// chain, with typed access to its entries. Out-of-line data is fetched from
// the stream on demand. Nothing here raises for a malformed file: a broken
// entry reads as absent, empty or 0.
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/TIFFFieldTypes.h"
#include "codecs/tiff/TIFFHeader.h"
#include "imageio/TIFFTags.h"

class TStream;

// The directories of a chain, as one walk found them.
struct TIETIFFChain {
    std::vector<uint64_t> offsets;  // each directory's offset, in chain order
    // A directory that could not be read whole (no room for its entries and
    // next offset): not among the offsets; 0 when none.
    uint64_t cutAt = 0;
    // The chain goes on where nothing can be read: a next offset outside the
    // file or into its header, or a directory cut short. Pages may be missing.
    bool damaged = false;
    // The walk stopped at its limit with the chain going on.
    bool tooLong = false;
};

class TIETIFFIFDReader {
public:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint64_t count = 0;
        uint8_t value[8] = {};  // raw value field, file byte order, left-justified
        uint64_t offset = 0;    // the value field as a host-order offset (meaningful when out of line)
    };

    bool littleEndian = true;
    TStream* stream = nullptr;  // not owned
    int64_t baseOffset = 0;     // stream position of the header all offsets count from
    bool bigTiff = false;       // 20-byte entries and 8-byte offsets
    int inlineSize = 4;         // 8 for BigTIFF

    // Byte order and layout from a header.
    void SetHeader(const TIETIFFHeaderInfo& h);
    // Loads the entries of directory number index (0-based) of the chain that
    // starts at firstOffset; ifdCount receives the length of the whole chain
    // (a directory cut off before its next offset is not counted). False when
    // the chain is shorter than index + 1 or that directory is empty.
    bool ReadIFD(int index, uint64_t firstOffset, int& ifdCount);
    // Walks the chain that starts at firstOffset once, reading only each
    // directory's count and next offset, up to maxDirectories directories.
    // A loop (a next offset naming a directory already visited) ends it.
    void WalkChain(uint64_t firstOffset, int maxDirectories, TIETIFFChain& chain);
    // Loads the one directory at offset (0 allowed), without walking a chain.
    bool ReadIFDAt(uint64_t offset);
    void Clear() { entries_.clear(); }
    // Everything but the stream's bytes: order, stream, base, layout, entries.
    void AssignFrom(const TIETIFFIFDReader& other);

    int EntryCount() const { return static_cast<int>(entries_.size()); }
    const Entry& EntryAt(int i) const { return entries_[static_cast<size_t>(i)]; }
    // The first entry with the tag (later duplicates are ignored), or -1.
    int FindTag(TIETagId tag) const;
    // count x element size, saturating; 0 for an index out of range.
    uint64_t DataSize(int entry) const;
    // True when the entry's data sits in its value field.
    bool IsInline(int entry) const;

    // Element i of an entry, swapped to host order and zero-extended; 0 past
    // the count or when it cannot be read.
    uint64_t GetElement(int entry, uint64_t i);
    // Element i of the tag (0 past its count), or defaultValue when absent.
    int64_t GetInteger(TIETagId tag, int64_t defaultValue, uint64_t i = 0);
    // Element i of the tag as a real, read by its type: a fraction (a zero
    // denominator counts as 1), a float, or an integer of either sign.
    double GetRational(TIETagId tag, uint64_t i, double defaultValue);
    // Every element; empty when absent or when the data cannot be in the stream.
    std::vector<int64_t> GetIntegerArray(TIETagId tag);
    // count bytes of the tag's data; empty when absent or when the count is
    // not smaller than the stream size. Bytes past the end of the stream read as 0.
    std::vector<uint8_t> GetBytes(TIETagId tag);
    // GetBytes, false when the tag is absent or its count is not smaller than the stream.
    bool GetBlock(TIETagId tag, std::vector<uint8_t>& out);
    // count characters, element k as character k; cutAtZero stops at the first zero.
    std::string GetString(TIETagId tag, bool cutAtZero);
    // UTF-16LE code units whatever the file's byte order, without the two-byte terminator.
    std::u16string GetUtf16String(TIETagId tag);
    // The DataSize bytes of an entry in the file's byte order (a duplicate
    // tag's entry too); false when they cannot lie in the stream.
    bool GetEntryData(int entry, std::vector<uint8_t>& out);

private:
    void LoadEntries(uint64_t at, uint64_t count);
    bool FitsInline(const Entry& e) const;
    uint64_t StreamSize();
    // The entry's data, DataSize bytes; false when it cannot lie in the stream.
    bool ReadData(const Entry& e, std::vector<uint8_t>& out);
    uint64_t Element(const Entry& e, const uint8_t* p) const;

    std::vector<Entry> entries_;
};
