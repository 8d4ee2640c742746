#include "codecs/tiff/TIETIFFIFDReader.h"

#include <algorithm>
#include <unordered_set>

#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

// A broken file can chain its directories forever; no real file has more.
constexpr int kMaxIFDs = 65536;

bool ReadExact(TStream& s, void* buf, int64_t n) { return s.Read(buf, n) == n; }

// Rationals are swapped as two 32-bit halves, numerator in the low half;
// every other type as one value of its size.
bool IsRational(uint16_t type) { return type == ttRATIONAL || type == ttSRATIONAL; }

}  // namespace

int IETIFFTypeSize(uint16_t type) {
    static const int sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    return type <= 18 ? sizes[type] : 0;
}

bool ReadTIFFHeader(TStream& stream, const TIETIFFHeader* preparsed, TIETIFFHeaderInfo& out) {
    constexpr uint16_t kLittle = IENum(TTIFFByteOrder::littleEndian);
    out = TIETIFFHeaderInfo{};
    uint16_t mark = 0;
    const int64_t base = stream.Position();
    if (preparsed) {
        mark = preparsed->byteOrder;
        out.littleEndian = mark == kLittle;
        // The caller's value holds the file's bytes as a little-endian word.
        uint8_t raw[4];
        IEStoreLE32(raw, preparsed->firstIFD);
        out.firstIFD = IELoad32(raw, out.littleEndian);
    } else {
        uint8_t h[16];
        if (!ReadExact(stream, h, 4)) return false;
        mark = IELoadLE16(h);
        out.littleEndian = mark == kLittle;
        const uint16_t version = IELoad16(h + 2, out.littleEndian);
        if (version == IENum(TTIFFVersion::bigTiff)) {
            // Offset size 8, then a reserved 0.
            if (!ReadExact(stream, h + 4, 12)) return false;
            if (IELoad16(h + 4, out.littleEndian) != 8 || IELoad16(h + 6, out.littleEndian) != 0) return false;
            out.bigTiff = true;
            out.inlineSize = 8;
            out.firstIFD = IELoad64(h + 8, out.littleEndian);
        } else {
            // Any other version is read as classic TIFF.
            if (!ReadExact(stream, h + 4, 4)) return false;
            out.firstIFD = IELoad32(h + 4, out.littleEndian);
        }
        if (out.firstIFD == 0) return false;
    }
    if (out.firstIFD >= static_cast<uint64_t>(std::max<int64_t>(stream.Size() - base, 0))) return false;
    return mark == kLittle || mark == IENum(TTIFFByteOrder::bigEndian);
}

void TIETIFFIFDReader::SetHeader(const TIETIFFHeaderInfo& h) {
    littleEndian = h.littleEndian;
    bigTiff = h.bigTiff;
    inlineSize = h.inlineSize;
}

