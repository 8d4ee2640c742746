#pragma once
// IPTC records of an image (record number, dataset number, data), kept in
// file order, with a flag telling whether the list changed since it was read.
#include <cstdint>
#include <string>
#include <vector>

class TIEIPTCInfoList {
public:
    TIEIPTCInfoList() = default;
    TIEIPTCInfoList(const TIEIPTCInfoList& other) = default;
    TIEIPTCInfoList& operator=(const TIEIPTCInfoList& other) = default;

    int Count() const { return static_cast<int>(items_.size()); }
    // Out-of-range indexes give -1 / null / 0 / empty.
    int32_t RecordNumber(int i) const;
    int32_t DataSet(int i) const;
    const uint8_t* Data(int i) const;
    int DataLength(int i) const;
    // The data as 8-bit text (no conversion).
    std::string StringItem(int i) const;
    // First index with that record and dataset, or -1.
    int IndexOf(int32_t record, int32_t dataSet) const;

    // Appends a copy (negative length counts as 0, null data as zero bytes);
    // sets Changed. Returns the new index.
    int AddRecord(int32_t record, int32_t dataSet, int length, const void* data);
    int AddStringRecord(int32_t record, int32_t dataSet, const std::string& text);
    // Removes entry i (ignored for a bad index); sets Changed.
    void DeleteItem(int i);
    // Sets Changed.
    void Clear();
    // Clear, then copies of all the other list's records; sets Changed. A
    // null source leaves the list unchanged.
    void Assign(const TIEIPTCInfoList* other);
    void Assign(const TIEIPTCInfoList& other) { Assign(&other); }

    bool Changed() const { return changed_; }
    void SetChanged(bool v) { changed_ = v; }

    // ---- blocks (a JPEG APP13 marker, a TIFF's IPTC tag) ----
    // Reads an APP13 payload (or bare IPTC records); clears Changed. True
    // when at least one record was read.
    bool LoadFromBlock(const void* data, int length);
    // The records as a block (with the Photoshop 3.0 resource header when
    // asked); empty for an empty list.
    std::vector<uint8_t> SaveToBlock(bool withPhotoshopHeader) const;

private:
    struct Item {
        int32_t record = 0;
        int32_t dataSet = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Item> items_;
    bool changed_ = false;
};
