/*
 * Builds one little-endian TIFF directory in memory while each entry's out-of-line data goes to
 * the stream at once, so WriteIFD writes the directory after its data, sorting the entries and
 * laying them out in classic or BigTIFF form. The typed Add methods pack their values into
 * little-endian bytes for AddData. AddData keeps up to InlineSize bytes in the entry's value word,
 * or writes them through WriteData and keeps their position instead. Short writes and offsets too
 * wide for the layout set the shared abort flag and never stop the writer.
 */
#include "codecs/tiff/TIETIFFIFDWriter.h"

#include <cstring>
#include <algorithm>
#include <cmath>

#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

constexpr int64_t kMaxTerm = 0x7FFFFFFF;  // numerator and denominator stay within 31 bits
constexpr double kTolerance = 5e-9;

void Flag(bool* aborting) {
    if (aborting) *aborting = true;
}

}  // namespace

TIERational IERealToRational(double x) {
    if (std::isnan(x)) return {};
    const int32_t sign = x < 0 ? -1 : 1;
    const double e = std::fabs(x);
    if (e >= static_cast<double>(kMaxTerm)) return {static_cast<int32_t>(sign * kMaxTerm), 1};
    if (e == std::trunc(e)) return {static_cast<int32_t>(sign * static_cast<int64_t>(e)), 1};
    // Only values below 1e-19 get this; one such as 1e-12 starts as p = 0, q = 1, already lies
    // within the tolerance and returns 0/1.
    if (e < 1e-19) return {sign, 999999999};
    // Convergents q grow as a[k] q[k-1] + q[k-2]; each p is e q rounded.
    double rest = e;
    double term = std::floor(rest);
    double fraction = rest - term;
    int64_t qPrev = 0, q = 1;
    int64_t p = static_cast<int64_t>(e + 0.5);
    // For 0.75: p = 1, q = 1 misses by 0.25; the quotient 1 keeps q = 1; the quotient 3 gives q =
    // 3*1 + 1 = 4 and p = round(3.0) = 3, exact, so 3/4 comes back. A zero fraction also ends the
    // loop.
    while (std::fabs(e - static_cast<double>(p) / static_cast<double>(q)) >= kTolerance && fraction > 0) {
        rest = 1 / fraction;
        term = std::floor(rest);
        fraction = rest - term;
        // A huge quotient means almost nothing is left to expand; stopping here also keeps the
        // cast below in range.
        if (term > static_cast<double>(kMaxTerm)) break;
        const int64_t qNext = static_cast<int64_t>(term) * q + qPrev;
        // Once a denominator or numerator would pass 31 bits, the last convergent that fit is the
        // answer.
        if (qNext > kMaxTerm) break;
        const int64_t pNext = static_cast<int64_t>(e * static_cast<double>(qNext) + 0.5);
        if (pNext > kMaxTerm) break;
        qPrev = q;
        q = qNext;
        p = pNext;
    }
    return {static_cast<int32_t>(sign * p), static_cast<uint32_t>(q)};
}

// WriteData and WriteIFD pad through this first, so the positions they return may lie one byte
// past where the stream stood.
void AlignEven(TStream& stream, bool* aborting) {
    if (stream.Position() % 2 == 0) return;
    const uint8_t zero = 0;
    if (stream.Write(&zero, 1) != 1) Flag(aborting);
}

// Only AddShort, AddUndefined and AddRational consult a filter; a tag passes with no filter or
// when its number is in the list.
bool TIETIFFIFDWriter::Allowed(TIETagId tag, const TIETagFilter* filter) {
    return !filter || std::find(filter->begin(), filter->end(), tag.number) != filter->end();
}

