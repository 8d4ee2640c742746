/*
 * Wraps a QLabel that resizes itself to its text after each caption and position change. Its text
 * colour is set through the palette.
 */
#include "platform/toolkit/TLabel.h"

#include <QLabel>

TLabel::TLabel(TControl* parent, const std::string& name) : TControl(parent, name, new QLabel) {}

std::string TLabel::Caption() const { return static_cast<QLabel*>(Widget())->text().toStdString(); }

void TLabel::SetCaption(const std::string& caption) {
    auto* l = static_cast<QLabel*>(Widget());
    l->setText(QString::fromStdString(caption));
    l->adjustSize();
}

void TLabel::SetPosition(int left, int top) {
    // Sized before moving, so the label fits its current text wherever it is placed.
    Widget()->adjustSize();
    Widget()->move(left, top);
}

void TLabel::SetFontColor(TColor c) {
    // The value is kept as given, so FontColor returns it without converting back from Qt.
    fontColor_ = c;
    QPalette p = Widget()->palette();
    p.setColor(QPalette::WindowText, ToQColor(c));
    Widget()->setPalette(p);
}
