#pragma once
#include "platform/toolkit/TControl.h"

class TCheckBox : public TControl {
public:
    TCheckBox(TControl* parent, const std::string& name);
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    bool Checked() const;
    void SetChecked(bool c);
    // Raised when the user toggles the box.
    TNotifyEvent OnClick;
};
