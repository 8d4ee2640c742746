/*
 * Cuts a JPEG file's trailer down to what a rewritten file can carry. ReadJpegTrailer copies every
 * byte after the end marker. FindMultiPictureIndex walks the marker segments from the datastream's
 * start to its first MPF APP2 payload. MultiPictureRanges turns that payload's MP entries into
 * picture ranges. Each range lying behind trailerStart is cut from the copy, and TTiffBytes does
 * the byte-order-aware reads of the index.
 */
#include "codecs/jpeg/JpegTrailer.h"

#include <algorithm>
#include <cstring>

#include "imaging/IEByteOrder.h"

namespace {

constexpr char kMpfSignature[4] = {'M', 'P', 'F', '\0'};
constexpr uint16_t kMpEntryTag = 0xB002;
constexpr uint16_t kUndefinedType = 7;
constexpr size_t kMpEntrySize = 16;

// Bounds-checked reads from a TIFF structure of either byte order.
class TTiffBytes {
public:
    TTiffBytes(const uint8_t* p, size_t n, bool little) : p_(p), n_(n), little_(little) {}
    // Written as count <= n - at so a huge offset cannot wrap around and pass. U16 and U32 check
    // nothing, so every read below follows a Has or length test that covers it.
    bool Has(size_t at, size_t count) const { return at <= n_ && count <= n_ - at; }
    uint32_t U16(size_t at) const { return IELoad16(p_ + at, little_); }
    uint32_t U32(size_t at) const { return IELoad32(p_ + at, little_); }

private:
    const uint8_t* p_;
    size_t n_;
    bool little_;
};

// Read may return fewer bytes than asked, so this loops; a zero or negative return gives false.
bool ReadExact(TStream& s, void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = s.Read(out, count);
        if (n <= 0) return false;
        out += n;
        count -= n;
    }
    return true;
}

// The first multi-picture index among the segments ahead of the image
// data: its payload and the stream position of its TIFF header, which the
// index's offsets count from.
bool FindMultiPictureIndex(TStream& s, int64_t jpegStart, std::vector<uint8_t>& payload, int64_t& tiffHeader) {
    // pos always names the next marker's 0xFF, and is re-set each pass because a segment's payload
    // may not have been read through.
    int64_t pos = jpegStart + 2;  // past the start-of-image marker
    for (;;) {
        s.SetPosition(pos);
        uint8_t code = 0;
        if (!ReadExact(s, &code, 1) || code != 0xFF) return false;
        ++pos;
        do {  // fill bytes may precede the code
            if (!ReadExact(s, &code, 1)) return false;
            ++pos;
        } while (code == 0xFF);
        if (code == 0xDA || code == 0xD9) return false;              // the image data begins
        // TEM and restart markers are bare, so the walk goes on from pos, already past the code.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length field
        uint8_t be[2];
        if (!ReadExact(s, be, 2)) return false;
        const int length = IELoadBE16(be);
        // The length counts its own two bytes, so below 2 the walk could not advance.
        if (length < 2) return false;
        // Ten at least: the length field, four signature bytes and an eight-byte TIFF header.
        if (code == 0xE2 && length >= 2 + 8) {
            payload.resize(static_cast<size_t>(length - 2));
            if (!ReadExact(s, payload.data(), length - 2)) return false;
            if (std::memcmp(payload.data(), kMpfSignature, 4) == 0) {
                // pos still stands at the length field: 2 bytes pass it and 4 the signature, so a
                // length field at 100 gives a TIFF header at 106.
                tiffHeader = pos + 2 + 4;
                return true;
            }
        }
        pos += length;
    }
}

}  // namespace

std::vector<TByteRange> MultiPictureRanges(const uint8_t* payload, size_t length) {
    std::vector<TByteRange> out;
    // Twelve bytes cover the signature and the TIFF header, whose order mark, 42 and directory
    // offset are then read unchecked.
    if (!payload || length < 4 + 8 || std::memcmp(payload, kMpfSignature, 4) != 0) return out;
    const uint8_t* t = payload + 4;
    const size_t n = length - 4;
    if (!(t[0] == t[1] && (t[0] == 'I' || t[0] == 'M'))) return out;
    const TTiffBytes tiff(t, n, t[0] == 'I');
    if (tiff.U16(2) != 42) return out;
    const size_t ifd = tiff.U32(4);
    if (!tiff.Has(ifd, 2)) return out;
    const size_t count = tiff.U16(ifd);
    for (size_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12 * k;
        if (!tiff.Has(e, 12)) break;
        if (tiff.U16(e) != kMpEntryTag) continue;
        const size_t bytes = tiff.U32(e + 4);
        // Values up to four bytes sit in the entry itself, longer ones at an offset from the TIFF
        // header.
        const size_t at = bytes <= 4 ? e + 8 : tiff.U32(e + 8);
        // Only the first MP entry tag counts; a wrong type or overlong value ends with the list
        // still empty.
        if (tiff.U16(e + 2) != kUndefinedType || !tiff.Has(at, bytes)) return out;
        // MP entries are 16 bytes, size at +4 and offset at +8; a 32-byte value gives j = 0 and
        // 16.
        for (size_t j = 0; j + kMpEntrySize <= bytes; j += kMpEntrySize) {
            const uint32_t size = tiff.U32(at + j + 4), offset = tiff.U32(at + j + 8);
            if (offset != 0) out.push_back({offset, size});
        }
        break;
    }
    return out;
}

std::vector<uint8_t> ReadJpegTrailer(TStream& source, int64_t jpegStart, int64_t trailerStart) {
    const int64_t end = source.Size();
    if (trailerStart < 0 || trailerStart >= end) return {};
    std::vector<uint8_t> raw(static_cast<size_t>(end - trailerStart));
    source.SetPosition(trailerStart);
    source.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));

    std::vector<uint8_t> index;
    int64_t tiffHeader = 0;
    std::vector<TByteRange> drop;
    if (FindMultiPictureIndex(source, jpegStart, index, tiffHeader)) {
        const int64_t size = static_cast<int64_t>(raw.size());
        for (const TByteRange& r : MultiPictureRanges(index.data(), index.size())) {
            // Offsets count from the TIFF header, so they are moved into raw: header 106, offset
            // 5000, trailer at 4000 gives 1106.
            const int64_t from = tiffHeader + r.start - trailerStart;
            if (from < 0 || from >= size || r.length <= 0) continue;  // not behind the end marker
            drop.push_back({from, std::min(r.length, size - from)});
        }
    }
    // The index search moved the stream, so it is put back at the end, where the read of raw left
    // it.
    source.SetPosition(end);
    if (drop.empty()) return raw;

    std::sort(drop.begin(), drop.end(), [](const TByteRange& a, const TByteRange& b) { return a.start < b.start; });
    std::vector<uint8_t> kept;
    kept.reserve(raw.size());
    int64_t from = 0;
    for (const TByteRange& r : drop) {
        if (r.start > from) kept.insert(kept.end(), raw.begin() + from, raw.begin() + r.start);
        // max stops overlaps copying twice: dropping {10,20} and {25,10} from 100 bytes keeps 0–10
        // and 35–100, 75 bytes.
        from = std::max(from, r.start + r.length);
    }
    kept.insert(kept.end(), raw.begin() + from, raw.end());
    return kept;
}
