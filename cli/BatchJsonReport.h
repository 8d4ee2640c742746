#pragma once
// --report json: one JSON document for the whole run, for scripts and jq.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/BatchWork.h"

class TBatchJsonReport {
public:
    // A file's record; target is where the bordered file went.
    void AddFile(const std::string& path, const std::string& target, const TFileRecord& record);
    // A name left out because it is another name of a file already listed.
    void AddSameFile(const std::string& path, const std::string& firstName);
    // An image the journal says an earlier run bordered, unchanged since.
    void AddAlreadyBordered(const std::string& path);
    // A folder whose files could not be listed: failed, with the system's reason.
    void AddUnreadableFolder(const std::string& folder, const std::string& reason);
    // The run's messages (the window's texts).
    void AddMessage(const std::string& text) { messages_.push_back(text); }
    // The document: {"files": [...], "totals": {...}, "messages": [...]};
    // wall is the run's time, milliseconds the files' summed.
    void Write(std::ostream& out, int entries, int workers, double wallMilliseconds) const;

private:
    std::vector<std::string> files_;  // each one JSON object
    std::vector<std::string> messages_;
    int processed_ = 0, skipped_ = 0, failed_ = 0, same_ = 0, folders_ = 0, already_ = 0;
    int64_t bytesBefore_ = 0, bytesAfter_ = 0;
    double milliseconds_ = 0;
};

// A JSON string of text: printable UTF-8 as it is; other bytes as they show
// in messages (\xHH, which DisplayPath uses for names).
std::string JsonString(const std::string& text);
