#include "app/TBorderEdges.h"

#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"

namespace {

enum TEdge { eTop, eLeft, eRight, eBottom };

// For each orientation, the shown edge that each stored edge (top, left,
// right, bottom) appears on.
constexpr TEdge kShownEdge[8][4] = {
    {eTop, eLeft, eRight, eBottom},  // 1 as stored
    {eTop, eRight, eLeft, eBottom},  // 2 mirrored left to right
    {eBottom, eRight, eLeft, eTop},  // 3 turned half round
    {eBottom, eLeft, eRight, eTop},  // 4 mirrored top to bottom
    {eLeft, eTop, eBottom, eRight},  // 5 transposed
    {eRight, eTop, eBottom, eLeft},  // 6 stored a quarter turn anticlockwise
    {eRight, eBottom, eTop, eLeft},  // 7 transversed
    {eLeft, eBottom, eTop, eRight},  // 8 stored a quarter turn clockwise
};

int Width(const TBorderSettings& s, TEdge e) {
    switch (e) {
        case eTop: return s.top;
        case eLeft: return s.left;
        case eRight: return s.right;
        case eBottom: return s.bottom;
    }
    return 0;
}

}  // namespace

TBorderSettings BorderOnStoredEdges(const TBorderSettings& shown, int orientation) {
    // One width for all edges is the left one, wherever the edges go.
    if (shown.uniform) return shown;
    if (orientation < 1 || orientation > 8) orientation = 1;
    const TEdge* to = kShownEdge[orientation - 1];
    TBorderSettings stored = shown;
    stored.top = Width(shown, to[eTop]);
    stored.left = Width(shown, to[eLeft]);
    stored.right = Width(shown, to[eRight]);
    stored.bottom = Width(shown, to[eBottom]);
    return stored;
}

int StoredOrientation(const TIOParamsVals& params) {
    return params.fileType == ioTIFF ? params.tiff.tiffOrientation : params.exif.exifOrientation;
}