void TIETIFFIFDWriter::Put(TStream& stream, const void* data, size_t size) {
    if (size == 0) return;
    if (stream.Write(data, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) Flag(aborting_);
}

uint64_t TIETIFFIFDWriter::WriteData(TStream& stream, const void* data, size_t size) {
    AlignEven(stream, aborting_);
    const int64_t at = stream.Position();
    // A classic file cannot point beyond 4 GB.
    if (at < 0 || (!bigTiff_ && at > 0xFFFFFFFFll)) Flag(aborting_);
    // The bytes are written and the position returned even after the flag is set; StoreEntry later
    // keeps only its low 32 bits.
    Put(stream, data, size);
    return static_cast<uint64_t>(at);
}

void TIETIFFIFDWriter::AddData(TStream& stream, TIETagId tag, uint16_t type, uint64_t count,
                               std::span<const uint8_t> data) {
    // The inline choice rests on data.size() alone; count is stored as given. Short data is
    // zero-padded and loaded little-endian, so 'ab' gives value 0x6261 and the store writes the
    // bytes back in order.
    if (data.size() <= InlineSize()) {
        uint8_t field[8] = {};
        std::copy(data.begin(), data.end(), field);
        return AddEntry(tag, type, IELoadLE64(field), count);
    }
    AddEntry(tag, type, WriteData(stream, data.data(), data.size()), count);
}

void TIETIFFIFDWriter::AddEntry(TIETagId tag, uint16_t type, uint64_t value, uint64_t count) {
    entries_.push_back({tag.number, type, count, value});
}

void TIETIFFIFDWriter::AddLong(TIETagId tag, uint32_t value) { AddEntry(tag, ttLONG, value, 1); }

void TIETIFFIFDWriter::AddShort(TIETagId tag, uint16_t value, const TIETagFilter* filter) {
    if (Allowed(tag, filter)) AddEntry(tag, ttSHORT, value, 1);
}

void TIETIFFIFDWriter::AddUndefined(TIETagId tag, uint8_t value, const TIETagFilter* filter) {
    if (Allowed(tag, filter)) AddEntry(tag, ttUNDEFINED, value, 1);
}

void TIETIFFIFDWriter::AddByte(TIETagId tag, uint8_t value) { AddEntry(tag, ttBYTE, value, 1); }

void TIETIFFIFDWriter::AddShortString(TIETagId tag, std::string_view text, uint16_t type) {
    // The count never claims more characters than the value field holds.
    const size_t n = std::min<size_t>(text.size(), 4);
    uint8_t field[4] = {};
    if (n > 0) std::memcpy(field, text.data(), n);
    // For 'abcdef' the field holds 'abcd' with count 4 and no terminator; an empty text gives
    // count 0.
    AddEntry(tag, type, IELoadLE32(field), static_cast<uint32_t>(n));
}

void TIETIFFIFDWriter::AddString(TStream& stream, TIETagId tag, std::string_view text) {
    if (text.empty()) return;
    // A classic text of up to four characters goes inline with count = length and no terminator;
    // in BigTIFF up to seven characters plus the zero fit inline through AddData.
    if (!bigTiff_ && text.size() <= 4) return AddShortString(tag, text);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    AddData(stream, tag, ttASCII, bytes.size(), bytes);
}

void TIETIFFIFDWriter::AddUtf16String(TStream& stream, TIETagId tag, std::u16string_view text) {
    if (text.empty()) return;
    // Zero-filled, so the last two bytes stay as the terminator; the count is in bytes, and one
    // character's 4 bytes still fit a classic field.
    std::vector<uint8_t> bytes(2 * text.size() + 2, 0);
    for (size_t k = 0; k < text.size(); ++k) IEStoreLE16(&bytes[2 * k], static_cast<uint16_t>(text[k]));
    AddData(stream, tag, ttBYTE, bytes.size(), bytes);
}

void TIETIFFIFDWriter::AddRational(TStream& stream, TIETagId tag, double value, const TIETagFilter* filter,
                                   uint16_t type) {
    if (Allowed(tag, filter)) AddRationalArray(stream, tag, std::span<const double>(&value, 1), type);
}

void TIETIFFIFDWriter::AddRationalArray(TStream& stream, TIETagId tag, std::span<const double> values,
                                        uint16_t type) {
    if (values.empty()) return;
    std::vector<uint8_t> bytes(8 * values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        const TIERational r = IERealToRational(values[k]);
        if (r.numerator < 0) type = ttSRATIONAL;
        IEStoreLE32(&bytes[8 * k], static_cast<uint32_t>(r.numerator));
        IEStoreLE32(&bytes[8 * k + 4], r.denominator);
    }
    // One negative value makes the whole array SRATIONAL, its numerator stored as a
    // two's-complement word. Each value takes 8 bytes, so only a single value in a BigTIFF entry
    // goes inline.
    AddData(stream, tag, type, values.size(), bytes);
}

void TIETIFFIFDWriter::AddByteArray(TStream& stream, TIETagId tag, std::span<const uint8_t> bytes, uint16_t type) {
    if (!bytes.empty()) AddData(stream, tag, type, bytes.size(), bytes);
}

void TIETIFFIFDWriter::AddLongArray(TStream& stream, TIETagId tag, std::span<const uint32_t> values) {
    if (values.empty()) return;
    std::vector<uint8_t> bytes(4 * values.size());
    for (size_t k = 0; k < values.size(); ++k) IEStoreLE32(&bytes[4 * k], values[k]);
    AddData(stream, tag, ttLONG, values.size(), bytes);
}

void TIETIFFIFDWriter::AddShortArray(TStream& stream, TIETagId tag, std::span<const uint16_t> values) {
    if (values.empty()) return;
    std::vector<uint8_t> bytes(2 * values.size());
    for (size_t k = 0; k < values.size(); ++k) IEStoreLE16(&bytes[2 * k], values[k]);
    AddData(stream, tag, ttSHORT, values.size(), bytes);
}

void TIETIFFIFDWriter::AddOffsetArray(TStream& stream, TIETagId tag, std::span<const uint64_t> values) {
    if (values.empty()) return;
    // One value above 32 bits turns the whole array to LONG8; otherwise every value narrows to
    // LONG.
    const bool wide = std::any_of(values.begin(), values.end(), [](uint64_t v) { return v > 0xFFFFFFFFull; });
    if (!wide) {
        std::vector<uint32_t> narrow(values.begin(), values.end());
        return AddLongArray(stream, tag, narrow);
    }
    if (!bigTiff_) Flag(aborting_);
    std::vector<uint8_t> bytes(8 * values.size());
    for (size_t k = 0; k < values.size(); ++k) IEStoreLE64(&bytes[8 * k], values[k]);
    AddData(stream, tag, ttLONG8, values.size(), bytes);
}

void TIETIFFIFDWriter::AddOffset(TIETagId tag, uint64_t value) {
    // A LONG8 value in a classic directory would be cut to 32 bits by StoreEntry, hence the flag.
    if (value <= 0xFFFFFFFFull) return AddEntry(tag, ttLONG, value, 1);
    if (!bigTiff_) Flag(aborting_);
    AddEntry(tag, ttLONG8, value, 1);
}

void TIETIFFIFDWriter::AddIFDPointer(TIETagId tag, uint64_t position) {
    if (bigTiff_) return AddEntry(tag, ttIFD8, position, 1);
    if (position > 0xFFFFFFFFull) Flag(aborting_);
    AddEntry(tag, ttLONG, position, 1);
}

void TIETIFFIFDWriter::AddRaw(TStream& stream, TIETagId tag, uint16_t type, uint64_t count,
                              std::span<const uint8_t> data) {
    AddData(stream, tag, type, count, data);
}

bool TIETIFFIFDWriter::HasTag(TIETagId tag) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.tag == tag.number; });
}

