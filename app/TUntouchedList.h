#pragma once
// The files a run left untouched, with their reasons, for the details of the
// window's closing message: in the order the run met them, the first
// kMaxListed in full and the rest as a count, so that a run of thousands of
// bad files neither grows without end nor freezes the box that shows them.
#include <cstddef>
#include <string>
#include <vector>

#include "app/TBatchRun.h"

enum class TUntouchedReason { damaged, unreadable, tooLarge, notWritten, unsupported, folderUnreadable, tooManyPages };

// The reason as the window says it.
const char* UntouchedReasonText(TUntouchedReason why);
TUntouchedReason UntouchedReasonOf(TLoadOutcome why);

class TUntouchedList {
public:
    static constexpr size_t kMaxListed = 1000;

    void Clear();
    void Add(const std::string& path, TUntouchedReason why);
    size_t Count() const { return count_; }
    // One line per entry, "reason：path", the path's odd bytes escaped;
    // after kMaxListed entries a last line says how many more there are.
    std::string DetailsText() const;

private:
    struct TEntry {
        std::string path;
        TUntouchedReason why;
    };
    std::vector<TEntry> listed_;
    size_t count_ = 0;
};
