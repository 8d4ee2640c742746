#pragma once
// One-line edit. MaxLength limits what the user types or pastes, not text set
// from code. OnChange fires whenever the text really changes, also from code,
// and never when it is set to the text it already has.
#include "platform/toolkit/TControl.h"

class QLineEdit;

class TEdit : public TControl {
public:
    TEdit(TControl* parent, const std::string& name);
    std::string Text() const;
    void SetText(const std::string& text);
    // 0: no limit. Counted in characters (UTF-16 units).
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int n) { maxLength_ = n; }

    TNotifyEvent OnChange;

private:
    friend class TEditLengthValidator;
    QLineEdit* Line() const;
    void TextChanged();

    int maxLength_ = 0;
    bool settingText_ = false;
    std::string lastText_;
};
