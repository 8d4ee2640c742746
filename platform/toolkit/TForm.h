#pragma once
// A top-level window. Every way of closing it (Close(), the title bar, the
// keyboard) asks OnCloseQuery first.
#include <functional>

#include "platform/toolkit/TControl.h"

class TForm : public TControl {
public:
    explicit TForm(const std::string& name);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Outer size and position on the screen, frame included.
    void SetWindowBounds(int left, int top, int outerWidth, int outerHeight);
    // Background colour of the client area.
    void SetColor(TColor c);

    void Show();
    // Asks OnCloseQuery; hides the window when it agrees. True when closed.
    bool Close();
    bool Showing() const;

    // Called before any close; set canClose to false to keep the window.
    std::function<void(TForm& sender, bool& canClose)> OnCloseQuery;
    TNotifyEvent OnShow;

private:
    friend class TFormWidget;
    bool QueryClose();
    void Shown();
};
