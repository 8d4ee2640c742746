#pragma once
// The per-file work of quillet-batch, on this process or spread over worker
// processes, with every file's result handed back in list order.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TBatchRun.h"

enum class TFileOutcome : uint8_t { processed, skipped, failed };

// What became of one image file.
struct TFileRecord {
    size_t index = 0;  // in the work list
    TFileOutcome outcome = TFileOutcome::failed;
    TLoadOutcome why = TLoadOutcome::loaded;  // why it was skipped
    std::string reason;                       // why it failed
    std::string how;                          // the way it was saved, when the steps chose one
    int64_t bytesBefore = -1;                 // the source's size, -1 when unknown
    int64_t bytesAfter = -1;                  // the written file's size, when processed
    double milliseconds = 0;
    bool bilevelNote = false;  // a bilevel page took black or white for the colour
};

// Why a file was left as it was: "damaged", "not supported"...
const char* SkipReasonText(TLoadOutcome why);

// One worker's per-file steps; made in the worker, so each has its own views.
using TStepsMaker = std::function<std::unique_ptr<TFileSteps>()>;
// Where the bordered file of a source goes: below the folder root (made as
// needed, never through a link), or, with root empty, the source itself.
struct TTargetPlace {
    std::string root;
    std::string below;  // folders joined by "/", then the file's name
};
using TTargetOf = std::function<TTargetPlace(const std::string& source)>;
// Called once per file, in list order.
using TRecordSink = std::function<void(const TFileRecord&)>;

// Loads, borders and saves each file of work. With workers above 1 the files
// are shared out, one at a time, among that many forked processes, each
// making its own steps after the fork; what the process set up before (codec
// table, fax tables, settings) is only read by them. A worker that dies takes
// only its current file with it, reported failed (the save is atomic, so
// that file is as it was). Returns the number of workers that ran.
int RunFileWork(const std::vector<std::string>& work, int workers, const TStepsMaker& makeSteps,
                const TTargetOf& targetOf, const TRecordSink& sink);
