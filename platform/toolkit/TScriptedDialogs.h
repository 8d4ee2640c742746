#pragma once
// Dialogs that answer from a script and record what was asked: installed by
// tests in place of the real, modal ones.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/TDialogs.h"

class TScriptedDialogs : public TDialogs {
public:
    enum class TKind { message, error, color, folder };
    struct TShown {
        TKind kind;
        std::string text;   // message text, or the folder dialog's title
        std::string title;  // box title
        std::string details;  // a message box's details area
        TColor initialColor = 0;
    };

    // Installs itself for its lifetime.
    TScriptedDialogs();
    ~TScriptedDialogs() override;

    // Answers, used in order; a dialog without an answer left is cancelled.
    void AnswerColor(TColor c) { colors_.push_back(c); }
    void CancelColor() { colors_.push_back(std::nullopt); }
    void AnswerFolder(const std::string& path) { folders_.push_back(path); }
    void CancelFolder() { folders_.push_back(std::nullopt); }

    // Everything shown so far, in order.
    const std::vector<TShown>& Shown() const { return shown_; }
    // The texts of the message boxes (not the error boxes), in order.
    std::vector<std::string> Messages() const;
    void Clear() { shown_.clear(); }
    // Called while a dialog is "up" (as the user could act during a modal box).
    std::function<void(const TShown&)> onShow;

    bool ChooseColor(TColor& color) override;
    bool SelectDirectory(const std::string& title, std::string& path) override;
    void MessageBox(const std::string& text, const std::string& title, const std::string& details) override;
    void ErrorBox(const std::string& text, const std::string& title) override;

private:
    void Record(TShown s);

    std::deque<std::optional<TColor>> colors_;
    std::deque<std::optional<std::string>> folders_;
    std::vector<TShown> shown_;
};
