/*
 * Reads TIFF and BigTIFF image file directories from a stream and answers tag queries on the one
 * directory loaded. SetHeader must come first: byte order, the BigTIFF flag and inlineSize decide
 * the sizes of counts, entries, offsets and value fields. WalkChain follows the next-directory
 * links; ReadIFD uses it to find a directory by index, and ReadIFDAt loads one at a known offset
 * into entries_. The getters then find a tag in entries_ and read its value either from the
 * entry's value field or from baseOffset plus its offset. Data outside the stream is refused or
 * comes back as zeros.
 */
#include "codecs/tiff/TIETIFFIFDReader.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

// A broken file can chain its directories forever; no real file has more.
constexpr int kMaxIFDs = 65536;

// True only when the stream gave all n bytes.
bool ReadExact(TStream& s, void* buf, int64_t n) { return s.Read(buf, n) == n; }

// Signed value of the low `bytes` bytes of v.
int64_t SignExtend(uint64_t v, int bytes) {
    if (bytes >= 8) return static_cast<int64_t>(v);
    const int shift = 64 - 8 * bytes;
    // Shifting the low bytes to the top and back with an arithmetic shift copies their sign bit
    // down: 2 bytes of 0xFFFE give -2.
    return static_cast<int64_t>(v << shift) >> shift;
}

}  // namespace

void TIETIFFIFDReader::SetHeader(const TIETIFFHeaderInfo& h) {
    littleEndian = h.littleEndian;
    bigTiff = h.bigTiff;
    inlineSize = h.inlineSize;
}

uint64_t TIETIFFIFDReader::StreamSize() {
    const int64_t s = stream ? stream->Size() : 0;
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// Fills chain, in chain order, with the offsets of the directories whose entry count and next link
// could both be read. It stops without a flag on a zero link, an empty directory (which is not
// recorded), a repeated offset or a self link. It sets tooLong at maxDirectories. It sets damaged
// when an offset falls outside the stream or the directory runs past it, and cutAt then names the
// directory whose count was read but whose link was not.
void TIETIFFIFDReader::WalkChain(uint64_t firstOffset, int maxDirectories, TIETIFFChain& chain) {
    chain = {};
    if (!stream) return;
    const uint64_t size = StreamSize();
    const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(baseOffset, 0));
    const uint64_t entrySize = bigTiff ? 20 : 12;
    const int countSize = bigTiff ? 8 : 2;
    const int nextSize = bigTiff ? 8 : 4;
    const uint64_t headerSize = bigTiff ? 16 : 8;
    std::unordered_set<uint64_t> visited;
    uint64_t offset = firstOffset;
    while (offset != 0) {
        // A link back to any directory already seen would loop.
        if (!visited.insert(offset).second) break;
        if (static_cast<int64_t>(chain.offsets.size()) >= maxDirectories) {
            chain.tooLong = true;
            break;
        }
        const uint64_t at = base + offset;
        // Both the offset alone and base plus offset must lie in the stream, and the offset must
        // be past the header.
        if (offset < headerSize || offset >= size || at >= size) {
            chain.damaged = true;
            break;
        }
        stream->SetPosition(static_cast<int64_t>(at));
        uint8_t cbuf[8];
        const bool counted = ReadExact(*stream, cbuf, countSize);
        // The count is cut to 32 bits even in BigTIFF, so count * entrySize below stays far from
        // overflow.
        const uint64_t count = counted ? IELoad(cbuf, countSize, littleEndian) & 0xFFFFFFFFu : 0;
        // A directory with no entries ends the chain without being recorded.
        if (counted && count == 0) break;
        const uint64_t after = at + static_cast<uint64_t>(countSize) + count * entrySize;
        uint8_t nbuf[8];
        // after is where the next-directory link sits; that read must succeed as well, or the
        // directory counts as cut short.
        bool whole = counted && after < size;
        if (whole) {
            stream->SetPosition(static_cast<int64_t>(after));
            whole = ReadExact(*stream, nbuf, nextSize);
        }
        if (!whole) {
            // Keeps the directory's offset only when its count was read, so ReadIFD can still load
            // its entries.
            chain.cutAt = counted ? offset : 0;
            chain.damaged = true;
            break;
        }
        chain.offsets.push_back(offset);
        const uint64_t next = IELoad(nbuf, nextSize, littleEndian);
        if (next == offset) break;  // a directory naming itself ends the chain
        offset = next;
    }
}

