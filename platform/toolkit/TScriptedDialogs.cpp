/*
 * Each call is recorded first and passed to onShow. After that, colour and folder dialogs take the
 * next queued answer, where an empty slot or an empty queue means cancel. Message and error boxes
 * are only recorded.
 */
#include "platform/toolkit/TScriptedDialogs.h"

// Installation follows lifetime. If two are alive at once, destroying either one brings back the
// real dialogs.
TScriptedDialogs::TScriptedDialogs() { SetDialogs(this); }

TScriptedDialogs::~TScriptedDialogs() { SetDialogs(nullptr); }

std::vector<std::string> TScriptedDialogs::Messages() const {
    std::vector<std::string> out;
    for (const TShown& s : shown_)
        if (s.kind == TKind::message) out.push_back(s.text);
    return out;
}

void TScriptedDialogs::Record(TShown s) {
    // Recorded before any answer is taken. This lets onShow queue an answer that this same call
    // then uses.
    shown_.push_back(s);
    if (onShow) onShow(s);
}

bool TScriptedDialogs::ChooseColor(TColor& color) {
    // The folder and box fields stay empty. Only the colour the dialog opened on is kept.
    Record({TKind::color, {}, {}, {}, color});
    std::optional<TColor> answer;
    if (!colors_.empty()) {
        answer = colors_.front();
        colors_.pop_front();
    }
    if (!answer) return false;
    color = *answer;
    return true;
}

bool TScriptedDialogs::SelectDirectory(const std::string& title, std::string& path) {
    Record({TKind::folder, title, {}, {}, 0});
    std::optional<std::string> answer;
    if (!folders_.empty()) {
        answer = folders_.front();
        folders_.pop_front();
    }
    if (!answer) return false;
    path = *answer;
    return true;
}

void TScriptedDialogs::MessageBox(const std::string& text, const std::string& title, const std::string& details) {
    Record({TKind::message, text, title, details, 0});
}

void TScriptedDialogs::ErrorBox(const std::string& text, const std::string& title) {
    Record({TKind::error, text, title, {}, 0});
}
