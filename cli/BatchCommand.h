#pragma once
// quillet-batch: the window's run without a window, for servers and scripts.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/TBatchRun.h"
#include "cli/BatchShard.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/IETypes.h"

struct TBatchOptions {
    bool uniform = true;  // one width (left) for all four edges
    int top = 2, left = 2, right = 2, bottom = 2;
    TColor color = clWhite;
    bool dryRun = false;
    // The cap on one image's decoded size: larger files are skipped, "too large".
    int64_t maxImageBytes = kIEDefaultMaxImageBytes;
    std::string folder;
    std::string inspect;  // --inspect FILE: that file alone, no run
    // --files-from FILE ("-": standard input): the list instead of a walk,
    // one path a line, or NUL-separated with -0.
    std::string filesFrom;
    bool nulSeparated = false;
    bool jsonReport = false;  // --report json: one JSON document on standard output
    // --output DIR: bordered copies in a mirror of the tree under DIR; the
    // tree is the folder's, or --base's with --files-from.
    std::string output;
    std::string base;
    int jobs = 0;  // -j N; 0: as many as cores and memory allow
    // --lossless: JPEGs keep their coefficients where the widths allow,
    // else are re-encoded (or, strict, left untouched as failed).
    enum class TLossless { off, fallBack, strict } lossless = TLossless::off;
    // --jpeg-quality: 0 the record's setting, 1..100, or kJpegQualitySource.
    int jpegQuality = 0;
    static constexpr int kJpegQualitySource = -1;
    // --shard K/N: only share K of the files (the whole run by default).
    TBatchShard shard;
    // --journal FILE: record each bordered file; skip those recorded and unchanged.
    std::string journal;
};

// Parses the arguments after the program name. On a usage error returns
// false with the reason in error. "--help" sets help and returns true.
bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& options, bool& help,
                       std::string& error);

// "#RRGGBB" or a colour name (white, black, red, green, blue, gray, yellow),
// either case; false for anything else.
bool ParseBatchColor(const std::string& text, TColor& color);

// A byte count: digits with an optional suffix K, M or G (binary multiples,
// either case). False for anything else, for 0 and for counts past 2^63.
bool ParseByteCount(const std::string& text, int64_t& bytes);

extern const char* const kBatchUsage;

// Makes the per-file steps for the widths and colour of the options.
using TBatchStepsFactory = std::function<std::unique_ptr<TFileSteps>(const TBatchOptions&)>;

// The whole command. Window texts and the summary line go to out; a line per
// skipped or failed file, usage errors and (when errIsTerminal) a progress
// bar go to err. Returns the exit status: 0 every image done (or none to
// do), 1 some skipped or failed, 2 usage error, empty path, a folder that is
// missing, not a folder or unreadable, or no file found. With --inspect it is
// the inspection's status.
// --files-from - reads the list from in (standard input when null).
int RunBatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool errIsTerminal, const TBatchStepsFactory& makeSteps, std::istream* in = nullptr);
