/*
 * Wraps a QGroupBox whose title is read and written straight through the widget as the caption.
 */
#include "platform/toolkit/TGroupBox.h"

#include <QGroupBox>

TGroupBox::TGroupBox(TControl* parent, const std::string& name) : TControl(parent, name, new QGroupBox) {}

std::string TGroupBox::Caption() const { return static_cast<QGroupBox*>(Widget())->title().toStdString(); }

void TGroupBox::SetCaption(const std::string& caption) {
    static_cast<QGroupBox*>(Widget())->setTitle(QString::fromStdString(caption));
}
