/*
 * Turns a load's outcome into an untouched reason and each reason into the window's words, and
 * keeps the run's untouched files: Add counts every file but stores only the first kMaxListed,
 * DetailsText lists those and then the remainder, and Clear resets both.
 */
#include "app/TUntouchedList.h"

#include "platform/fs/PathText.h"

const char* UntouchedReasonText(TUntouchedReason why) {
    switch (why) {
        case TUntouchedReason::damaged: return "已损坏";
        case TUntouchedReason::unreadable: return "无法读取";
        case TUntouchedReason::tooLarge: return "图像过大";
        case TUntouchedReason::tooManyPages: return "页数过多";
        case TUntouchedReason::notWritten: return "无法写入";
        case TUntouchedReason::unsupported: return "不支持的格式";
        case TUntouchedReason::folderUnreadable: return "目录无法读取";
    }
    // Only a value outside the named reasons reaches here.
    return "无法读取";
}

TUntouchedReason UntouchedReasonOf(TLoadOutcome why) {
    switch (why) {
        case TLoadOutcome::damaged: return TUntouchedReason::damaged;
        case TLoadOutcome::tooLarge: return TUntouchedReason::tooLarge;
        case TLoadOutcome::tooManyPages: return TUntouchedReason::tooManyPages;
        case TLoadOutcome::unsupported: return TUntouchedReason::unsupported;
        // Any other outcome, failed included, reads as unreadable.
        default: return TUntouchedReason::unreadable;
    }
}

void TUntouchedList::Clear() {
    listed_.clear();
    count_ = 0;
}

void TUntouchedList::Add(const std::string& path, TUntouchedReason why) {
    // Counted past the cap: 1500 adds keep 1000 entries and a count of 1500, and DetailsText then
    // reports 500 more.
    ++count_;
    if (listed_.size() < kMaxListed) listed_.push_back({path, why});
}

std::string TUntouchedList::DetailsText() const {
    std::string text;
    for (const TEntry& e : listed_) {
        if (!text.empty()) text += '\n';
        text += UntouchedReasonText(e.why);
        text += "：";
        text += DisplayPath(e.path);
    }
    if (count_ > listed_.size()) text += "\n另有 " + std::to_string(count_ - listed_.size()) + " 个未列出";
    return text;
}
