#pragma once
// Up-down arrows beside a buddy edit. As the desktop control does, the
// position is read back from the buddy's text whenever it is asked, so text
// set from code is seen: "1,000" reads as 1000, and text that is not a number
// in range gives the last valid position. The arrows (and the arrow keys in
// the buddy) write the new position into the buddy, with "," as thousands
// separator whatever the locale.
#include "platform/toolkit/TControl.h"

class TEdit;

class TUpDown : public TControl {
public:
    TUpDown(TControl* parent, const std::string& name);
    ~TUpDown() override;

    TEdit* Associate() const { return buddy_; }
    // Takes the edit as buddy and writes the position into it.
    void SetAssociate(TEdit* edit);

    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetMin(int v) { min_ = v; }
    void SetMax(int v) { max_ = v; }
    int Increment() const { return increment_; }
    void SetIncrement(int v) { increment_ = v; }
    bool Wrap() const { return wrap_; }
    void SetWrap(bool w) { wrap_ = w; }
    bool Thousands() const { return thousands_; }
    void SetThousands(bool t) { thousands_ = t; }

    // The position, read as a 16-bit signed value.
    int Position();
    void SetPosition(int v);

    // One press of the up (true) or down arrow.
    void Step(bool up);

    // The text the control writes for a position.
    std::string FormatPosition(int v) const;

private:
    TEdit* buddy_ = nullptr;
    // The arrow-key filter installed on the buddy; it must not outlive this.
    QPointer<QObject> keys_;
    int min_ = 0, max_ = 100, increment_ = 1;
    bool wrap_ = false, thousands_ = true;
    int position_ = 0;
};
