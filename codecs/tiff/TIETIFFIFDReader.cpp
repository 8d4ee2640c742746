#include "codecs/tiff/TIETIFFIFDReader.h"

#include <algorithm>
#include <unordered_set>

#include "platform/fs/TStream.h"

namespace {

// A broken file can chain its directories forever; no real file has more.
constexpr int kMaxIFDs = 65536;

bool ReadExact(TStream& s, void* buf, int64_t n) { return s.Read(buf, n) == n; }

uint64_t Assemble(const uint8_t* p, int n, bool littleEndian) {
    uint64_t v = 0;
    if (littleEndian) {
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    } else {
        for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    }
    return v;
}

// Width in bytes of the units an element is swapped in (1 = never swapped).
int SwapUnit(uint16_t type) {
    switch (type) {
        case ttSHORT:
        case ttSSHORT: return 2;
        case ttLONG:
        case ttSLONG:
        case ttFLOAT:
        case ttIFD:
        case ttRATIONAL:
        case ttSRATIONAL: return 4;
        case ttDOUBLE:
        case ttLONG8:
        case ttSLONG8:
        case ttIFD8: return 8;
        default: return 1;
    }
}

}  // namespace

int IETIFFTypeSize(uint16_t type) {
    static const int sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    return type <= 18 ? sizes[type] : 0;
}

bool ReadTIFFHeader(TStream& stream, const TIETIFFHeader* preparsed, TIETIFFHeaderInfo& out) {
    out = TIETIFFHeaderInfo{};
    uint16_t mark = 0;
    const int64_t base = stream.Position();
    if (preparsed) {
        mark = preparsed->byteOrder;
        out.littleEndian = mark == 0x4949;
        uint8_t raw[4];
        raw[0] = static_cast<uint8_t>(preparsed->firstIFD);
        raw[1] = static_cast<uint8_t>(preparsed->firstIFD >> 8);
        raw[2] = static_cast<uint8_t>(preparsed->firstIFD >> 16);
        raw[3] = static_cast<uint8_t>(preparsed->firstIFD >> 24);
        // The caller's value holds the file's bytes as a little-endian word.
        out.firstIFD = Assemble(raw, 4, out.littleEndian);
    } else {
        uint8_t h[16];
        if (!ReadExact(stream, h, 4)) return false;
        mark = static_cast<uint16_t>(h[0] | (h[1] << 8));
        out.littleEndian = mark == 0x4949;
        uint16_t version = static_cast<uint16_t>(Assemble(h + 2, 2, out.littleEndian));
        if (version == 43) {
            if (!ReadExact(stream, h + 4, 12)) return false;
            if (Assemble(h + 4, 2, out.littleEndian) != 8 || Assemble(h + 6, 2, out.littleEndian) != 0) return false;
            out.bigTiff = true;
            out.inlineSize = 8;
            out.firstIFD = Assemble(h + 8, 8, out.littleEndian);
        } else {
            if (!ReadExact(stream, h + 4, 4)) return false;
            out.firstIFD = Assemble(h + 4, 4, out.littleEndian);
        }
        if (out.firstIFD == 0) return false;
    }
    if (out.firstIFD >= static_cast<uint64_t>(std::max<int64_t>(stream.Size() - base, 0))) return false;
    return mark == 0x4949 || mark == 0x4D4D;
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
        uint64_t count = Assemble(cbuf, countSize, littleEndian);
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
                e.tag = static_cast<uint16_t>(Assemble(p, 2, littleEndian));
                e.type = static_cast<uint16_t>(Assemble(p + 2, 2, littleEndian));
                if (bigTiff) {
                    e.count = Assemble(p + 4, 8, littleEndian);
                    std::copy(p + 12, p + 20, e.value);
                } else {
                    e.count = Assemble(p + 4, 4, littleEndian);
                    std::copy(p + 8, p + 12, e.value);
                }
                e.offset = Assemble(e.value, inlineSize, littleEndian);
            }
            stored = !entries_.empty();
        }
        uint64_t after = entriesAt + count * static_cast<uint64_t>(entrySize);
        if (after >= size) break;  // this directory is cut off: not counted
        stream->SetPosition(static_cast<int64_t>(after));
        uint8_t nbuf[8];
        if (!ReadExact(*stream, nbuf, nextSize)) break;
        uint64_t next = Assemble(nbuf, nextSize, littleEndian);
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
    if (!littleEndian) {
        int unit = SwapUnit(e.type);
        for (int u = 0; u + unit <= s; u += unit) std::reverse(buf + u, buf + u + unit);
    }
    return Assemble(buf, s, true);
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
        s[k] = static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    return s;
}
