/*
 * Pairs each TForm with a TFormWidget that holds a pointer back to it, so Qt's close, resize and
 * show events reach the form. A close from any source calls QueryClose, which runs OnCloseQuery
 * through Application().Dispatch. A resize realigns the children, and a show requested by the
 * program fires OnShow. The destructor clears the back-pointer, so events that arrive later get
 * Qt's default handling.
 */
#include "platform/toolkit/TForm.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QShowEvent>

#include "platform/toolkit/TApplication.h"

// The form pointer is set by TForm's constructor and cleared by its destructor. Every handler
// checks it first.
class TFormWidget : public QWidget {
public:
    TForm* form = nullptr;

protected:
    // Close(), the title bar and the keyboard all end here. Ignoring the event leaves the window
    // open.
    void closeEvent(QCloseEvent* e) override {
        if (form && !form->QueryClose())
            e->ignore();
        else
            e->accept();
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (form) form->RealignChildren();
    }
    // Spontaneous shows, which the window system sends itself (such as a restore), do not fire
    // OnShow.
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        if (form && !e->spontaneous()) form->Shown();
    }
};

namespace {
TFormWidget* NewFormWidget() { return new TFormWidget; }
}  // namespace

TForm::TForm(const std::string& name) : TControl(nullptr, name, NewFormWidget()) {
    static_cast<TFormWidget*>(Widget())->form = this;
    Widget()->setAutoFillBackground(true);
}

TForm::~TForm() {
    // No handler may run on a half-destroyed form.
    if (Widget()) static_cast<TFormWidget*>(Widget())->form = nullptr;
}

std::string TForm::Caption() const { return Widget()->windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption) { Widget()->setWindowTitle(QString::fromStdString(caption)); }

// For example, outer 800 by 600 gives a client area of 784 by 561.
void TForm::SetWindowBounds(int left, int top, int outerWidth, int outerHeight) {
    // Qt sizes the client area; take off a typical frame and title bar.
    constexpr int frameX = 16, frameY = 39;
    Widget()->move(left, top);
    Widget()->resize(outerWidth - frameX, outerHeight - frameY);
}

void TForm::SetColor(TColor c) {
    QPalette p = Widget()->palette();
    p.setColor(QPalette::Window, ToQColor(c));
    Widget()->setPalette(p);
}

void TForm::Show() { Widget()->show(); }

bool TForm::Close() { return Widget()->close(); }

bool TForm::Showing() const { return Widget()->isVisible(); }

bool TForm::QueryClose() {
    // Starts true, so a form with no OnCloseQuery always closes.
    bool canClose = true;
    if (OnCloseQuery) Application().Dispatch([&] { OnCloseQuery(*this, canClose); });
    return canClose;
}

void TForm::Shown() { Fire(OnShow); }
