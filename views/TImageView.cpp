#include "views/TImageView.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"

namespace {

// Assign into a platform bitmap that already has the source's form: its
// block is re-sized in place instead of being dropped and allocated anew
// (fresh memory costs more than the copy), then the rows are copied. False
// when the bitmaps do not qualify; Assign does the general case.
bool AssignIntoSameFormPlatformBitmap(const TIEBitmap& source, TIEBitmap& dest) {
    TIEBitmap& src = const_cast<TIEBitmap&>(source);
    TIEDibBitmap* dib = dest.VclBitmap();
    if (!dib || dest.Location() != ieTBitmap || dest.isAlphaChannel || src.IsEmpty() || dest.IsEmpty()) return false;
    if (src.PixelFormat() != dest.PixelFormat() || src.rowFlip || dest.rowFlip || src.RowAlignment() != 32)
        return false;
    const int w = src.Width(), h = src.Height();
    if (!dib->ResizeBlock(w, h)) return false;
    const size_t n = static_cast<size_t>(src.RowLength());
    const uint8_t mode = src.AccessMode();
    src.SetAccessMode(iemRead);
    for (int y = 0; y < h; ++y) std::memcpy(dib->ScanLine(y), src.GetRow(y), n);
    src.SetAccessMode(mode);
    dest.SetDirty(true);
    dest.fullFlag = src.fullFlag;
    if (const TIEBitmap* alpha = src.AlphaChannelOrNull())
        dest.GetAlphaChannel()->Assign(*alpha);
    else
        dest.RemoveAlphaChannel();
    src.CopyPaletteTo(dest);
    dest.ditherMethod = src.ditherMethod;
    dest.grayRangeLow = src.grayRangeLow;
    dest.grayRangeHigh = src.grayRangeHigh;
    std::copy(std::begin(src.grayRangeFloats), std::end(src.grayRangeFloats), dest.grayRangeFloats);
    std::copy(std::begin(src.grayRangeExtra), std::end(src.grayRangeExtra), dest.grayRangeExtra);
    dest.ColorProfile() = src.ColorProfile();
    return true;
}

}  // namespace

// ---------------------------------------------------------------- TIELayer

TIELayer::TIELayer(bool legacyBitmap) : bitmap_(std::make_unique<TIEBitmap>()) {
    if (legacyBitmap) {
        // The platform bitmap a view starts with: 24 bits, the size of a
        // control that was never shown, so empty.
        bitmap_->SetLocation(ieTBitmap);
    }
}

TIELayer::~TIELayer() = default;

void TIELayer::ResetDisplayProperties() {
    PosX = PosY = 0;
    Width = Height = 0;
    Visible = true;
    Locked = false;
    Selected = false;
    Transparency = 255;
    Name.clear();
}

void TIELayer::AssignDisplayProperties(const TIELayer& source) {
    PosX = source.PosX;
    PosY = source.PosY;
    Width = source.Width;
    Height = source.Height;
    Visible = source.Visible;
    Locked = source.Locked;
    Selected = source.Selected;
    Transparency = source.Transparency;
    Name = source.Name;
}

void TIELayer::Assign(const TIELayer& source) {
    AssignDisplayProperties(source);
    if (!AssignIntoSameFormPlatformBitmap(*source.bitmap_, *bitmap_)) bitmap_->Assign(*source.bitmap_);
}

// ---------------------------------------------------------------- TImageView

TImageView::TImageView() {
    layers_.push_back(std::make_unique<TIELayer>(legacyBitmap_));
    dpiX_ = IEGlobalSettings().defaultDpiX;
    dpiY_ = IEGlobalSettings().defaultDpiY;
}

TImageView::~TImageView() {
    // Companions of other owners forget this view; our own go first, while
    // the view is still whole (they unregister from it as they go).
    proc_.reset();
    io_.reset();
    for (TImageProc* p : std::vector<TImageProc*>(procClients_)) p->ViewFreed(this);
    for (TImageIO* io : std::vector<TImageIO*>(ioClients_)) io->ViewFreed(this);
}

TIEBitmap* TImageView::GetBitmap() const {
    return layers_[static_cast<size_t>(current_)]->Bitmap();
}

void TImageView::SetLayersCurrent(int index) {
    if (index < 0 || index >= LayersCount() || index == current_) return;
    current_ = index;
    NotifyBitmapChanged();
}

int TImageView::LayersAdd() {
    layers_.push_back(std::make_unique<TIELayer>(false));
    current_ = LayersCount() - 1;
    NotifyBitmapChanged();
    return current_;
}

void TImageView::LayersRemove(int index) {
    if (index < 0 || index >= LayersCount() || LayersCount() == 1) return;
    layers_.erase(layers_.begin() + index);
    if (current_ >= LayersCount()) current_ = LayersCount() - 1;
    else if (current_ > index) --current_;
    NotifyBitmapChanged();
}