// Walks the chain afresh on every call and reports in ifdCount how many whole directories it
// found. An index equal to that count picks the cut directory, if there is one: with three whole
// directories and a fourth whose link cannot be read, ifdCount is 3 and index 3 still loads the
// fourth.
bool TIETIFFIFDReader::ReadIFD(int index, uint64_t firstOffset, int& ifdCount) {
    entries_.clear();
    ifdCount = 0;
    if (!stream || index < 0) return false;
    TIETIFFChain chain;
    WalkChain(firstOffset, kMaxIFDs, chain);
    ifdCount = static_cast<int>(chain.offsets.size());
    const size_t i = static_cast<size_t>(index);
    // A directory cut short still gives what it holds.
    const uint64_t at = i < chain.offsets.size() ? chain.offsets[i] : i == chain.offsets.size() ? chain.cutAt : 0;
    if (at == 0) return false;
    return ReadIFDAt(at);
}

void TIETIFFIFDReader::LoadEntries(uint64_t at, uint64_t count) {
    const uint64_t size = StreamSize();
    const uint64_t entrySize = bigTiff ? 20 : 12;
    // Entries past the end of the stream are missing: never allocate more
    // than the stream could hold.
    const uint64_t fit = (size - std::min(size, at)) / entrySize + 1;
    const size_t n = static_cast<size_t>(std::min(count, fit));
    std::vector<uint8_t> raw(n * entrySize, 0);
    stream->SetPosition(static_cast<int64_t>(at));
    stream->Read(raw.data(), static_cast<int64_t>(raw.size()));
    entries_.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* p = raw.data() + k * entrySize;
        Entry& e = entries_[k];
        e.tag = IELoad16(p, littleEndian);
        e.type = IELoad16(p + 2, littleEndian);
        e.count = bigTiff ? IELoad64(p + 4, littleEndian) : IELoad32(p + 4, littleEndian);
        // The value field is kept raw for inline data, and the same bytes are read as one integer
        // to serve as the offset of data held elsewhere.
        std::copy_n(p + (bigTiff ? 12 : 8), inlineSize, e.value);
        e.offset = IELoad(e.value, inlineSize, littleEndian);
    }
}

// Loads the directory at offset without walking or checking the chain. Returns true only when the
// directory holds at least one entry.
bool TIETIFFIFDReader::ReadIFDAt(uint64_t offset) {
    entries_.clear();
    if (!stream) return false;
    const uint64_t size = StreamSize();
    const uint64_t at = static_cast<uint64_t>(std::max<int64_t>(baseOffset, 0)) + offset;
    if (offset >= size || at >= size) return false;
    const int countSize = bigTiff ? 8 : 2;
    stream->SetPosition(static_cast<int64_t>(at));
    uint8_t cbuf[8];
    if (!ReadExact(*stream, cbuf, countSize)) return false;
    const uint64_t count = IELoad(cbuf, countSize, littleEndian) & 0xFFFFFFFFu;
    if (count != 0) LoadEntries(at + static_cast<uint64_t>(countSize), count);
    return !entries_.empty();
}

// Copies the settings and the loaded entries. Both readers then use the same stream, so a read
// through one moves the position the other sees.
void TIETIFFIFDReader::AssignFrom(const TIETIFFIFDReader& other) {
    littleEndian = other.littleEndian;
    stream = other.stream;
    baseOffset = other.baseOffset;
    bigTiff = other.bigTiff;
    inlineSize = other.inlineSize;
    entries_ = other.entries_;
}

// Linear search: with duplicate tags the first entry wins, and -1 means the tag is absent.
int TIETIFFIFDReader::FindTag(TIETagId tag) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].tag == tag.number) return static_cast<int>(i);
    return -1;
}

uint64_t TIETIFFIFDReader::DataSize(int entry) const {
    if (entry < 0 || entry >= EntryCount()) return 0;
    const Entry& e = entries_[static_cast<size_t>(entry)];
    return IETIFFDataSize(e.type, e.count);
}

