/*
 * Holds IPTC records as a vector of items, each a record number, a dataset number and its own copy
 * of the bytes, and converts them to and from the byte blocks stored in image files. The accessors
 * check the index and return -1, null, 0 or an empty string for a bad one. Every editing method
 * sets the changed flag. LoadFromBlock rebuilds the list through Clear and AddRecord and only then
 * resets the flag, so a freshly read list reports unchanged. SaveToBlock writes the records behind
 * either a Photoshop 3.0 image-resource header or a leading record-version record.
 */
#include "imageio/TIEIPTCInfoList.h"

#include <cstring>

#include "imaging/IEByteOrder.h"

namespace {
// The unsigned comparison comes after the sign test because a negative int converted to size_t
// would wrap to a huge value and pass.
bool ValidIndex(int i, size_t count) { return i >= 0 && static_cast<size_t>(i) < count; }
}  // namespace

int32_t TIEIPTCInfoList::RecordNumber(int i) const {
    return ValidIndex(i, items_.size()) ? items_[static_cast<size_t>(i)].record : -1;
}

int32_t TIEIPTCInfoList::DataSet(int i) const {
    return ValidIndex(i, items_.size()) ? items_[static_cast<size_t>(i)].dataSet : -1;
}

const uint8_t* TIEIPTCInfoList::Data(int i) const {
    return ValidIndex(i, items_.size()) ? items_[static_cast<size_t>(i)].data.data() : nullptr;
}

int TIEIPTCInfoList::DataLength(int i) const {
    return ValidIndex(i, items_.size()) ? static_cast<int>(items_[static_cast<size_t>(i)].data.size()) : 0;
}

std::string TIEIPTCInfoList::StringItem(int i) const {
    if (!ValidIndex(i, items_.size())) return std::string();
    const auto& d = items_[static_cast<size_t>(i)].data;
    return std::string(d.begin(), d.end());
}

// This is a linear scan from the front, so when a record and dataset pair occurs more than once
// only the earliest index is returned.
int TIEIPTCInfoList::IndexOf(int32_t record, int32_t dataSet) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].record == record && items_[i].dataSet == dataSet) return static_cast<int>(i);
    return -1;
}

int TIEIPTCInfoList::AddRecord(int32_t record, int32_t dataSet, int length, const void* data) {
    Item item;
    item.record = record;
    item.dataSet = dataSet;
    // A zero or negative length leaves data empty. With null data the buffer is still sized, and
    // resize has already filled it with zeros.
    if (length > 0) {
        item.data.resize(static_cast<size_t>(length));
        if (data) std::memcpy(item.data.data(), data, static_cast<size_t>(length));
    }
    items_.push_back(std::move(item));
    changed_ = true;
    // The item went to the back, so its index is the last one.
    return Count() - 1;
}

int TIEIPTCInfoList::AddStringRecord(int32_t record, int32_t dataSet, const std::string& text) {
    return AddRecord(record, dataSet, static_cast<int>(text.size()), text.data());
}

void TIEIPTCInfoList::DeleteItem(int i) {
    if (!ValidIndex(i, items_.size())) return;
    items_.erase(items_.begin() + i);
    changed_ = true;
}

void TIEIPTCInfoList::Clear() {
    items_.clear();
    changed_ = true;
}

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* other) {
    if (!other) return;
    // Copying onto itself is skipped, but the flag is still set.
    if (other != this) items_ = other->items_;
    changed_ = true;
}

namespace {

constexpr uint8_t kIptcTag = 0x1C;
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // 13 characters, then a zero byte

// Position just past the first occurrence of needle at or after from, or -1.
long FindBytes(const uint8_t* data, long length, long from, const uint8_t* needle, long n) {
    for (long i = from; i + n <= length; ++i)
        if (std::memcmp(data + i, needle, n) == 0) return i + n;
    return -1;
}

}  // namespace

