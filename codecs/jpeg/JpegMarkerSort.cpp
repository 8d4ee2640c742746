// Write order of the JPEG marker list.
#include <algorithm>
#include <tuple>

#include "codecs/jpeg/JpegIccChunks.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "imageio/TIEMarkerList.h"

namespace {

// Segments of one code keep the order they came in: a payload split over
// several of them (FlashPix streams in APP2, Photoshop resources in APP13,
// JUMBF boxes in APP11) is only readable joined in that order. ICC chunks
// are the exception: they carry their own sequence number.
struct TSortKey {
    int code;
    int rank;
    int n;
    bool operator<(const TSortKey& o) const { return std::tie(code, rank, n) < std::tie(o.code, o.rank, o.n); }
};

TSortKey KeyOf(uint8_t code, const std::vector<uint8_t>& data, int position) {
    const int length = static_cast<int>(data.size());
    if (code == 0xE2) {
        if (quillet::detail::JpegIsIccChunk(data.data(), data.size())) return {code, 0, data[12]};
        return {code, 1, position};
    }
    // The EXIF block goes first among the APP1 markers.
    if (code == 0xE1) return {code, IsExifBlock(data.data(), length) ? 0 : 1, position};
    return {code, 0, position};
}

}  // namespace

void TIEMarkerList::SortMarkers() {
    std::vector<std::pair<TSortKey, Entry>> keyed;
    keyed.reserve(markers_.size());
    for (size_t i = 0; i < markers_.size(); ++i)
        keyed.emplace_back(KeyOf(markers_[i].code, markers_[i].data, static_cast<int>(i)), std::move(markers_[i]));
    // Stable: ICC chunks that share a sequence number stay in list order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) markers_[i] = std::move(keyed[i].second);
}
