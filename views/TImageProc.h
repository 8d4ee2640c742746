#pragma once
// The processor of an image: canvas operations on the attached view's current
// bitmap (or on a bitmap of its own), with undo snapshots kept in temporary
// files.
#include <memory>
#include <string>
#include <vector>

#include "imageio/TIEEvents.h"
#include "imaging/IETypes.h"
#include "views/TImageView.h"

class TIEBitmap;

class TImageProc : public TObject {
public:
    // With an owner view the processor works on that view's current bitmap and
    // AutoUndo is on; without one it works on a bitmap of its own.
    explicit TImageProc(TImageView* owner = nullptr);
    ~TImageProc() override;
    TImageProc(const TImageProc&) = delete;
    TImageProc& operator=(const TImageProc&) = delete;

    // ---- what it works on ----
    TImageView* AttachedImageView() const { return view_; }
    void SetAttachedImageView(TImageView* view);
    // Works on a caller's bitmap (not owned) when no view is attached.
    void SetAttachedBitmap(TIEBitmap* bitmap);
    // The working bitmap, or null.
    TIEBitmap* WorkBitmap() const;

    // ---- properties ----
    // The attached view's background; unattached, a colour of its own (0).
    TColor Background() const;
    void SetBackground(TColor c);
    bool AutoUndo() const { return autoUndo_; }
    void SetAutoUndo(bool v) { autoUndo_ = v; }
    int UndoLimit() const { return undoLimit_; }
    void SetUndoLimit(int v);
    bool AutoConvertFormat() const { return autoConvertFormat_; }
    void SetAutoConvertFormat(bool v) { autoConvertFormat_ = v; }

    TIEProgressHandler OnProgress;
    TNotifyHandler OnFinishWork;
    TIESaveUndoEvent OnSaveUndo;

    // ---- operations ----
    // Canvas size change without scaling. hAlign 0 left, 1 centre, 2 right;
    // vAlign 0 top, 1 centre, 2 bottom (other values as 0). fillAlpha is
    // given to the new area of the alpha channel; below 255 an alpha channel
    // is created. The new area gets Background.
    void ImageResize(int newWidth, int newHeight, int hAlign = 0, int vAlign = 0, int fillAlpha = 255);
    // The canvas larger by the four widths (none negative), the image at
    // (left, top): the pixels of one ImageResize per edge, in one step with
    // one snapshot.
    void ImageEnlarge(int left, int top, int right, int bottom, int fillAlpha = 255);
    // The same for a bitmap known to hold a picture: one of a single pixel
    // is kept, not taken for an empty canvas and cleared first.
    void PictureEnlarge(int left, int top, int right, int bottom, int fillAlpha = 255);
    // Fills the image with Background.
    void Clear();

    // ---- undo ----
    // Snapshot of the working bitmap in a temporary file, with a caption.
    void SaveUndo(TIEUndoSource source = ieuImage);
    void SaveUndoCaptioned(const std::string& caption, TIEUndoSource source = ieuImage);
    int UndoCount() const { return static_cast<int>(undo_.size()); }
    // Oldest first; index UndoCount()-1 is the latest snapshot.
    const TIEBitmap* UndoBitmap(int index) const;
    const std::string& UndoCaptions(int index) const;
    TIEUndoSource UndoSource(int index) const;
    // Puts the latest snapshot back into the working bitmap and drops it.
    void Undo();
    void ClearAllUndo();

    // ---- notifications ----
    // Tells the attached view that its image changed.
    void Update();
    void DoProgress(int percent);
    void DoFinishWork();
    // From the view: the current bitmap changed, or the view went away.
    void ViewBitmapChanged() {}
    void ViewFreed(TImageView* view);

private:
    // The snapshot, the clearing of an empty image and the alpha channel a
    // canvas change asks for; then the notices after it.
    void PrepareCanvasChange(TIEBitmap& bmp, int newWidth, int newHeight, int fillAlpha, bool clearEmpty = true);
    void Enlarge(int left, int top, int right, int bottom, int fillAlpha, bool clearEmpty);
    void FinishCanvasChange();
    struct UndoEntry {
        std::unique_ptr<TIEBitmap> bitmap;
        TIEUndoSource source = ieuImage;
        std::string caption;
    };

    TImageView* view_ = nullptr;
    TIEBitmap* bitmap_ = nullptr;  // caller's bitmap when unattached
    std::unique_ptr<TIEBitmap> ownBitmap_;
    TColor background_ = 0;
    bool autoUndo_ = false;
    int undoLimit_ = 1;
    bool autoConvertFormat_ = true;
    std::vector<UndoEntry> undo_;
};
