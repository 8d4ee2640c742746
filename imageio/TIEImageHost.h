#pragma once
// What an input/output object can be attached to: the owner of the image it
// loads into and saves from (an image view). The front knows the view only
// through this face, so it links below the views.
#include "imaging/IETypes.h"

class TIEBitmap;
class TImageIO;

class TIEImageHost {
public:
    // The bitmap a load fills and a save writes (the current layer's).
    virtual TIEBitmap* GetBitmap() const = 0;
    virtual TColor Background() const = 0;
    virtual void SetBackground(TColor c) = 0;
    // Resolution of the image, dots per inch.
    virtual void SetDpiX(int v) = 0;
    virtual void SetDpiY(int v) = 0;
    virtual void SetDpi(int x, int y) = 0;
    // Change notifications: held while locked, one Update at the end.
    virtual void LockUpdate() = 0;
    virtual void UnlockUpdate() = 0;
    virtual void Update() = 0;
    // An attached object registers, so that the host can tell it when it goes
    // away (TImageIO::ViewFreed).
    virtual void RegisterImageIO(TImageIO* io) = 0;
    virtual void UnregisterImageIO(TImageIO* io) = 0;

protected:
    ~TIEImageHost() = default;
};