void TImageView::SetLegacyBitmap(bool v) {
    if (v == legacyBitmap_) return;
    legacyBitmap_ = v;
    TIEBitmap* first = layers_.front()->Bitmap();
    first->SetLocation(v ? ieTBitmap : ieInMemory);
    NotifyBitmapChanged();
}

TImageIO* TImageView::GetImageIO() {
    if (!io_) {
        io_ = std::make_unique<TImageIO>(this);
        io_->OnProgress = OnProgress;
        io_->OnFinishWork = OnFinishWork;
    }
    return io_.get();
}

TImageProc* TImageView::GetImageProc() {
    if (!proc_) {
        proc_ = std::make_unique<TImageProc>(this);
        proc_->OnProgress = OnProgress;
        proc_->OnFinishWork = OnFinishWork;
        proc_->OnSaveUndo = OnSaveUndo;
    }
    return proc_.get();
}

void TImageView::SetBackground(TColor c) {
    background_ = c;
    Update();
}

void TImageView::SetDpiX(int v) { dpiX_ = v; }
void TImageView::SetDpiY(int v) { dpiY_ = v; }
void TImageView::SetDpi(int x, int y) {
    dpiX_ = x;
    dpiY_ = y;
}

void TImageView::FillWithBackground(TIEBitmap* bitmap) {
    if (bitmap) bitmap->Fill(static_cast<double>(background_));
}

void TImageView::AssignView(TImageView* source) {
    if (source == nullptr) {
        AssignView(nullptr);
        return;
    }
    if (source == this) return;
    // Background and resolution; a resolution of 0 carries no information.
    background_ = source->background_;
    if (source->dpiX_ != 0) dpiX_ = source->dpiX_;
    if (source->dpiY_ != 0) dpiY_ = source->dpiY_;
    const int keptX = dpiX_, keptY = dpiY_;

    // The parameters, so that a save from this view writes the source file's
    // settings. The record pushes its resolution into this view; a record
    // that never saw a file has none and must not wipe the one taken above.
    GetImageIO()->Params().Assign(source->GetImageIO()->Params());
    if (dpiX_ == 0) dpiX_ = keptX;
    if (dpiY_ == 0) dpiY_ = keptY;

    // One layer left, current, plain. Its old pixels are overwritten by the
    // copy below, so the clear to the background only matters (and is only
    // done) when the source's image is empty.
    layers_.resize(1);
    current_ = 0;
    layers_.front()->ResetDisplayProperties();
    const TIEBitmap* firstSource = source->layers_.front()->Bitmap();
    if (firstSource->IsEmpty()) FillWithBackground(layers_.front()->Bitmap());

    for (size_t i = 0; i < source->layers_.size(); ++i) {
        if (i > 0) layers_.push_back(std::make_unique<TIELayer>(false));
        layers_[i]->Assign(*source->layers_[i]);
    }
    current_ = std::clamp(source->current_, 0, LayersCount() - 1);
    NotifyBitmapChanged();
    Update();
}

void TImageView::AssignView(const TIEDibBitmap* source) {
    if (source == nullptr) {
        AssignView(nullptr);
        return;
    }
    TIEBitmap* bmp = GetBitmap();
    bmp->Assign(*source);
    if (bmp->PixelFormat() != ie1g && bmp->PixelFormat() != ie24RGB) bmp->SetPixelFormat(ie24RGB);
    Update();
}

void TImageView::AssignView(const TIEBitmap* source) {
    if (source == nullptr) {
        AssignView(nullptr);
        return;
    }
    GetBitmap()->Assign(*source);
    Update();
}

void TImageView::AssignView(std::nullptr_t) {
    FillWithBackground(GetBitmap());
    Update();
}

void TImageView::LockUpdate() { ++lockCount_; }

void TImageView::UnlockUpdate() {
    if (lockCount_ == 0) return;
    if (--lockCount_ == 0 && updatePending_) {
        updatePending_ = false;
        Update();
    }
}

void TImageView::Update() {
    if (lockCount_ > 0) {
        updatePending_ = true;
        return;
    }
    ++repaints_;
    ImageChange();
}

void TImageView::ImageChange() {
    if (OnImageChange) OnImageChange(this);
}

void TImageView::Clear() {
    FillWithBackground(GetBitmap());
    Update();
}

void TImageView::RegisterImageIO(TImageIO* io) {
    if (io && std::find(ioClients_.begin(), ioClients_.end(), io) == ioClients_.end()) ioClients_.push_back(io);
}

void TImageView::UnregisterImageIO(TImageIO* io) {
    ioClients_.erase(std::remove(ioClients_.begin(), ioClients_.end(), io), ioClients_.end());
}

void TImageView::RegisterImageProc(TImageProc* proc) {
    if (proc && std::find(procClients_.begin(), procClients_.end(), proc) == procClients_.end())
        procClients_.push_back(proc);
}

void TImageView::UnregisterImageProc(TImageProc* proc) {
    procClients_.erase(std::remove(procClients_.begin(), procClients_.end(), proc), procClients_.end());
}

void TImageView::NotifyBitmapChanged() {
    for (TImageProc* p : procClients_) p->ViewBitmapChanged();
}
