#pragma once
// TIFF container layer, writing side: the entries of one little-endian
// directory, classic (12-byte entries, 32-bit offsets, four bytes inline) or
// BigTIFF (20-byte entries, 64-bit counts and offsets, eight bytes inline).
// Out-of-line data goes to the stream as each entry is added, at an even
// position; the directory itself is written last, sorted by tag. A short
// write, or a classic offset past 4 GiB, sets the caller's abort flag and the
// writer goes on.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imageio/TIFFTags.h"

class TStream;

// Tags a caller lets through (the record's list of present values); a null
// filter lets every tag through.
using TIETagFilter = std::vector<uint16_t>;

// A real as a fraction of 31-bit terms: the sign on the numerator.
struct TIERational {
    int32_t numerator = 0;
    uint32_t denominator = 1;
};

// Continued-fraction expansion to within 5e-9. Whole numbers come out over 1,
// magnitudes beyond 2^31 - 1 saturate, magnitudes below 1e-19 give
// +-1/999999999, and NaN gives 0/1.
TIERational IERealToRational(double x);

// Writes one zero byte when the stream's position is odd.
void AlignEven(TStream& stream, bool* aborting);

class TIETIFFIFDWriter {
public:
    // Host order; value holds the value field read as a little-endian word
    // (inline data left-justified, or an offset): four bytes in a classic
    // directory, eight in a BigTIFF one.
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint64_t count = 0;
        uint64_t value = 0;
    };

    // aborting: the progress record's flag, set on a short write (may be null).
    explicit TIETIFFIFDWriter(bool* aborting = nullptr, bool bigTiff = false)
        : aborting_(aborting), bigTiff_(bigTiff) {}

    bool BigTiff() const { return bigTiff_; }
    // Bytes an entry's value field holds.
    size_t InlineSize() const { return bigTiff_ ? 8 : 4; }

    void AddEntry(TIETagId tag, uint16_t type, uint64_t value, uint64_t count);
    void AddLong(TIETagId tag, uint32_t value);
    void AddShort(TIETagId tag, uint16_t value, const TIETagFilter* filter = nullptr);
    void AddUndefined(TIETagId tag, uint8_t value, const TIETagFilter* filter = nullptr);
    void AddByte(TIETagId tag, uint8_t value);
    // Up to four characters in the value field, no terminator; type ASCII or BYTE.
    void AddShortString(TIETagId tag, std::string_view text, uint16_t type = ttASCII);
    // Nothing for an empty text; texts the value field holds inline; longer
    // texts out of line with their terminating zero.
    void AddString(TStream& stream, TIETagId tag, std::string_view text);
    // UTF-16LE code units and a two-byte terminator, as BYTEs (the Windows XP tags).
    void AddUtf16String(TStream& stream, TIETagId tag, std::u16string_view text);
    // A negative value asked for as RATIONAL is written as SRATIONAL, which
    // is the type that can hold it.
    void AddRational(TStream& stream, TIETagId tag, double value, const TIETagFilter* filter = nullptr,
                     uint16_t type = ttRATIONAL);
    void AddRationalArray(TStream& stream, TIETagId tag, std::span<const double> values, uint16_t type = ttRATIONAL);
    // Nothing for an empty array; what the value field holds inline.
    void AddByteArray(TStream& stream, TIETagId tag, std::span<const uint8_t> bytes, uint16_t type = ttBYTE);
    // One value inline, more out of line.
    void AddLongArray(TStream& stream, TIETagId tag, std::span<const uint32_t> values);
    // What the value field holds inline (the first value in the low bytes), more out of line.
    void AddShortArray(TStream& stream, TIETagId tag, std::span<const uint16_t> values);
    // File positions and lengths (strip offsets, byte counts): LONG while
    // every value fits 32 bits, else LONG8, which only a BigTIFF directory
    // may hold (a classic one sets the abort flag).
    void AddOffsetArray(TStream& stream, TIETagId tag, std::span<const uint64_t> values);
    void AddOffset(TIETagId tag, uint64_t value);
    // A sub-directory's position: LONG in a classic directory, IFD8 in a BigTIFF one.
    void AddIFDPointer(TIETagId tag, uint64_t position);

    // An entry whose data is given as the file is to hold it (little-endian
    // elements): what the value field holds inline, more out of line.
    void AddRaw(TStream& stream, TIETagId tag, uint16_t type, uint64_t count, std::span<const uint8_t> data);
    // Whether an entry with the tag was added.
    bool HasTag(TIETagId tag) const;

    // Ascending tag, entries of equal tags kept in the order added.
    void SortEntries();
    int EntryCount() const { return static_cast<int>(entries_.size()); }
    const Entry& EntryAt(int i) const { return entries_[static_cast<size_t>(i)]; }
    void Clear() { entries_.clear(); }

    // Aligns the stream, then writes the entry count, the entries sorted by
    // tag and the next directory offset; gives the directory's position.
    int64_t WriteIFD(TStream& stream, uint64_t nextOffset = 0);
    // Bytes WriteIFD writes for the entries added so far, alignment aside.
    int64_t DirectorySize() const;
    // The 12 bytes of a classic entry as the file holds them.
    static void StoreEntry(uint8_t* p, const Entry& e);
    // The 20 bytes of a BigTIFF entry.
    static void StoreBigEntry(uint8_t* p, const Entry& e);

private:
    // Aligns, writes the bytes and gives their position as an offset.
    uint64_t WriteData(TStream& stream, const void* data, size_t size);
    // The bytes inline when the value field holds them, else out of line.
    void AddData(TStream& stream, TIETagId tag, uint16_t type, uint64_t count, std::span<const uint8_t> data);
    void Put(TStream& stream, const void* data, size_t size);
    static bool Allowed(TIETagId tag, const TIETagFilter* filter);

    bool* aborting_;
    bool bigTiff_;
    std::vector<Entry> entries_;
};
