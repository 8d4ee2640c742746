#include "platform/toolkit/TApplication.h"

#include <QApplication>

#include "platform/fs/PathText.h"
#include "platform/toolkit/TDialogs.h"
#include "platform/toolkit/TForm.h"

TApplication& Application() {
    static TApplication app;
    return app;
}

TApplication::~TApplication() {
    // Too late to free the toolkit's application here: Qt's own statics may
    // be gone already. The process is ending; leave it to the system.
    (void)qt_.release();
}

void TApplication::Finalize() { qt_.reset(); }

void TApplication::Initialize(int& argc, char** argv) {
    if (QApplication::instance()) return;
    qt_ = std::make_unique<QApplication>(argc, argv);
    if (!title_.empty()) QApplication::setApplicationDisplayName(QString::fromStdString(title_));
}

void TApplication::Initialize() {
    static int argc = 1;
    static char name[] = "quillet";
    static char* argv[] = {name, nullptr};
    Initialize(argc, argv);
}

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    if (QApplication::instance()) QApplication::setApplicationName(QString::fromStdString(title));
}

void TApplication::Run(TForm& mainForm) {
    mainForm.Show();
    QApplication::exec();
}

void TApplication::Terminate() { QApplication::quit(); }

void TApplication::ProcessMessages() { QApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TApplication::HandleException(std::exception_ptr e) {
    std::string text;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        text = ex.what();
    } catch (...) {
        text = "Unknown exception";
    }
    // The error box ends a message with a full stop, as the desktop does.
    if (!text.empty() && text.back() != '.') text += '.';
    // The message may name a file whose name is not valid UTF-8.
    Dialogs().ErrorBox(EscapeInvalidUtf8(text), title_);
}
