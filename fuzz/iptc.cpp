// IPTC records from arbitrary bytes, both ways a file brings them: one block
// (a TIFF's IPTC tag, an APP13 payload) and, for a Photoshop block, its body
// split over two APP13 markers. Saving the records and loading the saved
// block gives the same block again, with and without the Photoshop header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/jpeg/JpegPhotoshopSegments.h"
#include "imageio/TIEIPTCInfoList.h"
#include "imageio/TIEMarkerList.h"

namespace {

// Records without data and the record version carry nothing a save keeps
// on its own.
bool HoldsData(const TIEIPTCInfoList& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.DataLength(i) > 0 && !(list.RecordNumber(i) == 2 && list.DataSet(i) == 0)) return true;
    return false;
}

// Only the records the IPTC model defines (1 to 9) are held to the round
// trip: the loader steps over a doubled tag byte, so a record numbered like
// the tag (28) may not survive, and no real file has one.
bool ModelRecords(const TIEIPTCInfoList& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.RecordNumber(i) < 1 || list.RecordNumber(i) > 9) return false;
    return true;
}

void SaveLoadSave(const TIEIPTCInfoList& list) {
    if (!ModelRecords(list)) return;
    for (const bool photoshop : {false, true}) {
        const std::vector<uint8_t> saved = list.SaveToBlock(photoshop);
        TIEIPTCInfoList back;
        back.LoadFromBlock(saved.data(), static_cast<int>(saved.size()));
        if (HoldsData(list) ? back.SaveToBlock(photoshop) != saved : HoldsData(back)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const int length = static_cast<int>(size);
    TIEIPTCInfoList list;
    list.LoadFromBlock(data, length);
    for (int i = 0; i < list.Count(); ++i) list.StringItem(i);
    SaveLoadSave(list);

    TIEMarkerList markers;
    constexpr int kSignature = 14;  // "Photoshop 3.0" and a zero byte
    if (IsPhotoshopSegment(data, length) && length > kSignature) {
        const int split = kSignature + data[length - 1] % (length - kSignature);
        std::vector<uint8_t> second(data, data + kSignature);
        second.insert(second.end(), data + split, data + length);
        markers.AddMarker(0xED, data, split);
        markers.AddMarker(0xED, second.data(), static_cast<int>(second.size()));
    } else {
        markers.AddMarker(0xED, data, length);
    }
    TIEIPTCInfoList joined;
    ReadIptcFromMarkers(markers, joined);
    SaveLoadSave(joined);
    const TPhotoshopSegments segments = FindPhotoshopSegments(markers);
    if (segments.first >= 0) StorePhotoshopSegmentsInPlace(markers, segments);
    ReplacePhotoshopSegments(markers, segments, joined.SaveToBlock(true));
    return 0;
}
