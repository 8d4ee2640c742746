#pragma once
// A run host without a window, for tests that drive a whole run (programs
// linked with the app library). It keeps what the run told it.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/TBatchRun.h"

namespace quillet::test {

class TQuietRunHost : public TRunHost {
public:
    void ProcessMessages() override {}
    int ProgressMax() const override { return max_; }
    void SetProgressMax(int m) override { max_ = m; }
    int ProgressPosition() const override { return position_; }
    void SetProgressPosition(int p) override { position_ = p; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void FileSkipped(const std::string& path, TLoadOutcome why) override { skipped.emplace_back(path, why); }

    // The skipped files as "damaged a.jpg" or "failed b.jpg", in run order.
    std::vector<std::string> SkippedNames() const {
        std::vector<std::string> out;
        for (const auto& [path, why] : skipped)
            out.push_back((why == TLoadOutcome::damaged ? "damaged " : "failed ") +
                          std::filesystem::path(path).filename().string());
        return out;
    }

    std::vector<std::string> messages;
    std::vector<std::pair<std::string, TLoadOutcome>> skipped;  // path, why

private:
    int max_ = 0, position_ = 0;
};

}  // namespace quillet::test