uint64_t TIETIFFIFDReader::StreamSize() {
    int64_t s = stream ? stream->Size() : 0;
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

bool TIETIFFIFDReader::ReadIFD(int index, uint64_t firstOffset, int& ifdCount) {
    entries_.clear();
    ifdCount = 0;
    if (!stream) return false;
    const uint64_t size = StreamSize();
    const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(baseOffset, 0));
    const int entrySize = bigTiff ? 20 : 12;
    const int countSize = bigTiff ? 8 : 2;
    const int nextSize = bigTiff ? 8 : 4;
    bool stored = false;
    std::unordered_set<uint64_t> visited;
    uint64_t offset = firstOffset;
    while (offset != 0 && ifdCount < kMaxIFDs) {
        if (!visited.insert(offset).second) break;  // a loop in the chain
        uint64_t at = base + offset;
        if (at >= size) break;
        stream->SetPosition(static_cast<int64_t>(at));
        uint8_t cbuf[8];
        if (!ReadExact(*stream, cbuf, countSize)) break;
        uint64_t count = IELoad(cbuf, countSize, littleEndian);
        if (bigTiff) count &= 0xFFFFFFFFu;
        if (count == 0) break;
        uint64_t entriesAt = at + static_cast<uint64_t>(countSize);
        if (ifdCount == index) {
            // Entries beyond the end of the stream read as zeros; never
            // allocate more than the stream could hold.
            uint64_t fit = (size - std::min(size, entriesAt)) / static_cast<uint64_t>(entrySize) + 1;
            uint64_t n = std::min(count, fit);
            std::vector<uint8_t> raw(static_cast<size_t>(n) * static_cast<size_t>(entrySize), 0);
            stream->Read(raw.data(), static_cast<int64_t>(raw.size()));
            entries_.resize(static_cast<size_t>(n));
            for (size_t k = 0; k < entries_.size(); ++k) {
                const uint8_t* p = raw.data() + k * static_cast<size_t>(entrySize);
                Entry& e = entries_[k];
                e.tag = IELoad16(p, littleEndian);
                e.type = IELoad16(p + 2, littleEndian);
                if (bigTiff) {
                    e.count = IELoad64(p + 4, littleEndian);
                    std::copy(p + 12, p + 20, e.value);
                } else {
                    e.count = IELoad32(p + 4, littleEndian);
                    std::copy(p + 8, p + 12, e.value);
                }
                e.offset = IELoad(e.value, inlineSize, littleEndian);
            }
            stored = !entries_.empty();
        }
        uint64_t after = entriesAt + count * static_cast<uint64_t>(entrySize);
        if (after >= size) break;  // this directory is cut off: not counted
        stream->SetPosition(static_cast<int64_t>(after));
        uint8_t nbuf[8];
        if (!ReadExact(*stream, nbuf, nextSize)) break;
        uint64_t next = IELoad(nbuf, nextSize, littleEndian);
        if (next == offset || next < 8 || base + next >= size) next = 0;
        ++ifdCount;
        offset = next;
    }
    return stored;
}

void TIETIFFIFDReader::AssignFrom(const TIETIFFIFDReader& other) {
    littleEndian = other.littleEndian;
    stream = other.stream;
    baseOffset = other.baseOffset;
    bigTiff = other.bigTiff;
    inlineSize = other.inlineSize;
    entries_ = other.entries_;
}

int TIETIFFIFDReader::FindTag(uint16_t tag) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].tag == tag) return static_cast<int>(i);
    return -1;
}

uint64_t TIETIFFIFDReader::DataSize(int entry) const {
    const Entry& e = entries_[static_cast<size_t>(entry)];
    uint64_t s = static_cast<uint64_t>(IETIFFTypeSize(e.type));
    if (s != 0 && e.count > UINT64_MAX / s) return UINT64_MAX;
    return e.count * s;
}

bool TIETIFFIFDReader::FitsInline(const Entry& e) const {
    uint64_t s = static_cast<uint64_t>(IETIFFTypeSize(e.type));
    return s == 0 || e.count <= static_cast<uint64_t>(inlineSize) / s;
}

uint64_t TIETIFFIFDReader::GetElement(int entry, uint64_t i) {
    if (entry < 0 || entry >= EntryCount()) return 0;
    const Entry& e = entries_[static_cast<size_t>(entry)];
    if (i >= e.count) return 0;
    const int s = IETIFFTypeSize(e.type);
    if (s == 0) return 0;
    uint8_t buf[8] = {};
    if (FitsInline(e)) {
        std::copy(e.value + i * s, e.value + i * s + s, buf);
    } else {
        if (!stream) return 0;
        stream->SetPosition(static_cast<int64_t>(static_cast<uint64_t>(baseOffset) + e.offset + i * s));
        if (!ReadExact(*stream, buf, s)) return 0;
    }
    if (IsRational(e.type)) return IELoad32(buf, littleEndian) | (uint64_t{IELoad32(buf + 4, littleEndian)} << 32);
    return IELoad(buf, s, littleEndian);
}

