/*
 * Edits one bitmap, chosen in this order: an attached image view's bitmap, an attached external
 * bitmap, then a bitmap it owns. Canvas resizes and enlargements go through PrepareCanvasChange,
 * which takes an undo snapshot, clears tiny images and readies alpha. They finish through
 * FinishCanvasChange, which repaints and fires progress and finish events. Undo snapshots are
 * whole-image copies kept in temporary files. They sit oldest first in undo_, capped at
 * undoLimit_. The view registers the processor and calls ViewFreed when it goes away.
 */
#include "views/TImageProc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "imaging/TIEBitmap.h"

// Only a processor built with a view saves undo snapshots on its own edits.
TImageProc::TImageProc(TImageView* owner) {
    if (owner) {
        autoUndo_ = true;
        SetAttachedImageView(owner);
    } else {
        ownBitmap_ = std::make_unique<TIEBitmap>();
    }
}

TImageProc::~TImageProc() {
    ClearAllUndo();
    if (view_) view_->UnregisterImageProc(this);
}

// Attaching a view clears bitmap_. Detaching creates an owned bitmap only when neither an external
// nor an owned one exists.
void TImageProc::SetAttachedImageView(TImageView* view) {
    if (view == view_) return;
    if (view_) view_->UnregisterImageProc(this);
    view_ = view;
    if (view_) {
        view_->RegisterImageProc(this);
        bitmap_ = nullptr;
    } else if (!bitmap_ && !ownBitmap_) {
        ownBitmap_ = std::make_unique<TIEBitmap>();
    }
}

// After detaching, bitmap_ wins over ownBitmap_ in WorkBitmap. The owned bitmap stays as the
// fallback for a null bitmap.
void TImageProc::SetAttachedBitmap(TIEBitmap* bitmap) {
    SetAttachedImageView(nullptr);
    bitmap_ = bitmap;
}

TIEBitmap* TImageProc::WorkBitmap() const {
    if (view_) return view_->GetBitmap();
    if (bitmap_) return bitmap_;
    return ownBitmap_.get();
}

TColor TImageProc::Background() const { return view_ ? view_->Background() : background_; }

void TImageProc::SetBackground(TColor c) {
    if (view_)
        view_->SetBackground(c);
    else
        background_ = c;
}

// A negative limit becomes 0, which empties the list. Otherwise the oldest snapshots go first.
void TImageProc::SetUndoLimit(int v) {
    undoLimit_ = v < 0 ? 0 : v;
    while (static_cast<int>(undo_.size()) > undoLimit_) undo_.erase(undo_.begin());
}

void TImageProc::ImageResize(int newWidth, int newHeight, int hAlign, int vAlign, int fillAlpha) {
    TIEBitmap* bmp = WorkBitmap();
    if (!bmp) return;
    // Only 0 is turned away by the contract; a negative size has no canvas.
    if (newWidth <= 0 || newHeight <= 0) return;
    // Same size: no snapshot, no events.
    if (newWidth == bmp->Width() && newHeight == bmp->Height()) return;
    PrepareCanvasChange(*bmp, newWidth, newHeight, fillAlpha);
    bmp->ResizeCanvas(newWidth, newHeight, static_cast<double>(Background()), fillAlpha, hAlign, vAlign);
    FinishCanvasChange();
}

void TImageProc::ImageEnlarge(int left, int top, int right, int bottom, int fillAlpha) {
    Enlarge(left, top, right, bottom, fillAlpha, true);
}

void TImageProc::PictureEnlarge(int left, int top, int right, int bottom, int fillAlpha) {
    Enlarge(left, top, right, bottom, fillAlpha, false);
}

void TImageProc::Enlarge(int left, int top, int right, int bottom, int fillAlpha, bool clearEmpty) {
    TIEBitmap* bmp = WorkBitmap();
    if (!bmp || left < 0 || top < 0 || right < 0 || bottom < 0) return;
    // The sums are done in 64 bits, so margins that push a side past INT32_MAX are rejected
    // instead of wrapping.
    const int64_t newW = int64_t(bmp->Width()) + left + right, newH = int64_t(bmp->Height()) + top + bottom;
    if (newW > INT32_MAX || newH > INT32_MAX) return;
    if (newW == bmp->Width() && newH == bmp->Height()) return;
    PrepareCanvasChange(*bmp, static_cast<int>(newW), static_cast<int>(newH), fillAlpha, clearEmpty);
    bmp->EnlargeCanvas(left, top, right, bottom, static_cast<double>(Background()), fillAlpha);
    FinishCanvasChange();
}

