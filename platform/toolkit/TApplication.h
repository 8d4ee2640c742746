#pragma once
// The application object: title, message loop, pending-message processing,
// and the standard error box for exceptions that leave a handler.
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QApplication;
class TForm;

class TApplication {
public:
    ~TApplication();
    // Creates the toolkit's application once (later calls do nothing).
    void Initialize(int& argc, char** argv);
    // Frees the toolkit's application; call from main once every form is
    // gone. (Freed any later, at exit, it would outlive parts of Qt.)
    void Finalize();
    // The same for programs without a command line (tests).
    void Initialize();

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);

    // Shows the main form and runs the message loop until it closes.
    void Run(TForm& mainForm);
    // Ends the message loop.
    void Terminate();
    // Handles every message waiting in the queue, then returns.
    void ProcessMessages();

    // Runs a handler; an exception that leaves it ends up in the standard
    // error box instead of unwinding through the toolkit.
    void Dispatch(const std::function<void()>& handler);
    void HandleException(std::exception_ptr e);

private:
    std::string title_;
    std::unique_ptr<QApplication> qt_;
};

TApplication& Application();
