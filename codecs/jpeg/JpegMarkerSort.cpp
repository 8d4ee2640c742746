// Write order of the JPEG marker list.
#include <utility>

#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "imageio/TIEMarkerList.h"

namespace {

using quillet::detail::StartsWithSignature;

template <class Entry>
int CompareMarkers(const Entry& a, const Entry& b) {
    if (a.code == 0xE2 && b.code == 0xE2 && a.data.size() > 13 && b.data.size() > 13 &&
        StartsWithSignature(a.data.data(), int(a.data.size()), "ICC_PROFILE") &&
        StartsWithSignature(b.data.data(), int(b.data.size()), "ICC_PROFILE"))
        return int(a.data[12]) - int(b.data[12]);
    return int(a.code) - int(b.code);
}

// Classic in-place quicksort with the pivot tracked by position; not stable,
// and the resulting order of equal entries is part of the file layout.
template <class Entry>
void QuickSort(std::vector<Entry>& v, int lo, int hi) {
    int i;
    do {
        i = lo;
        int j = hi;
        int p = lo + (hi - lo) / 2;
        do {
            while (CompareMarkers(v[i], v[p]) < 0) ++i;
            while (CompareMarkers(v[j], v[p]) > 0) --j;
            if (i <= j) {
                if (i != j) {
                    std::swap(v[i], v[j]);
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                }
                ++i;
                --j;
            }
        } while (i <= j);
        if (lo < j) QuickSort(v, lo, j);
        lo = i;
    } while (i < hi);
}

}  // namespace

void TIEMarkerList::SortMarkers() {
    if (markers_.size() > 1) QuickSort(markers_, 0, static_cast<int>(markers_.size()) - 1);
    // The EXIF block goes first among the APP1 markers.
    int first = -1;
    for (int k = 0; k < Count(); ++k) {
        if (markers_[k].code != 0xE1) continue;
        if (first < 0) {
            first = k;
            continue;
        }
        if (IsExifBlock(markers_[k].data.data(), int(markers_[k].data.size()))) std::swap(markers_[first], markers_[k]);
    }
}