// Data no larger than the value field is stored in that field instead of at an offset.
bool TIETIFFIFDReader::FitsInline(const Entry& e) const {
    return IETIFFDataSize(e.type, e.count) <= static_cast<uint64_t>(inlineSize);
}

bool TIETIFFIFDReader::IsInline(int entry) const {
    return entry >= 0 && entry < EntryCount() && FitsInline(entries_[static_cast<size_t>(entry)]);
}

// Loads one element of the entry's type from p. For 8-byte types swapped in 4-byte units, each
// 32-bit half is loaded in file order and the first becomes the low half: 72 then 1 gives (1 <<
// 32) | 72. An unknown type gives 0.
uint64_t TIETIFFIFDReader::Element(const Entry& e, const uint8_t* p) const {
    const TIETIFFFieldTypeRow* t = IETIFFFieldType(e.type);
    if (!t) return 0;
    if (t->swapUnit == 4 && t->size == 8)  // numerator in the low half
        return IELoad32(p, littleEndian) | (uint64_t{IELoad32(p + 4, littleEndian)} << 32);
    return IELoad(p, t->size, littleEndian);
}

// Gives 0 for a bad index, an i past the count, an unknown type or an element that cannot be read,
// so a failure looks like a stored 0. Inline entries are read from the value field at i * s; all
// others from baseOffset + offset + i * s.
uint64_t TIETIFFIFDReader::GetElement(int entry, uint64_t i) {
    if (entry < 0 || entry >= EntryCount()) return 0;
    const Entry& e = entries_[static_cast<size_t>(entry)];
    const uint64_t s = static_cast<uint64_t>(IETIFFTypeSize(e.type));
    if (i >= e.count || s == 0) return 0;
    uint8_t buf[8] = {};
    if (FitsInline(e)) {
        std::copy_n(e.value + i * s, s, buf);
    } else {
        // Bounding i by the stream size keeps i * s from overflowing before the position check.
        if (!stream || i >= StreamSize()) return 0;
        const uint64_t at = static_cast<uint64_t>(baseOffset) + e.offset + i * s;
        if (e.offset >= StreamSize() || at >= StreamSize()) return 0;
        stream->SetPosition(static_cast<int64_t>(at));
        if (!ReadExact(*stream, buf, static_cast<int64_t>(s))) return 0;
    }
    return Element(e, buf);
}

int64_t TIETIFFIFDReader::GetInteger(TIETagId tag, int64_t defaultValue, uint64_t i) {
    const int idx = FindTag(tag);
    // The default applies only to a missing tag; a tag that is present but cannot be read gives 0.
    if (idx < 0) return defaultValue;
    return static_cast<int64_t>(GetElement(idx, i));
}

double TIETIFFIFDReader::GetRational(TIETagId tag, uint64_t i, double defaultValue) {
    const int idx = FindTag(tag);
    if (idx < 0) return defaultValue;
    const uint64_t v = GetElement(idx, i);
    const uint16_t type = entries_[static_cast<size_t>(idx)].type;
    const uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
    switch (type) {
        case ttRATIONAL:
            // A zero denominator counts as 1, so 5/0 reads as 5.0.
            return static_cast<double>(lo) / static_cast<double>(hi == 0 ? 1 : hi);
        case ttSRATIONAL: {
            const int32_t den = static_cast<int32_t>(hi);
            return static_cast<double>(static_cast<int32_t>(lo)) / static_cast<double>(den == 0 ? 1 : den);
        }
        // FLOAT's 4 bytes arrive in the low 32 bits and are reinterpreted as a float, not
        // converted.
        case ttFLOAT: return static_cast<double>(std::bit_cast<float>(lo));
        case ttDOUBLE: return std::bit_cast<double>(v);
        case ttSBYTE:
        case ttSSHORT:
        case ttSLONG:
        // Signed integer types are sign-extended from their own size.
        case ttSLONG8: return static_cast<double>(SignExtend(v, IETIFFTypeSize(type)));
        default: return static_cast<double>(v);
    }
}

