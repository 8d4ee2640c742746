/*
 * Keeps the range and position here and copies all three into the QProgressBar after every change.
 * The percentage text is hidden.
 */
#include "platform/toolkit/TProgressBar.h"

#include <algorithm>

#include <QProgressBar>

TProgressBar::TProgressBar(TControl* parent, const std::string& name) : TControl(parent, name, new QProgressBar) {
    static_cast<QProgressBar*>(Widget())->setTextVisible(false);
    Update();
}

void TProgressBar::SetMin(int v) {
    min_ = v;
    // Max follows a Min set above it, then the position is clamped again. For example, Min 150 on
    // 0..100 at position 40 gives 150..150 at 150.
    if (max_ < min_) max_ = min_;
    SetPosition(position_);
}

void TProgressBar::SetMax(int v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    SetPosition(position_);
}

void TProgressBar::SetPosition(int v) {
    position_ = std::clamp(v, min_, max_);
    Update();
}

void TProgressBar::Update() {
    auto* bar = static_cast<QProgressBar*>(Widget());
    bar->setRange(min_, max_);
    bar->setValue(position_);
}
