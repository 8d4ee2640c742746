#pragma once
// The ordered list of JPEG APPn and COM markers that travels with an image:
// read from a file, refreshed by the metadata builders and written back.
#include <cstdint>
#include <vector>

class TIEMarkerList {
public:
    TIEMarkerList() = default;
    TIEMarkerList(const TIEMarkerList& other) = default;
    TIEMarkerList& operator=(const TIEMarkerList& other) = default;

    int Count() const { return static_cast<int>(markers_.size()); }
    // Marker code of entry i: 0xE0..0xEF for APP0..APP15, 0xFE for COM.
    // Out-of-range indexes give 0 / null / 0 rather than touching memory.
    uint8_t MarkerType(int i) const;
    // Payload of entry i (the bytes after the 2-byte length field).
    const uint8_t* MarkerData(int i) const;
    uint8_t* MarkerData(int i);
    int MarkerLength(int i) const;
    // First index holding that code, or -1.
    int IndexOfMarker(uint8_t code) const;

    // Appends a copy of the payload; the length is taken modulo 65,536
    // (a negative length counts as 0, null data as zero bytes). Returns the
    // new entry's index.
    int AddMarker(uint8_t code, const void* data, int length);
    // Replaces entry i in place (same length rule); ignored for a bad index.
    void SetMarker(int i, uint8_t code, int length, const void* data);
    // Inserts before index i (appends when i is past the end).
    int InsertMarker(int i, uint8_t code, const void* data, int length);
    void DeleteMarker(int i);
    void DeleteMarkers(uint8_t code);
    void Clear() { markers_.clear(); }
    // Replaces the contents with copies of the other list's entries, in
    // order; a null source leaves the list unchanged.
    void Assign(const TIEMarkerList* other);
    void Assign(const TIEMarkerList& other) { Assign(&other); }

    // ---- write order (JPEG writer) ----
    // SortMarkers (order for writing) belongs here; its body lives with the
    // JPEG writer code (codecs/jpeg/JpegMarkerSort.cpp).
    void SortMarkers();

private:
    struct Entry {
        uint8_t code = 0;
        std::vector<uint8_t> data;
    };
    static std::vector<uint8_t> CopyPayload(const void* data, int length);

    std::vector<Entry> markers_;
};
