/*
 * Builds the run's JSON report piece by piece: each Add call turns one entry into a finished JSON
 * object string at once and bumps the matching counter, so Write only joins the stored objects in
 * call order, prints totals from the counters and lists the messages. Every name, reason and
 * message goes through JsonString, so text that is not valid UTF-8 still gives a valid document.
 */
#include "cli/BatchJsonReport.h"

#include <cstdio>

#include "platform/fs/PathText.h"

// Invalid bytes are replaced first, then the JSON escaping runs over the result, so any backslash
// the first step puts in is doubled like any other and the value decodes to the text a message
// would show.
std::string JsonString(const std::string& text) {
    const std::string shown = EscapeInvalidUtf8(text);
    std::string o = "\"";
    for (char ch : shown) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += ch;
        }
    }
    return o + "\"";
}

namespace {

// A negative size means unknown (FileSize gives -1 when stat fails), so it prints as null rather
// than -1.
std::string Number(int64_t v) { return v < 0 ? "null" : std::to_string(v); }

// Always three decimals: 12.3456 prints as 12.346, and 0 as 0.000.
std::string Milliseconds(double ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", ms);
    return b;
}

// Any value other than processed or skipped prints as failed, so a default TFileRecord reads as
// failed.
const char* OutcomeText(TFileOutcome o) {
    switch (o) {
        case TFileOutcome::processed: return "processed";
        case TFileOutcome::skipped: return "skipped";
        default: return "failed";
    }
}

// An entry of the list that no worker had: no sizes, no time.
std::string EntryWithoutWork(const std::string& path, const char* outcome, const std::string& reason) {
    return "{\"path\": " + JsonString(DisplayPath(path)) + ", \"outcome\": \"" + outcome +
           "\", \"reason\": " + JsonString(reason) +
           ", \"bytes_before\": null, \"bytes_after\": null, \"milliseconds\": 0}";
}

}  // namespace

// reason stays the JSON literal null for a processed file; target is shown only when the file was
// written somewhere other than its source.
void TBatchJsonReport::AddFile(const std::string& path, const std::string& target, const TFileRecord& r) {
    std::string reason = "null";
    if (r.outcome == TFileOutcome::skipped) reason = JsonString(SkipReasonText(r.why));
    if (r.outcome == TFileOutcome::failed) reason = JsonString(r.reason);
    std::string o = "{\"path\": " + JsonString(DisplayPath(path));
    if (target != path) o += ", \"target\": " + JsonString(DisplayPath(target));
    o += ", \"outcome\": \"" + std::string(OutcomeText(r.outcome)) + "\", \"reason\": " + reason;
    if (!r.how.empty()) {
        // "lossless", or "re-encoded: why": the way, and why when there is one.
        const size_t colon = r.how.find(": ");
        o += ", \"encoding\": " + JsonString(r.how.substr(0, colon)) + ", \"note\": " +
             (colon == std::string::npos ? std::string("null") : JsonString(r.how.substr(colon + 2)));
    }
    o += ", \"bytes_before\": " + Number(r.bytesBefore) + ", \"bytes_after\": " + Number(r.bytesAfter) +
         ", \"milliseconds\": " + Milliseconds(r.milliseconds) + "}";
    files_.push_back(std::move(o));
    (r.outcome == TFileOutcome::processed ? processed_ : r.outcome == TFileOutcome::skipped ? skipped_ : failed_)++;
    // Only positive sizes are summed, so an unknown -1 never lowers the totals; the milliseconds
    // of every file are summed whatever its outcome.
    if (r.bytesBefore > 0) bytesBefore_ += r.bytesBefore;
    if (r.bytesAfter > 0) bytesAfter_ += r.bytesAfter;
    milliseconds_ += r.milliseconds;
}

// Counted in same_ only, so a second name never adds to images, processed, skipped or failed.
void TBatchJsonReport::AddSameFile(const std::string& path, const std::string& firstName) {
    files_.push_back(EntryWithoutWork(
        path, "same file", "another name of " + DisplayPath(firstName) + ", bordered once under that name"));
    ++same_;
}

void TBatchJsonReport::AddAlreadyBordered(const std::string& path) {
    files_.push_back(EntryWithoutWork(path, "already bordered", "bordered by an earlier run, unchanged since"));
    ++already_;
}

// Counted in folders_, not failed_, so images leaves it out; Write adds folders_ back into failed.
void TBatchJsonReport::AddUnreadableFolder(const std::string& folder, const std::string& reason) {
    files_.push_back(EntryWithoutWork(folder, "failed", "cannot read folder: " + reason));
    ++folders_;
}

// With 3 processed, 1 skipped, 1 failed and 2 unreadable folders, images is 5 and failed is 3;
// entries and workers are the caller's numbers, not counted here.
void TBatchJsonReport::Write(std::ostream& out, int entries, int workers, double wallMilliseconds) const {
    out << "{\n  \"files\": [";
    for (size_t i = 0; i < files_.size(); ++i) out << (i ? ",\n    " : "\n    ") << files_[i];
    // An empty list prints as "[]" on the files line; otherwise each object has its own indented
    // line.
    out << (files_.empty() ? "],\n" : "\n  ],\n");
    // failed counts the folders not read too, as the text summary does.
    out << "  \"totals\": {\"entries\": " << entries << ", \"images\": " << processed_ + skipped_ + failed_
        << ", \"processed\": " << processed_ << ", \"skipped\": " << skipped_
        << ", \"failed\": " << failed_ + folders_ << ", \"unreadable_folders\": " << folders_
        << ", \"same_file\": " << same_ << ", \"already_bordered\": " << already_ << ", \"bytes_before\": " << bytesBefore_
        << ", \"bytes_after\": " << bytesAfter_ << ", \"milliseconds\": " << Milliseconds(milliseconds_)
        << ", \"wall_milliseconds\": " << Milliseconds(wallMilliseconds) << ", \"workers\": " << workers
        << "},\n  \"messages\": [";
    for (size_t i = 0; i < messages_.size(); ++i) out << (i ? ", " : "") << JsonString(messages_[i]);
    out << "]\n}\n";
}
