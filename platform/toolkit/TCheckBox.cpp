/*
 * Wraps a QCheckBox: the caption and checked state are read from and written to the widget, and
 * OnClick follows the clicked signal.
 */
#include "platform/toolkit/TCheckBox.h"

#include <QCheckBox>

TCheckBox::TCheckBox(TControl* parent, const std::string& name) : TControl(parent, name, new QCheckBox) {
    auto* box = static_cast<QCheckBox*>(Widget());
    // clicked is raised by user toggles but not by setChecked, so SetChecked fires no OnClick.
    QObject::connect(box, &QCheckBox::clicked, box, [this] { Fire(OnClick); });
}

std::string TCheckBox::Caption() const { return static_cast<QCheckBox*>(Widget())->text().toStdString(); }

void TCheckBox::SetCaption(const std::string& caption) {
    static_cast<QCheckBox*>(Widget())->setText(QString::fromStdString(caption));
}

// The state lives only in the widget; the wrapper keeps no copy.
bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }

void TCheckBox::SetChecked(bool c) { static_cast<QCheckBox*>(Widget())->setChecked(c); }
