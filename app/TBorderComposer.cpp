#include "app/TBorderComposer.h"

#include <cstdint>

#include "app/TBorderEdges.h"
#include "app/TBorderFill.h"
#include "codecs/tiff/TiffCodec.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"

bool ComposeFrameBorder(TIESampleFrame& frame, TIOParamsVals& params, const TBorderSettings& shown, int64_t cap) {
    const TBorderSettings s = BorderOnStoredEdges(shown, StoredOrientation(params));
    const auto width = [](int w) { return w > 0 ? w : 0; };
    const int left = width(s.left);
    if (s.uniform) return BorderTIFFFrame(frame, params, left, left, left, left, s.color, cap);
    return BorderTIFFFrame(frame, params, left, width(s.top), width(s.right), width(s.bottom), s.color, cap);
}

bool ComposeBorder(TImageView& source, TImageView& target, const TBorderSettings& shown, bool* bilevelSubstituted,
                   bool moveImage) {
    // Moved, the picture is never held twice: the second view takes the
    // first one's image and everything else is copied as usual.
    TIEBitmap moved;
    if (moveImage) source.GetBitmap()->MoveImageTo(moved);
    target.AssignView(&source);
    if (moveImage) moved.MoveImageTo(*target.GetBitmap());
    const TBorderSettings s = BorderOnStoredEdges(shown, StoredOrientation(source.GetImageIO()->Params()));
    // A negative width would crop the image that is written back in place.
    const int top = s.top > 0 ? s.top : 0, left = s.left > 0 ? s.left : 0;
    const int right = s.right > 0 ? s.right : 0, bottom = s.bottom > 0 ? s.bottom : 0;
    const int W = target.GetBitmap()->Width();
    const int H = target.GetBitmap()->Height();
    // Sizes beyond the integer range are no canvas at all.
    const int64_t wantW64 = s.uniform ? int64_t(W) + 2 * int64_t(left) : int64_t(W) + left + right;
    const int64_t wantH64 = s.uniform ? int64_t(H) + 2 * int64_t(left) : int64_t(H) + top + bottom;
    if (wantW64 > INT32_MAX || wantH64 > INT32_MAX) {
        target.SetBackground(clBtnFace);
        return false;
    }
    const int wantW = static_cast<int>(wantW64), wantH = static_cast<int>(wantH64);
    const TBorderFill fill = PrepareBorderFill(*target.GetBitmap(), s.color);
    if (bilevelSubstituted) *bilevelSubstituted = fill.bilevelSubstituted;
    target.SetBackground(fill.value);
    TImageProc* proc = target.GetImageProc();
    // Alignment codes: horizontal 0 left, 1 centre, 2 right; vertical 0 top,
    // 1 centre, 2 bottom. The fill alpha is opaque, so no alpha channel is
    // created on the way.
    if (W < 2 && H < 2) {
        // A loaded one-pixel picture is a picture: a resize would take it for
        // an empty canvas and clear it. Too small for a snapshot anyway.
        if (s.uniform) proc->PictureEnlarge(left, left, left, left, 255);
        else proc->PictureEnlarge(left, top, right, bottom, 255);
    } else if (s.uniform) {
        proc->ImageResize(wantW, wantH, 1, 1, 255);
    } else if (!proc->AutoUndo() || proc->UndoLimit() == 0) {
        // Without snapshots the four edges are one enlargement to the same
        // pixels: every row moves once instead of four times.
        proc->ImageEnlarge(left, top, right, bottom, 255);
    } else {
        // Edge by edge, each step leaving its snapshot.
        proc->ImageResize(W, H + top, 1, 2, 255);
        proc->ImageResize(W, H + top + bottom, 1, 0, 255);
        proc->ImageResize(W + left, H + top + bottom, 2, 1, 255);
        proc->ImageResize(wantW, wantH, 0, 1, 255);
    }
    target.SetBackground(clBtnFace);
    const TIEBitmap* b = target.GetBitmap();
    if (b->Width() != wantW || b->Height() != wantH) return false;
    // A map keeps every old pixel at its place on the ground.
    TIOParamsVals& params = target.GetImageIO()->Params();
    ShiftGeoTIFFRaster(params, left, s.uniform ? left : top);
    ShiftTIFFPagePosition(params, left, s.uniform ? left : top);
    WidenTIFFSampleRange(params, s.color);
    return true;
}