void TIETIFFIFDWriter::SortEntries() {
    // Sorting reorders entries_ in place, so an index taken from EntryAt before WriteIFD may name
    // another entry afterwards.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
}

void TIETIFFIFDWriter::StoreEntry(uint8_t* p, const Entry& e) {
    IEStoreLE16(p, e.tag);
    IEStoreLE16(p + 2, e.type);
    IEStoreLE32(p + 4, static_cast<uint32_t>(e.count));
    // Count and value are cut to their low 32 bits here, whatever they hold.
    IEStoreLE32(p + 8, static_cast<uint32_t>(e.value));
}

void TIETIFFIFDWriter::StoreBigEntry(uint8_t* p, const Entry& e) {
    IEStoreLE16(p, e.tag);
    IEStoreLE16(p + 2, e.type);
    IEStoreLE64(p + 4, e.count);
    IEStoreLE64(p + 12, e.value);
}

int64_t TIETIFFIFDWriter::DirectorySize() const {
    const int64_t n = static_cast<int64_t>(entries_.size());
    // Ten entries take 2 + 120 + 4 = 126 bytes in a classic directory and 8 + 200 + 8 = 216 in a
    // BigTIFF one.
    return bigTiff_ ? 8 + 20 * n + 8 : 2 + 12 * n + 4;
}

int64_t TIETIFFIFDWriter::WriteIFD(TStream& stream, uint64_t nextOffset) {
    AlignEven(stream, aborting_);
    const int64_t at = stream.Position();
    SortEntries();
    std::vector<uint8_t> bytes(static_cast<size_t>(DirectorySize()));
    if (bigTiff_) {
        IEStoreLE64(bytes.data(), entries_.size());
        for (size_t k = 0; k < entries_.size(); ++k) StoreBigEntry(&bytes[8 + 20 * k], entries_[k]);
        IEStoreLE64(&bytes[bytes.size() - 8], nextOffset);
    } else {
        // A count over 65535 would wrap its 16 bits and a wide next offset is cut; both are
        // flagged, and the bytes are written regardless.
        if (entries_.size() > 0xFFFF || nextOffset > 0xFFFFFFFFull) Flag(aborting_);
        IEStoreLE16(bytes.data(), static_cast<uint16_t>(entries_.size()));
        for (size_t k = 0; k < entries_.size(); ++k) StoreEntry(&bytes[2 + 12 * k], entries_[k]);
        IEStoreLE32(&bytes[bytes.size() - 4], static_cast<uint32_t>(nextOffset));
    }
    Put(stream, bytes.data(), bytes.size());
    return at;
}
