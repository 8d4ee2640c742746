#pragma once
// An image view: the owner of one image (a list of layers, each with its
// bitmap) and of the two companions that act on it, the input/output object
// and the processor. The tool's views are never shown; painting is reduced to
// the change notification.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/TIEEvents.h"
#include "imageio/TIEImageHost.h"
#include "imaging/IETypes.h"

class TIEBitmap;
class TIEDibBitmap;
class TImageIO;
class TImageProc;

// Undo source tag of a processor snapshot.
enum TIEUndoSource : uint8_t {
    ieuImage = 0,
    ieuSelection = 1,
    ieuObject = 2,
    ieuLayer = 3,
    ieuFullImage = 4,
};
using TIESaveUndoEvent = std::function<void(TObject* sender, TIEUndoSource source)>;

// One layer: a bitmap of its own plus display properties.
class TIELayer {
public:
    // legacyBitmap: the bitmap wraps a platform bitmap (24 bits, empty).
    explicit TIELayer(bool legacyBitmap = false);
    ~TIELayer();
    TIELayer(const TIELayer&) = delete;
    TIELayer& operator=(const TIELayer&) = delete;

    TIEBitmap* Bitmap() const { return bitmap_.get(); }

    // Display properties: copied by AssignView, otherwise only carried.
    int PosX = 0;
    int PosY = 0;
    int Width = 0;   // display size; 0 follows the bitmap
    int Height = 0;
    bool Visible = true;
    bool Locked = false;
    bool Selected = false;
    int Transparency = 255;
    std::string Name;

    void ResetDisplayProperties();
    void AssignDisplayProperties(const TIELayer& source);
    // Display properties and a full copy of the bitmap.
    void Assign(const TIELayer& source);

private:
    std::unique_ptr<TIEBitmap> bitmap_;
};

class TImageView : public TObject, public TIEImageHost {
public:
    TImageView();
    ~TImageView() override;
    TImageView(const TImageView&) = delete;
    TImageView& operator=(const TImageView&) = delete;

    // ---- image ----
    // The current layer's bitmap.
    TIEBitmap* GetBitmap() const override;
    int LayersCount() const { return static_cast<int>(layers_.size()); }
    TIELayer& Layers(int index) const { return *layers_.at(static_cast<size_t>(index)); }
    int LayersCurrent() const { return current_; }
    // Makes another layer current; the processor follows.
    void SetLayersCurrent(int index);
    // Appends a layer (memory bitmap) and makes it current; returns its index.
    int LayersAdd();
    // Removes a layer other than the last remaining one.
    void LayersRemove(int index);

    // While true the first layer's bitmap is a platform bitmap (ieTBitmap).
    bool LegacyBitmap() const { return legacyBitmap_; }
    void SetLegacyBitmap(bool v);

    // ---- companions, created on first use, owned by the view ----
    TImageIO* GetImageIO();
    TImageProc* GetImageProc();
    bool HasImageIO() const { return io_ != nullptr; }
    bool HasImageProc() const { return proc_ != nullptr; }

    // ---- properties ----
    TColor Background() const override { return background_; }
    // Stores the colour, then repaints and notifies.
    void SetBackground(TColor c) override;
    // Display resolution in dots per inch.
    int DpiX() const { return dpiX_; }
    int DpiY() const { return dpiY_; }
    void SetDpiX(int v) override;
    void SetDpiY(int v) override;
    void SetDpi(int x, int y) override;

    // ---- copy ----
    // Full, independent copy of the source view: image (all layers), background,
    // resolution (axes that are not 0) and the input/output parameters.
    virtual void AssignView(TImageView* source);
    // The platform bitmap's pixels, as ie24RGB unless it is 1-bit.
    virtual void AssignView(const TIEDibBitmap* source);
    virtual void AssignView(const TIEBitmap* source);
    // No source: the image is cleared to the background.
    virtual void AssignView(std::nullptr_t);

    // ---- change notification ----
    // Update bracket: while locked, Update only records that a repaint is due.
    void LockUpdate() override;
    void UnlockUpdate() override;
    int UpdateLocked() const { return lockCount_; }
    // Repaint request followed by the image-change notification.
    void Update() override;
    void ImageChange();
    // Fills the current bitmap with the background and notifies.
    void Clear();

    // Events; may be empty. The progress, finish-work and save-undo handlers
    // are copied into the companions when they are created.
    TNotifyHandler OnImageChange;
    TIEProgressHandler OnProgress;
    TNotifyHandler OnFinishWork;
    TIESaveUndoEvent OnSaveUndo;

    // Companions that are not owned by this view register to hear of its end
    // (TImageIO::ViewFreed, TImageProc::ViewFreed) and, for processors, of a
    // change of the current bitmap.
    void RegisterImageIO(TImageIO* io) override;
    void UnregisterImageIO(TImageIO* io) override;
    void RegisterImageProc(TImageProc* proc);
    void UnregisterImageProc(TImageProc* proc);

    // Number of repaint requests so far (the tool's views are never shown).
    uint64_t RepaintCount() const { return repaints_; }

private:
    void NotifyBitmapChanged();
    void FillWithBackground(TIEBitmap* bitmap);

    std::vector<std::unique_ptr<TIELayer>> layers_;
    int current_ = 0;
    bool legacyBitmap_ = true;
    TColor background_ = clBtnFace;
    int dpiX_ = 300;
    int dpiY_ = 300;
    int lockCount_ = 0;
    bool updatePending_ = false;
    uint64_t repaints_ = 0;
    std::unique_ptr<TImageIO> io_;
    std::unique_ptr<TImageProc> proc_;
    std::vector<TImageIO*> ioClients_;
    std::vector<TImageProc*> procClients_;
};
