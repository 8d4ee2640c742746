/*
 * Implements the run host for the command line: messages go to standard output and each per-file
 * event prints one line on standard error. On a terminal, a one-line progress bar sits at the end
 * of standard error. Each per-file writer erases the bar, writes its line, then redraws the bar,
 * so text and bar never share a line. The bar's state lives in drawn_, max_ and position_, which
 * the run sets through SetProgressMax and SetProgressPosition.
 */
#pragma once
// The run's host on a terminal or in a pipe: messages on standard output,
// per-file lines and (on a terminal) a progress bar on standard error.
#include <ostream>
#include <string>

#include "app/TBatchRun.h"
#include "cli/BatchWork.h"
#include "platform/fs/PathText.h"

// Progress bar and per-file lines of the command line.
class TConsoleHost : public TRunHost {
public:
    TConsoleHost(std::ostream& out, std::ostream& err, bool errIsTerminal)
        : out_(out), err_(err), terminal_(errIsTerminal) {}

    void ProcessMessages() override {}
    int ProgressMax() const override { return max_; }
    void SetProgressMax(int max) override { max_ = max; }
    int ProgressPosition() const override { return position_; }
    void SetProgressPosition(int position) override {
        position_ = position;
        if (!terminal_) return;
        // Position 0 erases the bar rather than drawing an empty one, since DrawBar draws nothing
        // at 0; a later nonzero position brings it back.
        if (position == 0) {
            ClearBar();
        } else {
            DrawBar();
        }
    }
    void ShowMessage(const std::string& text) override {
        // Standard output is often the same terminal: no text after the bar.
        ClearBar();
        // The bar is not redrawn after a message; it returns at the next file line or nonzero
        // position.
        out_ << text << '\n' << std::flush;
    }
    void FileSkipped(const std::string& path, TLoadOutcome why) override {
        ClearBar();
        err_ << "skipped (" << SkipReasonText(why) << "): " << DisplayPath(path) << '\n';
        DrawBar();
    }
    void FileSaved(const std::string& path, const std::string& how) override {
        ClearBar();
        // "lossless: FILE" or "re-encoded: FILE: why not lossless".
        const size_t colon = how.find(": ");
        // With no ": " in how, colon is npos and substr takes the whole string, so the line is
        // just how and the path.
        err_ << how.substr(0, colon) << ": " << DisplayPath(path);
        if (colon != std::string::npos) err_ << ": " << how.substr(colon + 2);
        err_ << '\n';
        DrawBar();
    }
    void FileFailed(const std::string& path, const std::string& reason) override {
        ClearBar();
        err_ << "failed: " << DisplayPath(path) << ": " << EscapeInvalidUtf8(reason) << '\n';
        DrawBar();
    }
    void FileSameAs(const std::string& path, const std::string& first) override {
        ClearBar();
        err_ << "skipped (same file as " << DisplayPath(first) << "): " << DisplayPath(path) << '\n';
        DrawBar();
    }
    void FileAlreadyBordered(const std::string& path) {
        ClearBar();
        err_ << "already bordered (journal): " << DisplayPath(path) << '\n';
        DrawBar();
    }
    void FolderUnreadable(const std::string& folder, const std::string& reason) override {
        ClearBar();
        err_ << "failed: cannot read folder: " << DisplayPath(folder) << ": " << EscapeInvalidUtf8(reason) << '\n';
        DrawBar();
    }

private:
    void DrawBar() {
        if (!terminal_ || max_ <= 0 || position_ <= 0) return;
        constexpr int cells = 40;
        // The product is taken in long long so position times 40 cannot overflow int; for example,
        // position 30 of 120 gives 30*40/120 = 10 '#' cells and 30 blanks.
        int done = static_cast<int>(static_cast<long long>(position_) * cells / max_);
        err_ << "\r[" << std::string(done, '#') << std::string(cells - done, ' ') << "] " << position_ << '/'
             << max_ << std::flush;
        drawn_ = true;
    }
    void ClearBar() {
        if (!drawn_) return;
        // The carriage return goes back to the line start and ESC [K erases to its end, so the
        // next write starts on a clean line.
        err_ << "\r\x1b[K" << std::flush;
        drawn_ = false;
    }

    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    // Whether a bar is on screen now; it is only set by DrawBar, which returns early off a
    // terminal, so ClearBar writes no escape codes into a pipe.
    bool drawn_ = false;
    int max_ = 100;
    int position_ = 0;
};