// Gives the entry's whole data: inline bytes as stored, otherwise size bytes from the offset. It
// fails only when that size exceeds the stream. An offset outside the stream or a short read still
// succeeds, with the missing bytes left 0.
bool TIETIFFIFDReader::ReadData(const Entry& e, std::vector<uint8_t>& out) {
    const uint64_t n = IETIFFDataSize(e.type, e.count);
    out.clear();
    if (FitsInline(e)) {
        out.assign(e.value, e.value + n);
        return true;
    }
    // A size larger than the stream is a broken entry.
    if (!stream || n > StreamSize()) return false;
    out.assign(static_cast<size_t>(n), 0);
    const uint64_t at = static_cast<uint64_t>(baseOffset) + e.offset;
    if (e.offset >= StreamSize() || at >= StreamSize()) return true;
    stream->SetPosition(static_cast<int64_t>(at));
    stream->Read(out.data(), static_cast<int64_t>(out.size()));
    return true;
}

std::vector<int64_t> TIETIFFIFDReader::GetIntegerArray(TIETagId tag) {
    std::vector<int64_t> values;
    const int idx = FindTag(tag);
    if (idx < 0) return values;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    std::vector<uint8_t> data;
    if (!ReadData(e, data)) return values;
    const size_t s = static_cast<size_t>(IETIFFTypeSize(e.type));
    if (s == 0) return values;
    // A trailing part shorter than one element is dropped.
    values.resize(data.size() / s);
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<int64_t>(Element(e, data.data() + k * s));
    return values;
}

std::vector<uint8_t> TIETIFFIFDReader::GetBytes(TIETagId tag) {
    std::vector<uint8_t> out;
    GetBlock(tag, out);
    return out;
}

// Treats count as a byte count whatever the type, unlike ReadData. Fails for a missing tag or a
// count not below the stream size. Data outside the stream comes back as zeros, and the call still
// succeeds.
bool TIETIFFIFDReader::GetBlock(TIETagId tag, std::vector<uint8_t>& out) {
    out.clear();
    const int idx = FindTag(tag);
    if (idx < 0) return false;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    if (e.count >= StreamSize()) return false;
    if (FitsInline(e)) {
        // Small data sits in the value field itself, not at an offset.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(e.count, static_cast<uint64_t>(inlineSize)));
        out.assign(e.value, e.value + n);
        return true;
    }
    out.assign(static_cast<size_t>(e.count), 0);
    const uint64_t at = static_cast<uint64_t>(baseOffset) + e.offset;
    if (e.offset < StreamSize() && at < StreamSize()) {
        stream->SetPosition(static_cast<int64_t>(at));
        stream->Read(out.data(), static_cast<int64_t>(out.size()));
    }
    return true;
}

// Each element becomes one char, so wider types keep only their low byte. cutAtZero ends the text
// at the first NUL, so "abc\0" gives "abc".
std::string TIETIFFIFDReader::GetString(TIETagId tag, bool cutAtZero) {
    std::string s;
    const int idx = FindTag(tag);
    if (idx < 0) return s;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    if (e.count >= StreamSize()) return s;
    std::vector<uint8_t> data;
    if (!ReadData(e, data)) return s;
    const size_t size = static_cast<size_t>(IETIFFTypeSize(e.type));
    s.assign(static_cast<size_t>(e.count), '\0');
    for (size_t k = 0; size != 0 && k < s.size(); ++k) s[k] = static_cast<char>(Element(e, data.data() + k * size));
    if (cutAtZero) {
        const size_t z = s.find('\0');
        if (z != std::string::npos) s.resize(z);
    }
    return s;
}

std::u16string TIETIFFIFDReader::GetUtf16String(TIETagId tag) {
    std::u16string s;
    std::vector<uint8_t> bytes;
    if (!GetBlock(tag, bytes) || bytes.size() < 2) return s;
    // Reads little-endian 16-bit units whatever the file's byte order, and keeps (size - 2) / 2 of
    // them: 8 bytes give 3 units, and so do 9.
    s.resize((bytes.size() - 2) / 2);
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char16_t>(IELoadLE16(&bytes[2 * k]));
    return s;
}

// Like ReadData but picks the entry by index; returns false for an index out of range.
bool TIETIFFIFDReader::GetEntryData(int entry, std::vector<uint8_t>& out) {
    out.clear();
    if (entry < 0 || entry >= EntryCount()) return false;
    return ReadData(entries_[static_cast<size_t>(entry)], out);
}
