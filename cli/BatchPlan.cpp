/*
 * Sorts the list once, at construction, into the images to border and the entries only reported,
 * then lets the caller, as each work item's result comes in, report what the list held before it,
 * so reports and results come out in list order.
 */
#include "cli/BatchPlan.h"

#include "app/TBatchRun.h"
#include "platform/fs/PathText.h"

// list_ keeps a reference to list, which must outlive the plan. Second names are counted before
// the journal is asked, so only first names are looked up; entries that are not border images are
// neither work nor counted.
TBatchPlan::TBatchPlan(const std::vector<std::string>& list, std::vector<TUnreadableFolder> unreadable,
                       bool mergeNames, const std::function<bool(const std::string& path)>& alreadyDone)
    : list_(list),
      folders_(std::move(unreadable)),
      first_(mergeNames ? TBatchRun::SecondImageNames(list) : std::vector<std::ptrdiff_t>(list.size(), kFirstName)),
      done_(list.size(), false) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!IsBorderImageName(list[i])) continue;
        if (first_[i] != kFirstName) {
            ++sameFiles_;
            continue;
        }
        if (alreadyDone && alreadyDone(list[i])) {
            done_[i] = true;
            ++already_;
            continue;
        }
        work_.push_back(list[i]);
        workAt_.push_back(i);
    }
}

void TBatchPlan::ReportBefore(size_t k, const TPlanReports& reports) {
    // With work at entries 2 and 5 and k = 1, this reports entries 3 and 4 and folders up to
    // position 5, then sets next_ to 6 so entry 5 is never reported.
    const size_t end = k < workAt_.size() ? workAt_[k] : list_.size();
    // A folder comes where its files would have come: before the entry at
    // its position, as in the window's run.
    auto foldersUpTo = [&](size_t position) {
        for (; nextFolder_ < folders_.size() && folders_[nextFolder_].position <= position; ++nextFolder_)
            reports.unreadableFolder(folders_[nextFolder_]);
    };
    for (; next_ < end; ++next_) {
        foldersUpTo(next_);
        if (first_[next_] != kFirstName) reports.sameFile(list_[next_], list_[static_cast<size_t>(first_[next_])]);
        if (done_[next_] && reports.alreadyBordered) reports.alreadyBordered(list_[next_]);
    }
    foldersUpTo(end);
    if (k < workAt_.size()) next_ = end + 1;
}
