/*
 * Joins and splits a Photoshop resource block that runs over consecutive APP13 markers, each
 * opening with the 14-byte signature. FindPhotoshopSegments joins the first such run into one
 * block under a single signature. StorePhotoshopSegmentsInPlace copies an edited block of the same
 * size back over those markers. ReplacePhotoshopSegments deletes the run and inserts a new block,
 * split into segments. ReadIptcFromMarkers tries the joined block, then the other APP13 markers.
 */
#include "codecs/jpeg/JpegPhotoshopSegments.h"

#include <algorithm>
#include <cstring>

#include "imageio/TIEIPTCInfoList.h"

namespace {

constexpr uint8_t kApp13 = 0xED;
constexpr char kSignature[] = "Photoshop 3.0";  // with its zero byte: 14 bytes
constexpr size_t kSignatureSize = sizeof kSignature;
// A segment's payload is at most 65,533 bytes, the signature included.
constexpr size_t kMaxBody = 65533 - kSignatureSize;

bool IsPhotoshopMarker(const TIEMarkerList& m, int i) {
    return m.MarkerType(i) == kApp13 && IsPhotoshopSegment(m.MarkerData(i), m.MarkerLength(i));
}

}  // namespace

bool IsPhotoshopSegment(const uint8_t* payload, int length) {
    return payload && length >= static_cast<int>(kSignatureSize) && std::memcmp(payload, kSignature, kSignatureSize) == 0;
}

TPhotoshopSegments FindPhotoshopSegments(const TIEMarkerList& markers) {
    TPhotoshopSegments s;
    for (int i = 0; i < markers.Count() && s.first < 0; ++i)
        if (IsPhotoshopMarker(markers, i)) s.first = i;
    if (s.first < 0) return s;
    s.block.assign(kSignature, kSignature + kSignatureSize);
    // Joining stops at the first marker that is not a Photoshop segment, so only a consecutive run
    // is collected.
    for (int i = s.first; i < markers.Count() && IsPhotoshopMarker(markers, i); ++i, ++s.count) {
        const uint8_t* p = markers.MarkerData(i);
        s.block.insert(s.block.end(), p + kSignatureSize, p + markers.MarkerLength(i));
    }
    return s;
}

void StorePhotoshopSegmentsInPlace(TIEMarkerList& markers, const TPhotoshopSegments& segments) {
    size_t total = kSignatureSize;
    for (int k = 0; k < segments.count; ++k) total += markers.MarkerLength(segments.first + k) - kSignatureSize;
    // A block whose size differs from the markers' bodies plus one signature is not written back
    // at all.
    if (segments.first < 0 || total != segments.block.size()) return;
    size_t at = kSignatureSize;
    for (int k = 0; k < segments.count; ++k) {
        const int i = segments.first + k;
        const size_t n = markers.MarkerLength(i) - kSignatureSize;
        std::memcpy(markers.MarkerData(i) + kSignatureSize, segments.block.data() + at, n);
        at += n;
    }
}

void ReplacePhotoshopSegments(TIEMarkerList& markers, const TPhotoshopSegments& segments,
                              const std::vector<uint8_t>& block) {
    // With no run present, the new segments are appended at the end of the list.
    int at = segments.first >= 0 ? segments.first : markers.Count();
    for (int k = 0; k < segments.count; ++k) markers.DeleteMarker(at);
    if (block.size() <= kSignatureSize) return;
    std::vector<uint8_t> payload;
    // Example: a block of 14 + 70,000 bytes, with kMaxBody at 65,519, is split into bodies of
    // 65,519 and 4,481 bytes, each under its own copy of the signature.
    for (size_t from = kSignatureSize; from < block.size(); from += kMaxBody) {
        const size_t to = std::min(block.size(), from + kMaxBody);
        payload.assign(kSignature, kSignature + kSignatureSize);
        payload.insert(payload.end(), block.begin() + static_cast<std::ptrdiff_t>(from),
                       block.begin() + static_cast<std::ptrdiff_t>(to));
        markers.InsertMarker(at++, kApp13, payload.data(), static_cast<int>(payload.size()));
    }
}

bool ReadIptcFromMarkers(const TIEMarkerList& markers, TIEIPTCInfoList& list) {
    const TPhotoshopSegments ps = FindPhotoshopSegments(markers);
    for (int i = 0; i < markers.Count(); ++i) {
        if (markers.MarkerType(i) != kApp13) continue;
        if (i == ps.first) {
            if (list.LoadFromBlock(ps.block.data(), static_cast<int>(ps.block.size()))) return true;
            // When the joined block holds no IPTC data, the rest of its run is skipped rather than
            // tried marker by marker.
            i += ps.count - 1;
            continue;
        }
        if (list.LoadFromBlock(markers.MarkerData(i), markers.MarkerLength(i))) return true;
    }
    return false;
}
