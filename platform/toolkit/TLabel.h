#pragma once
#include "platform/toolkit/TControl.h"

class TLabel : public TControl {
public:
    TLabel(TControl* parent, const std::string& name);
    std::string Caption() const;
    // The label sizes itself to its text, as an auto-sized label does.
    void SetCaption(const std::string& caption);
    void SetPosition(int left, int top);
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(TColor c);

private:
    TColor fontColor_ = 0xFF000008;  // window text
};