bool TIEIPTCInfoList::LoadFromBlock(const void* data, int length) {
    Clear();
    const auto* p = static_cast<const uint8_t*>(data);
    if (!p || length <= 0) {
        changed_ = false;
        return false;
    }
    const long len = length;
    long b = 0;
    if (len >= 13 && std::memcmp(p, kPhotoshopSignature, 13) == 0) {
        static const uint8_t kIptcResource[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
        const long found = FindBytes(p, len, 0, kIptcResource, 6);
        if (found >= 0) {
            b = found;
            // Step over the resource's name and size, so that a size byte
            // equal to the record tag cannot be taken for a record.
            if (b < len) {
                // The resource name is Pascal-style: one length byte plus the characters, padded
                // to an even total. An empty name takes 2 bytes, and a 3-character name gives
                // (1+3+1)&~1 = 4. The 4 bytes after the name are the resource size.
                const long nameSize = (1 + long(p[b]) + 1) & ~1L;
                // When the name and size would run past the block, b stays just after the resource
                // ID and the scan below looks for the tag from there.
                if (b + nameSize + 4 <= len) b += nameSize + 4;
            }
        }
    }
    while (b < len && p[b] != kIptcTag) ++b;
    while (b + 1 < len && p[b + 1] == kIptcTag) ++b;
    // Before this loop, b moved to the first tag byte and then to the last byte of any run of
    // adjacent tag bytes. Each record needs the tag plus at least five bytes (record, dataset and
    // a two-byte size field), so p[field] and p[field+1] exist. The loop ends at the first byte
    // that is not a tag, so anything after the records is ignored.
    while (b < len && p[b] == kIptcTag && len - b - 1 >= 5) {
        const int record = p[b + 1];
        const int dataSet = p[b + 2];
        const long field = b + 3;
        long size, start;
        // A set high bit marks the extended size form. The code then reads a 4-byte big-endian
        // size two bytes further on, whatever the low bits hold. This matches what SaveToBlock
        // writes: 0x80 0x04 and then four bytes.
        if (p[field] & 0x80) {
            if (field + 6 > len) break;
            size = static_cast<long>(IELoadBE32(p + field + 2));
            start = field + 6;
        } else {
            // In the plain form the two bytes are a big-endian size. For example, 0x00 0x0A gives
            // 10 data bytes.
            size = IELoadBE16(p + field);
            start = field + 2;
        }
        // A record that would run past the block ends the read, and the records already read stay
        // in the list.
        if (size < 0 || start + size > len) break;
        AddRecord(record, dataSet, static_cast<int>(size), p + start);
        b = start + size;
    }
    // AddRecord set the flag for each record, so the flag can only be cleared after the loop.
    changed_ = false;
    // Returns false both for bad input and for a block with no readable record.
    return Count() > 0;
}

std::vector<uint8_t> TIEIPTCInfoList::SaveToBlock(bool withPhotoshopHeader) const {
    std::vector<uint8_t> out;
    // An empty list gives an empty block, with no header either.
    if (items_.empty()) return out;
    if (withPhotoshopHeader) {
        // The header holds the signature and its zero byte (14 bytes), the resource type and ID
        // 0x0404 (6), an empty padded name (2), and then a 4-byte size at offset 22, which is
        // filled in once the records are written.
        static const uint8_t kHeader[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                                            0,   '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 0};
        out.assign(kHeader, kHeader + 26);
    } else {
        // The record version the list holds goes first, as it was; version 2
        // when it holds none.
        uint8_t version[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
        for (const Item& it : items_)
            if (it.record == 2 && it.dataSet == 0 && it.data.size() == 2) {
                version[5] = it.data[0];
                version[6] = it.data[1];
                break;
            }
        out.assign(version, version + 7);
    }
    const size_t headerSize = out.size();
    for (const Item& it : items_) {
        // The version record is skipped here. Without the header it was already written first;
        // with the header no 2:00 record is written. Empty items are dropped too, so a list
        // holding only such items still yields the header alone.
        if ((it.record == 2 && it.dataSet == 0) || it.data.empty()) continue;
        out.push_back(kIptcTag);
        out.push_back(static_cast<uint8_t>(it.record));
        out.push_back(static_cast<uint8_t>(it.dataSet));
        const uint32_t n = static_cast<uint32_t>(it.data.size());
        // Sizes up to 32767 fit the two-byte form. Larger sizes use the extended form that
        // LoadFromBlock reads back.
        if (n < 32768) {
            uint8_t be[2];
            IEStoreBE16(be, static_cast<uint16_t>(n));
            out.insert(out.end(), be, be + 2);
        } else {
            out.push_back(0x80);
            out.push_back(0x04);
            uint8_t be[4];
            IEStoreBE32(be, n);
            out.insert(out.end(), be, be + 4);
        }
        out.insert(out.end(), it.data.begin(), it.data.end());
    }
    // This count is taken before padding, so the stored size leaves out the pad byte. For example,
    // 25 record bytes after the 26-byte header give a size of 25 and a 52-byte block.
    const uint32_t recordBytes = static_cast<uint32_t>(out.size() - headerSize);
    if (out.size() % 2) out.push_back(0);
    if (withPhotoshopHeader) IEStoreBE32(out.data() + 22, recordBytes);
    return out;
}
