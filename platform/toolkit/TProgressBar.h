/*
 * A progress bar whose stored values always keep min <= position <= max.
 */
#pragma once
#include "platform/toolkit/TControl.h"

class TProgressBar : public TControl {
public:
    TProgressBar(TControl* parent, const std::string& name);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int v);
    void SetMax(int v);
    // Kept within Min..Max.
    void SetPosition(int v);

private:
    void Update();
    // The defaults already meet the rule, so the constructor's Update needs no clamping.
    int min_ = 0, max_ = 100, position_ = 0;
};
