/*
 * Sets up the shared application with the title the tests expect, and drives widgets with
 * synthetic key press and release pairs, so they take the input as keys rather than as text set
 * from code.
 */
#pragma once
// The application object every widget test needs, and typing as a user does.
#include <string>

#include <QApplication>
#include <QKeyEvent>

#include "platform/toolkit/TApplication.h"

inline void EnsureTestApplication() {
    Application().Initialize();
    Application().SetTitle("Quillet");
}

inline void SendKey(QWidget* w, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(w, &release);
}

// Each UTF-16 unit goes out with key code 0, so only its text counts.
inline void Type(QWidget* w, const std::string& utf8) {
    for (QChar c : QString::fromStdString(utf8)) SendKey(w, 0, QString(c));
}

inline void SelectAll(QWidget* w) { SendKey(w, Qt::Key_A, QString(), Qt::ControlModifier); }
