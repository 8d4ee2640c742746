/*
 * Wraps a QPushButton. Its clicked signal reaches OnClick through Fire, so an exception from the
 * handler ends in the application's error box.
 */
#include "platform/toolkit/TButton.h"

#include <QPushButton>

TButton::TButton(TControl* parent, const std::string& name) : TControl(parent, name, new QPushButton) {
    auto* b = static_cast<QPushButton*>(Widget());
    // A focused button in a dialog therefore does not become the one Enter presses.
    b->setAutoDefault(false);
    // The button itself is the connection's context, so the connection goes when the widget is
    // deleted.
    QObject::connect(b, &QPushButton::clicked, b, [this] { Fire(OnClick); });
}

std::string TButton::Caption() const { return static_cast<QPushButton*>(Widget())->text().toStdString(); }

void TButton::SetCaption(const std::string& caption) {
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(caption));
}

void TButton::Click() { static_cast<QPushButton*>(Widget())->click(); }
