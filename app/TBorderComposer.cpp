#include "app/TBorderComposer.h"

#include <cstdint>

#include "imaging/TIEBitmap.h"
#include "imaging/TImageProc.h"
#include "imaging/TImageView.h"

bool ComposeBorder(TImageView& source, TImageView& target, const TBorderSettings& s) {
    target.AssignView(&source);
    // A negative width would crop the image that is written back in place.
    const int top = s.top > 0 ? s.top : 0, left = s.left > 0 ? s.left : 0;
    const int right = s.right > 0 ? s.right : 0, bottom = s.bottom > 0 ? s.bottom : 0;
    const int W = source.GetBitmap()->Width();
    const int H = source.GetBitmap()->Height();
    // Sizes beyond the integer range are no canvas at all.
    const int64_t maxW = s.uniform ? int64_t(W) + 2 * int64_t(left) : int64_t(W) + left + right;
    const int64_t maxH = s.uniform ? int64_t(H) + 2 * int64_t(left) : int64_t(H) + top + bottom;
    if (maxW > INT32_MAX || maxH > INT32_MAX) {
        target.SetBackground(clBtnFace);
        return false;
    }
    target.SetBackground(s.color);
    TImageProc* proc = target.GetImageProc();
    // Alignment codes: horizontal 0 left, 1 centre, 2 right; vertical 0 top,
    // 1 centre, 2 bottom. The fill alpha is opaque, so no alpha channel is
    // created on the way.
    if (s.uniform) {
        proc->ImageResize(W + 2 * left, H + 2 * left, 1, 1, 255);
    } else {
        proc->ImageResize(W, H + top, 1, 2, 255);
        proc->ImageResize(W, H + top + bottom, 1, 0, 255);
        proc->ImageResize(W + left, H + top + bottom, 2, 1, 255);
        proc->ImageResize(W + left + right, H + top + bottom, 0, 1, 255);
    }
    target.SetBackground(clBtnFace);
    const int wantW = s.uniform ? W + 2 * left : W + left + right;
    const int wantH = s.uniform ? H + 2 * left : H + top + bottom;
    const TIEBitmap* b = target.GetBitmap();
    return b->Width() == wantW && b->Height() == wantH;
}
