#pragma once
// What quillet-batch does with each entry of its list, decided before any
// file is written: the images it borders (shared among the workers), and
// what it only reports, where it comes in the list: second names of a file
// met before, and folders the walk could not read.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/FolderWalk.h"

struct TPlanReports {
    std::function<void(const std::string& path, const std::string& first)> sameFile;
    std::function<void(const TUnreadableFolder& folder)> unreadableFolder;
    // An image the journal says was bordered and is unchanged since.
    std::function<void(const std::string& path)> alreadyBordered;
};

class TBatchPlan {
public:
    // mergeNames: a file under several names is bordered under its first
    // only (in place); without it every name is work (copies to a mirror).
    // alreadyDone, when given, tells which images need no work (bordered
    // by an earlier run, as its journal says): they are only reported.
    TBatchPlan(const std::vector<std::string>& list, std::vector<TUnreadableFolder> unreadable, bool mergeNames,
               const std::function<bool(const std::string& path)>& alreadyDone = {});

    // The image files to border, in list order.
    const std::vector<std::string>& Work() const { return work_; }

    // Reports what the list holds before work item k, or with k equal to
    // Work().size() everything left; k must not go down between calls.
    void ReportBefore(size_t k, const TPlanReports& reports);

    int SameFiles() const { return sameFiles_; }
    int AlreadyBordered() const { return already_; }
    int UnreadableFolders() const { return static_cast<int>(folders_.size()); }

private:
    const std::vector<std::string>& list_;
    std::vector<TUnreadableFolder> folders_;
    std::vector<std::ptrdiff_t> first_;  // per entry: its first name's entry, or kFirstName
    std::vector<std::string> work_;
    std::vector<size_t> workAt_;  // each work item's entry in the list
    std::vector<bool> done_;      // per entry: bordered before, only reported
    int already_ = 0;
    int sameFiles_ = 0;
    size_t next_ = 0;        // the first entry not yet passed
    size_t nextFolder_ = 0;  // the first folder not yet reported
};
