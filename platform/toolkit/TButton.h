#pragma once
#include "platform/toolkit/TControl.h"

class TButton : public TControl {
public:
    TButton(TControl* parent, const std::string& name);
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Presses the button as the user would: nothing happens while it is
    // disabled.
    void Click();
    TNotifyEvent OnClick;
};

// A button that may carry a glyph beside its caption.
class TBitBtn : public TButton {
public:
    using TButton::TButton;
};
