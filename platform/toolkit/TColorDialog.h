#pragma once
// The colour dialog: opens on its colour (black at first, then the last one
// confirmed in it).
#include "imaging/IETypes.h"

class TColorDialog {
public:
    TColor Color() const { return color_; }
    void SetColor(TColor c) { color_ = c; }
    // True when the user confirmed a colour, which is then Color().
    bool Execute();

private:
    TColor color_ = clBlack;
};