int64_t TIETIFFIFDReader::GetInteger(uint16_t tag, int64_t defaultValue, uint64_t i) {
    int idx = FindTag(tag);
    if (idx < 0) return defaultValue;
    return static_cast<int64_t>(GetElement(idx, i));
}

double TIETIFFIFDReader::GetRational(uint16_t tag, uint64_t i, double defaultValue) {
    int idx = FindTag(tag);
    if (idx < 0) return defaultValue;
    uint64_t v = GetElement(idx, i);
    int32_t num = static_cast<int32_t>(static_cast<uint32_t>(v));
    int32_t den = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
    if (den == 0) den = 1;
    return static_cast<double>(num) / static_cast<double>(den);
}

std::vector<int64_t> TIETIFFIFDReader::GetIntegerArray(uint16_t tag) {
    std::vector<int64_t> out;
    int idx = FindTag(tag);
    if (idx < 0) return out;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    // A count larger than the file could hold is a broken entry.
    if (!FitsInline(e) && DataSize(idx) > StreamSize()) return out;
    out.resize(static_cast<size_t>(e.count));
    for (uint64_t k = 0; k < e.count; ++k) out[static_cast<size_t>(k)] = static_cast<int64_t>(GetElement(idx, k));
    return out;
}

std::vector<uint8_t> TIETIFFIFDReader::GetBytes(uint16_t tag) {
    std::vector<uint8_t> out;
    GetBlock(tag, out);
    return out;
}

bool TIETIFFIFDReader::GetBlock(uint16_t tag, std::vector<uint8_t>& out) {
    out.clear();
    int idx = FindTag(tag);
    if (idx < 0) return false;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    if (e.count >= StreamSize()) return false;
    if (FitsInline(e)) {
        // Small data sits in the value field itself, not at an offset.
        size_t n = static_cast<size_t>(std::min<uint64_t>(e.count, static_cast<uint64_t>(inlineSize)));
        out.assign(e.value, e.value + n);
        return true;
    }
    out.resize(static_cast<size_t>(e.count));
    stream->SetPosition(static_cast<int64_t>(static_cast<uint64_t>(baseOffset) + e.offset));
    int64_t got = stream->Read(out.data(), static_cast<int64_t>(out.size()));
    if (got < static_cast<int64_t>(out.size())) std::fill(out.begin() + std::max<int64_t>(got, 0), out.end(), 0);
    return true;
}

std::string TIETIFFIFDReader::GetString(uint16_t tag, bool cutAtZero) {
    std::string s;
    int idx = FindTag(tag);
    if (idx < 0) return s;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    if (e.count >= StreamSize()) return s;
    if (IETIFFTypeSize(e.type) == 1 && !FitsInline(e)) {
        std::vector<uint8_t> bytes;
        GetBlock(tag, bytes);
        s.assign(bytes.begin(), bytes.end());
    } else {
        s.resize(static_cast<size_t>(e.count));
        for (uint64_t k = 0; k < e.count; ++k) s[static_cast<size_t>(k)] = static_cast<char>(GetElement(idx, k));
    }
    if (cutAtZero) {
        size_t z = s.find('\0');
        if (z != std::string::npos) s.resize(z);
    }
    return s;
}

std::u16string TIETIFFIFDReader::GetUtf16String(uint16_t tag) {
    std::u16string s;
    int idx = FindTag(tag);
    if (idx < 0) return s;
    const Entry& e = entries_[static_cast<size_t>(idx)];
    if (e.count >= StreamSize() || e.count < 2) return s;
    std::vector<uint8_t> bytes;
    GetBlock(tag, bytes);
    size_t n = static_cast<size_t>((e.count - 2) / 2);
    s.resize(n);
    for (size_t k = 0; k < n && 2 * k + 1 < bytes.size(); ++k)
        s[k] = static_cast<char16_t>(IELoadLE16(&bytes[2 * k]));  // little-endian whatever the file's order
    return s;
}