// The caption holds the new size, for example "ImageResize 120, 80". For an image under 2 pixels
// both ways, the clear runs after the resize snapshot was attempted.
void TImageProc::PrepareCanvasChange(TIEBitmap& bmp, int newWidth, int newHeight, int fillAlpha, bool clearEmpty) {
    if (autoUndo_) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "ImageResize %d, %d", newWidth, newHeight);
        SaveUndoCaptioned(caption, ieuImage);
    }
    if (clearEmpty && bmp.Width() < 2 && bmp.Height() < 2) {
        // An empty image is cleared first (its snapshot is turned down by the
        // two-pixel rule).
        if (autoUndo_) SaveUndoCaptioned("Clear", ieuImage);
        bmp.Fill(static_cast<double>(Background()));
    }
    // Requested before the canvas grows whenever the fill is not fully opaque.
    if (fillAlpha < 255) bmp.GetAlphaChannel();
}

// The repaint comes before the progress and finish handlers, so they see the updated view.
void TImageProc::FinishCanvasChange() {
    Update();
    DoProgress(100);
    DoFinishWork();
}

void TImageProc::Clear() {
    TIEBitmap* bmp = WorkBitmap();
    if (!bmp) return;
    if (autoUndo_) SaveUndoCaptioned("Clear", ieuImage);
    bmp->Fill(static_cast<double>(Background()));
    Update();
}

void TImageProc::SaveUndo(TIEUndoSource source) { SaveUndoCaptioned(std::string(), source); }

void TImageProc::SaveUndoCaptioned(const std::string& caption, TIEUndoSource source) {
    if (undoLimit_ <= 0) return;
    TIEBitmap* bmp = WorkBitmap();
    if (!bmp || bmp->Width() < 2 || bmp->Height() < 2) return;
    // Old snapshots go before the new one is written: the temporary files
    // then never hold more than the limit.
    std::unique_ptr<TIEBitmap> dropped;
    // With a limit of 3 and 3 entries, one is dropped, leaving 2, and the push brings it back to
    // 3. Only the last dropped bitmap is kept for reuse.
    while (static_cast<int>(undo_.size()) >= undoLimit_) {
        dropped = std::move(undo_.front().bitmap);
        undo_.erase(undo_.begin());
    }

    UndoEntry e;
    if (dropped && dropped->AssignKeepingFile(*bmp)) {
        // The dropped snapshot's file, re-sized and rewritten, holds the new
        // one: a new file of the whole image costs twice the write.
        e.bitmap = std::move(dropped);
    } else {
        dropped.reset();
        e.bitmap = std::make_unique<TIEBitmap>();
        // A threshold of 0 keeps the whole snapshot in its temporary file, not in memory.
        e.bitmap->SetMemoryThreshold(0);
        e.bitmap->SetLocation(ieTempFile);
        e.bitmap->Assign(*bmp);
    }
    // Undo uses this to switch back to the layer the snapshot came from.
    e.bitmap->undoLayer = view_ ? view_->LayersCurrent() : 0;
    e.source = source;
    e.caption = caption;
    undo_.push_back(std::move(e));
    if (OnSaveUndo) OnSaveUndo(this, source);
}

// at() throws std::out_of_range for an index outside the list.
const TIEBitmap* TImageProc::UndoBitmap(int index) const { return undo_.at(static_cast<size_t>(index)).bitmap.get(); }

const std::string& TImageProc::UndoCaptions(int index) const { return undo_.at(static_cast<size_t>(index)).caption; }

TIEUndoSource TImageProc::UndoSource(int index) const { return undo_.at(static_cast<size_t>(index)).source; }

void TImageProc::Undo() {
    if (undo_.empty()) return;
    UndoEntry e = std::move(undo_.back());
    undo_.pop_back();
    // The layer is switched only if it still exists, so WorkBitmap below returns that layer's
    // bitmap.
    if (view_ && e.bitmap->undoLayer >= 0 && e.bitmap->undoLayer < view_->LayersCount())
        view_->SetLayersCurrent(e.bitmap->undoLayer);
    TIEBitmap* bmp = WorkBitmap();
    if (!bmp) return;
    bmp->Assign(*e.bitmap);
    Update();
}

void TImageProc::ClearAllUndo() { undo_.clear(); }

void TImageProc::Update() {
    if (view_) view_->Update();
}

void TImageProc::DoProgress(int percent) {
    if (OnProgress) OnProgress(this, percent);
}

void TImageProc::DoFinishWork() {
    if (OnFinishWork) OnFinishWork(this);
}

// Only the attached view's notice counts. A fallback bitmap is ensured, so WorkBitmap keeps
// returning a target.
void TImageProc::ViewFreed(TImageView* view) {
    if (view != view_) return;
    view_ = nullptr;
    if (!bitmap_ && !ownBitmap_) ownBitmap_ = std::make_unique<TIEBitmap>();
}
