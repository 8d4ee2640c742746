/*
 * Keeps JPEG markers in file order, each as a marker code plus its own payload copy. Every method
 * that stores bytes goes through CopyPayload, so the list never points into caller memory. Methods
 * that take an index ignore or reject a bad one, except InsertMarker, which clamps it.
 */
#include "imageio/TIEMarkerList.h"

#include <algorithm>
#include <cstring>

// For example, a length of 70000 keeps 70000 & 0xFFFF = 4464 bytes, and a negative length keeps
// none.
std::vector<uint8_t> TIEMarkerList::CopyPayload(const void* data, int length) {
    // Marker lengths are 16-bit in the file; anything longer is cut, which
    // also keeps the copy within the caller's buffer.
    size_t n = length > 0 ? static_cast<size_t>(length) & 0xFFFFu : 0;
    std::vector<uint8_t> out(n);
    if (n && data) std::memcpy(out.data(), data, n);
    return out;
}

uint8_t TIEMarkerList::MarkerType(int i) const {
    if (i < 0 || i >= Count()) return 0;
    return markers_[static_cast<size_t>(i)].code;
}

const uint8_t* TIEMarkerList::MarkerData(int i) const {
    if (i < 0 || i >= Count()) return nullptr;
    // The pointer into the entry's bytes is valid only until that entry is replaced or deleted or
    // the list is cleared.
    return markers_[static_cast<size_t>(i)].data.data();
}

uint8_t* TIEMarkerList::MarkerData(int i) {
    if (i < 0 || i >= Count()) return nullptr;
    return markers_[static_cast<size_t>(i)].data.data();
}

int TIEMarkerList::MarkerLength(int i) const {
    if (i < 0 || i >= Count()) return 0;
    return static_cast<int>(markers_[static_cast<size_t>(i)].data.size());
}

int TIEMarkerList::IndexOfMarker(uint8_t code) const {
    for (size_t i = 0; i < markers_.size(); ++i)
        if (markers_[i].code == code) return static_cast<int>(i);
    return -1;
}

int TIEMarkerList::AddMarker(uint8_t code, const void* data, int length) {
    markers_.push_back(Entry{code, CopyPayload(data, length)});
    return Count() - 1;
}

void TIEMarkerList::SetMarker(int i, uint8_t code, int length, const void* data) {
    if (i < 0 || i >= Count()) return;
    // Copy first: data may point into the entry being replaced.
    std::vector<uint8_t> payload = CopyPayload(data, length);
    Entry& e = markers_[static_cast<size_t>(i)];
    e.code = code;
    e.data = std::move(payload);
}

int TIEMarkerList::InsertMarker(int i, uint8_t code, const void* data, int length) {
    // Out-of-range indexes are clamped, so -5 inserts at the front and Count()+3 appends. The
    // returned index is where the entry actually went.
    if (i < 0) i = 0;
    if (i > Count()) i = Count();
    markers_.insert(markers_.begin() + i, Entry{code, CopyPayload(data, length)});
    return i;
}

void TIEMarkerList::DeleteMarker(int i) {
    if (i < 0 || i >= Count()) return;
    markers_.erase(markers_.begin() + i);
}

void TIEMarkerList::DeleteMarkers(uint8_t code) {
    // Removes every entry with that code and keeps the rest in order.
    std::erase_if(markers_, [code](const Entry& e) { return e.code == code; });
}

void TIEMarkerList::Assign(const TIEMarkerList* other) {
    // Self-assignment is skipped, so the list is not copied onto itself.
    if (!other || other == this) return;
    markers_ = other->markers_;
}
