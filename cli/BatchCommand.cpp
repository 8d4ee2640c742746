/*
 * Parses the quillet-batch command line into TBatchOptions, then runs what it asks for: help,
 * --inspect of one file, a dry run or the bordering run. ParseBatchOptions walks the arguments and
 * FindOption matches each one against the kOptions table. The row's apply function writes into a
 * TParseState, which holds the options and flags for what has been seen, and CheckCombination then
 * refuses pairs that cannot go together. RunBatchCommand sets the global image-size cap, collects
 * files from a folder or a list, cuts them to the shard, opens the journal and builds a
 * TBatchPlan. It either lists that plan or recovers interrupted saves and hands it to RunWork.
 * Usage and setup problems end with status 2 before any image is changed, and a run ends with 1
 * when anything was skipped or failed.
 */
#include "cli/BatchCommand.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iostream>
#include <ostream>

#include "cli/BatchJournal.h"
#include "cli/BatchJsonReport.h"
#include "cli/BatchPlan.h"
#include "cli/BatchWork.h"
#include "cli/ConsoleHost.h"
#include "cli/FileListInput.h"
#include "cli/InspectCommand.h"
#include "cli/OutputMirror.h"
#include "cli/WorkerCount.h"
#include "imaging/TIEGlobalSettings.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/LeftoverSweep.h"
#include "platform/fs/PathText.h"

// Printed to standard error after a parse error, and to standard output for --help.
const char* const kBatchUsage =
    "usage: quillet-batch [--width N | --top N --left N --right N --bottom N] [--color #RRGGBB] [--dry-run]\n"
    "                     [--max-image-size N] [--lossless[=strict]] [--jpeg-quality N|source]\n"
    "                     [-j N] [--report json] [--output DIR] FOLDER\n"
    "       quillet-batch [options] --files-from LIST [-0] [--output DIR --base DIR]\n"
    "       quillet-batch [options] --shard K/N FOLDER\n"
    "       quillet-batch [--max-image-size N] --inspect FILE\n"
    "  --width N        the same border width on all four edges (0 to 1000; default 2)\n"
    "  --top/--left/--right/--bottom N\n"
    "                   a width per edge (0 to 1000); an edge not given is 0\n"
    "  --color C        #RRGGBB or white, black, red, green, blue, gray, yellow (default white)\n"
    "  --dry-run        list the files the run would rewrite, in run order, and change nothing\n"
    "  --max-image-size N\n"
    "                   leave alone, as too large, an image of more than N bytes decoded\n"
    "                   (suffix K, M or G; default 4G)\n"
    "  --lossless[=strict]\n"
    "                   border JPEGs and the JPEG pages of TIFFs without re-encoding the\n"
    "                   picture; the left and top widths must be multiples of the MCU (16 for\n"
    "                   4:2:0, 8 for 4:4:4 and gray), else the file or page is re-encoded\n"
    "                   (strict: the file left untouched and counted as failed)\n"
    "  --jpeg-quality N|source\n"
    "                   re-encode JPEGs and JPEG TIFF pages at quality N (1 to 100), or with\n"
    "                   each file's or page's own quantisation tables and sampling\n"
    "                   (default: quality 80, 4:2:0)\n"
    "  -j, --jobs N     N worker processes (default: one per core, as many as memory holds)\n"
    "  --files-from LIST\n"
    "                   the files of LIST (- for standard input), one path a line, instead of a folder\n"
    "  -0, --null       LIST's paths end with NUL, not newline\n"
    "  --report json    one JSON document on standard output: each file's outcome, sizes and time\n"
    "  --output DIR     write bordered copies into a mirror of the tree under DIR; originals stay\n"
    "  --base DIR       with --files-from and --output: the folder the listed paths are mirrored from\n"
    "  --shard K/N      only share K (0 to N-1) of N: each file by a stable hash of its path below\n"
    "                   FOLDER, or as listed, so N runs border every file exactly once\n"
    "  --journal FILE   append each bordered file (path and identity) to FILE, fsynced; a file\n"
    "                   FILE lists as bordered and unchanged since is not bordered again\n"
    "  --inspect FILE   load one file as a run would and print what was read, as JSON\n";

namespace {

constexpr int kMaxWidth = 1000;

// Each char goes through unsigned char because tolower's argument must be representable as
// unsigned char or be EOF.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts one to four plain digits, so stoi cannot overflow, and signs, spaces and suffixes are
// refused. "1000" passes, "1001" is above kMaxWidth, "0100" gives 100, and "00100" is too long.
bool ParseWidth(const std::string& text, int& value) {
    if (text.empty() || text.size() > 4) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    value = std::stoi(text);
    return value <= kMaxWidth;
}

// Hex digits of either case; -1 for anything else.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}


}  // namespace

// Takes #RRGGBB in hex of either case, or a table name in any case. "#1A2B3C" builds rgb 0x1A2B3C
// and stores 0x3C2B1A. On failure color is left unchanged.
bool ParseBatchColor(const std::string& text, TColor& color) {
    static const struct {
        const char* name;
        TColor rgb;  // 0xRRGGBB as written
    } names[] = {{"white", 0xFFFFFF}, {"black", 0x000000}, {"red", 0xFF0000}, {"green", 0x008000},
                 {"blue", 0x0000FF},  {"gray", 0x808080},  {"yellow", 0xFFFF00}};
    uint32_t rgb = 0;
    bool found = false;
    // Only exactly seven characters beginning with '#' are read as hex; anything else is looked up
    // as a name.
    if (text.size() == 7 && text[0] == '#') {
        found = true;
        for (size_t i = 1; i < 7; ++i) {
            int d = HexDigit(text[i]);
            if (d < 0) return false;
            // Each digit shifts four bits in: after "#1A" rgb is 0x1A, and after "#1A2B" it is
            // 0x1A2B.
            rgb = rgb << 4 | static_cast<uint32_t>(d);
        }
    } else {
        const std::string l = Lower(text);
        for (const auto& n : names)
            if (l == n.name) {
                rgb = n.rgb;
                found = true;
            }
    }
    if (!found) return false;
    // A colour value keeps red in the low byte.
    color = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
    return true;
}

// Reads digits and then at most one K, M or G in any case, each a power of 1024: "4G" gives 4 <<
// 30 = 4294967296 bytes. Zero, a suffix not in K/M/G, or a trailing character after it is refused,
// and bytes is then left unchanged.
bool ParseByteCount(const std::string& text, int64_t& bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Nineteen digits always fit in unsigned long long, so stoull below cannot throw.
    if (digits == 0 || digits > 19 || text.size() > digits + 1) return false;
    int shift = 0;
    if (text.size() > digits) {
        const char s = static_cast<char>(std::toupper(static_cast<unsigned char>(text[digits])));
        shift = s == 'K' ? 10 : s == 'M' ? 20 : s == 'G' ? 30 : -1;
        if (shift < 0) return false;
    }
    const unsigned long long n = std::stoull(text.substr(0, digits));
    // The value must still fit in int64 after the shift. With G, n may be at most INT64_MAX >> 30,
    // which is 8589934591.
    if (n == 0 || n > (static_cast<unsigned long long>(INT64_MAX) >> shift)) return false;
    bytes = static_cast<int64_t>(n << shift);
    return true;
}

namespace {

// What the parse has seen so far beside the options themselves.
struct TParseState {
    // The options being filled and the message for the first error; both belong to the caller.
    TBatchOptions& o;
    std::string& error;
    bool help = false;
    // Which kinds of argument have appeared so far, for CheckCombination and for the one-file
    // rules of --inspect.
    bool width = false, edge = false, folder = false, inspect = false, report = false;
    // Per-edge widths wait here and reach the options only after every check passes, because
    // --width and the edge options exclude each other. An edge not given stays 0.
    int edges[4] = {0, 0, 0, 0};  // top, left, right, bottom
};

using TOptionApply = bool (*)(TParseState&, const std::string& name, const std::string& value);

// How an option takes its value: none, always (inline or the next
// argument), or only inline (--lossless=strict; bare --lossless is whole).
enum class TTakes { none, value, inlineOnly };

// One row per option. apply returns false with p.error set when the value is bad.
struct TOptionRow {
    const char* name;
    const char* alias;  // a short spelling, or null
    TTakes takes;
    bool runOnly;  // --inspect runs nothing and takes none of these
    TOptionApply apply;
};

// --width writes all four edges of the options at once. --top, --left, --right and --bottom each
// set their own slot of p.edges, picked by name.
bool ApplyWidth(TParseState& p, const std::string& name, const std::string& v) {
    int n = 0;
    if (!ParseWidth(v, n)) {
        p.error = "option " + name + " wants a width from 0 to 1000, not \"" + v + "\"";
        return false;
    }
    if (name == "--width") {
        p.width = true;
        p.o.top = p.o.left = p.o.right = p.o.bottom = n;
    } else {
        p.edge = true;
        p.edges[name == "--top" ? 0 : name == "--left" ? 1 : name == "--right" ? 2 : 3] = n;
    }
    return true;
}

// A second --inspect, or a folder seen before it, is refused; a folder after it is refused by
// TakePositional. An empty value, as from "--inspect=", is refused as well.
bool ApplyInspect(TParseState& p, const std::string&, const std::string& v) {
    if (p.inspect || p.folder) {
        p.error = "--inspect takes one file, not also \"" + (p.folder ? p.o.folder : v) + "\"";
        return false;
    }
    if (v.empty()) {
        p.error = "--inspect needs a file";
        return false;
    }
    p.o.inspect = v;
    p.inspect = true;
    return true;
}

// One to four digits and at least 1, so the range is 1 to 9999. "0", "-2" and "10000" are refused.
bool ApplyJobs(TParseState& p, const std::string& name, const std::string& v) {
    const bool digits = !v.empty() && v.size() <= 4 && std::all_of(v.begin(), v.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits || std::stoi(v) < 1) {
        p.error = "option " + name + " wants a number of workers from 1 to 9999, not \"" + v + "\"";
        return false;
    }
    p.o.jobs = std::stoi(v);
    return true;
}

// The value arrives with its "=" from the parse loop. Empty means a bare --lossless, which falls
// back to re-encoding; "=strict" means strict. Anything else, "=" alone included, is refused, and
// substr(1) drops the "=" from the message.
bool ApplyLossless(TParseState& p, const std::string&, const std::string& v) {
    using L = TBatchOptions::TLossless;
    if (v.empty() || v == "=strict") {
        p.o.lossless = v.empty() ? L::fallBack : L::strict;
        return true;
    }
    p.error = "option --lossless takes no value or =strict, not \"" + v.substr(1) + "\"";
    return false;
}

// "source" keeps each file's own tables. Otherwise ParseWidth checks the digits (up to 1000) and
// the value must then lie in 1 to 100, so "0" and "101" are refused.
bool ApplyJpegQuality(TParseState& p, const std::string&, const std::string& v) {
    int q = 0;
    if (v == "source") {
        p.o.jpegQuality = TBatchOptions::kJpegQualitySource;
    } else if (ParseWidth(v, q) && q >= 1 && q <= 100) {
        p.o.jpegQuality = q;
    } else {
        p.error = "option --jpeg-quality wants 1 to 100 or source, not \"" + v + "\"";
        return false;
    }
    return true;
}

// Shared by every option that takes a path. An empty value, as from "--output=", is refused.
bool NeedsPath(TParseState& p, const std::string& name, const std::string& v, std::string& field) {
    if (v.empty()) {
        p.error = "option " + name + " needs a path";
        return false;
    }
    field = v;
    return true;
}

// FindOption searches these rows in order. Rows marked runOnly make --inspect fail; --help,
// --inspect and --max-image-size are the ones that go with it.
const TOptionRow kOptions[] = {
    {"--help", "-h", TTakes::none, false, [](TParseState& p, const std::string&, const std::string&) {
         // The assignment yields true, so the apply succeeds and the parse loop stops at help.
         return p.help = true;
     }},
    {"--dry-run", nullptr, TTakes::none, true, [](TParseState& p, const std::string&, const std::string&) {
         return p.o.dryRun = true;
     }},
    {"--inspect", nullptr, TTakes::value, false, ApplyInspect},
    {"--max-image-size", nullptr, TTakes::value, false,
     [](TParseState& p, const std::string&, const std::string& v) {
         if (ParseByteCount(v, p.o.maxImageBytes)) return true;
         p.error = "option --max-image-size wants a number of bytes above 0, with K, M or G or none, not \"" + v +
                   "\"";
         return false;
     }},
    {"--width", nullptr, TTakes::value, true, ApplyWidth},
    {"--top", nullptr, TTakes::value, true, ApplyWidth},
    {"--left", nullptr, TTakes::value, true, ApplyWidth},
    {"--right", nullptr, TTakes::value, true, ApplyWidth},
    {"--bottom", nullptr, TTakes::value, true, ApplyWidth},
    {"--color", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string&, const std::string& v) {
         if (ParseBatchColor(v, p.o.color)) return true;
         p.error = "option --color wants #RRGGBB or a colour name, not \"" + v + "\"";
         return false;
     }},
    {"--files-from", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string& name, const std::string& v) {
         return NeedsPath(p, name, v, p.o.filesFrom);
     }},
    {"--null", "-0", TTakes::none, true, [](TParseState& p, const std::string&, const std::string&) {
         return p.o.nulSeparated = true;
     }},
    {"--report", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string&, const std::string& v) {
         // "text" is accepted too and turns the JSON report back off; the last --report wins.
         if (v != "json" && v != "text") {
             p.error = "option --report wants json or text, not \"" + v + "\"";
             return false;
         }
         p.o.jsonReport = v == "json";
         return true;
     }},
    {"--output", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string& name, const std::string& v) {
         return NeedsPath(p, name, v, p.o.output);
     }},
    {"--base", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string& name, const std::string& v) {
         return NeedsPath(p, name, v, p.o.base);
     }},
    {"--jobs", "-j", TTakes::value, true, ApplyJobs},
    {"--lossless", nullptr, TTakes::inlineOnly, true, ApplyLossless},
    {"--jpeg-quality", nullptr, TTakes::value, true, ApplyJpegQuality},
    {"--journal", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string& name, const std::string& v) {
         return NeedsPath(p, name, v, p.o.journal);
     }},
    {"--shard", nullptr, TTakes::value, true,
     [](TParseState& p, const std::string&, const std::string& v) {
         if (ParseBatchShard(v, p.o.shard)) return true;
         p.error = "option --shard wants K/N, a share K from 0 to N-1 of N runs, not \"" + v + "\"";
         return false;
     }},
};

// "--name=value", "--name value", "-j4" or "-j 4": the row and the value
// given inline, if any.
const TOptionRow* FindOption(const std::string& arg, std::string& name, std::string& value, bool& inlineValue) {
    inlineValue = false;
    name = arg;
    // Only long options split at the first "=": "--output=a=b" gives name "--output" and value
    // "a=b".
    if (arg.rfind("--", 0) == 0) {
        const size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
    }
    for (const TOptionRow& row : kOptions) {
        // An exact match on name or alias wins; otherwise the glued form is tried on the same row.
        if (name == row.name || (row.alias && name == row.alias)) return &row;
        // A short option with a value may be written glued: -j4.
        const size_t n = row.alias ? std::strlen(row.alias) : 0;
        // Only a two-character alias of a row that takes a value can be glued. "-j4" gives name
        // "-j" and value "4", while "-0x" matches nothing and is unknown.
        if (row.takes == TTakes::value && n == 2 && arg.size() > n && arg.compare(0, n, row.alias) == 0) {
            name = arg.substr(0, n);
            value = arg.substr(n);
            inlineValue = true;
            return &row;
        }
    }
    // No row matched; name is then what the error message shows.
    return nullptr;
}

// Every non-option argument is taken as the folder. A second one, or any argument after --inspect,
// is refused.
bool TakePositional(TParseState& p, const std::string& arg) {
    if (p.inspect) {
        p.error = "--inspect takes one file, not also \"" + arg + "\"";
        return false;
    }
    if (p.folder) {
        p.error = "more than one folder given";
        return false;
    }
    p.o.folder = arg;
    p.folder = true;
    return true;
}

// The combinations that make no sense once every option is read.
bool CheckCombination(TParseState& p, const std::string& runOption) {
    // With --inspect, the last run-only option seen is named as the conflict. The other checks run
    // in order, and only the first one that fails is reported.
    const TBatchOptions& o = p.o;
    if (p.inspect) {
        if (runOption.empty()) return true;
        p.error = "--inspect looks at one file and runs nothing: " + runOption + " does not go with it";
        return false;
    }
    if (p.width && p.edge) {
        p.error = "--width cannot be combined with --top, --left, --right or --bottom";
    } else if (!o.filesFrom.empty() && p.folder) {
        p.error = "--files-from takes the list instead of a folder: not also \"" + o.folder + "\"";
    } else if (o.filesFrom.empty() && !p.folder) {
        p.error = "no folder given";
    } else if (o.filesFrom.empty() && (o.nulSeparated || !o.base.empty())) {
        // When both -0 and --base are given without a list, -0 is the one named.
        p.error = std::string(o.nulSeparated ? "-0" : "--base") + " goes with --files-from";
    } else if (!o.filesFrom.empty() && !o.output.empty() && o.base.empty()) {
        p.error = "--output with --files-from needs --base DIR, the folder the listed paths are mirrored from";
    } else if (!o.base.empty() && o.output.empty()) {
        p.error = "--base goes with --output";
    } else {
        return true;
    }
    return false;
}

}  // namespace

bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& o, bool& help, std::string& error) {
    // Starts from default options on every call; after a failure o may hold only the options read
    // so far.
    o = TBatchOptions{};
    help = false;
    TParseState p{o, error};
    bool endOfOptions = false;
    std::string runOption;  // an option that only a run takes
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", any argument that does not start with "-", and "-" alone, are all
        // positional.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!TakePositional(p, arg)) return false;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name, value;
        bool inlineValue = false;
        const TOptionRow* row = FindOption(arg, name, value, inlineValue);
        if (!row) {
            error = "unknown option " + name;
            return false;
        }
        if (row->takes == TTakes::none && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        // A value may be the next argument even when it starts with "-": "--output -x" sets the
        // output to "-x".
        if (row->takes == TTakes::value && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        // Keeps the last run-only option so that CheckCombination can name it.
        if (row->runOnly) runOption = name;
        // An inline-only value is handed on with its "=", so that "--lossless="
        // is not taken for a bare "--lossless".
        if (row->takes == TTakes::inlineOnly && inlineValue) value = "=" + value;
        if (!row->apply(p, name, value)) return false;
        // Help ends the parse at once, before later arguments and the combination checks; an error
        // in an argument before it still fails the parse.
        if (p.help) {
            help = true;
            return true;
        }
    }
    if (!CheckCombination(p, runOption)) return false;
    // Per-edge widths replace whatever --width or the defaults set, and mark the border as not
    // uniform.
    if (p.edge) {
        o.uniform = false;
        o.top = p.edges[0];
        o.left = p.edges[1];
        o.right = p.edges[2];
        o.bottom = p.edges[3];
    }
    return true;
}

namespace {

// The files of the run: the folder's walk or the given list, and the
// folders the walk could not read. Returns an exit status to end with, or -1
// to go on; root is the folder paths are mirrored from.
int CollectRunFiles(const TBatchOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
                    std::vector<std::string>& fileList, std::vector<TUnreadableFolder>& unreadable,
                    std::string& root) {
    // A list replaces the folder walk. root is then --base, which is empty when not given.
    if (!options.filesFrom.empty()) {
        std::string problem;
        if (!ReadFileListFrom(options.filesFrom, options.nulSeparated, in, fileList, problem)) {
            err << "quillet-batch: " << problem << '\n';
            return 2;
        }
        root = options.base;
        return -1;
    }
    // A folder that is not there or not readable is the caller's mistake, not
    // a folder without images.
    if (!IsBlankFolderText(options.folder)) {
        const std::string problem = FolderWalkProblem(NormalizeFolderText(options.folder));
        if (!problem.empty()) {
            err << "quillet-batch: " << problem << '\n';
            return 2;
        }
    }
    // An empty path is an error. "No files" is said on standard output, yet still ends the command
    // with status 2.
    switch (TBatchRun::Collect(options.folder, fileList, &unreadable)) {
        case TRunStatus::emptyPath:
            err << "quillet-batch: " << TRunTexts::emptyPath << '\n';
            return 2;
        case TRunStatus::noFiles:
            out << TRunTexts::noFiles << '\n';
            return 2;
        default:
            // Mirrors and shards work from the normalised folder text.
            root = NormalizeFolderText(options.folder);
            return -1;
    }
}

// Checks --output against the source tree; empty when the run may go on.
std::string OutputProblem(const TBatchOptions& options, const TOutputMirror& mirror,
                          const std::vector<std::string>& fileList) {
    // With a list, every listed file must also lie under --base for the mirror to place it; the
    // first file outside is named.
    std::string problem = mirror.Problem();
    if (problem.empty() && !options.filesFrom.empty()) {
        const std::string outside = mirror.OutsideRoot(fileList);
        if (!outside.empty()) problem = "not under --base " + options.base + ": " + DisplayPath(outside);
    }
    return problem;
}

// The images a run would border, in run order, on standard output; what it
// would only report (second names, folders not read) on standard error.
int DryRun(TBatchPlan& plan, std::ostream& out, std::ostream& err) {
    TConsoleHost host(out, err, false);
    const TPlanReports said{[&](const std::string& path, const std::string& first) { host.FileSameAs(path, first); },
                            [&](const TUnreadableFolder& f) { host.FolderUnreadable(f.path, std::strerror(f.error)); },
                            [&](const std::string& path) { host.FileAlreadyBordered(path); }};
    const std::vector<std::string>& work = plan.Work();
    // k runs up to work.size() inclusive, so reports due after the last file are still printed:
    // names seen again, folders not read and files already bordered.
    for (size_t k = 0; k <= work.size(); ++k) {
        plan.ReportBefore(k, said);
        if (k < work.size()) out << DisplayPath(work[k]) << '\n';
    }
    // Unreadable folders make a dry run end with status 1.
    return plan.UnreadableFolders() > 0 ? 1 : 0;
}

// The loop over the image files and what is said about them and about the
// rest of the list, in list order whatever the number of workers.
int RunWork(const TBatchOptions& options, TBatchPlan& plan, int entries, int workers, const TOutputMirror* mirror,
            TBatchJournal* journal, std::ostream& out, std::ostream& err, bool errIsTerminal,
            const TBatchStepsFactory& makeSteps) {
    TConsoleHost host(out, err, errIsTerminal);
    TBatchJsonReport report;
    int processed = 0, skipped = 0, failed = 0;
    bool bilevel = false;
    const std::vector<std::string>& work = plan.Work();
    // With a mirror, each source maps to the output root plus its place below the root; without
    // one, the empty target means the file is bordered in place.
    const TTargetOf targetOf = [mirror](const std::string& source) {
        return mirror ? TTargetPlace{mirror->Output(), mirror->Below(source)} : TTargetPlace{};
    };
    const TPlanReports said{[&](const std::string& path, const std::string& first) {
                                host.FileSameAs(path, first);
                                if (options.jsonReport) report.AddSameFile(path, first);
                            },
                            [&](const TUnreadableFolder& f) {
                                // An unreadable folder counts as failed, so it makes the exit
                                // status 1.
                                ++failed;
                                host.FolderUnreadable(f.path, std::strerror(f.error));
                                if (options.jsonReport) report.AddUnreadableFolder(f.path, std::strerror(f.error));
                            },
                            [&](const std::string& path) {
                                host.FileAlreadyBordered(path);
                                if (options.jsonReport) report.AddAlreadyBordered(path);
                            }};
    bool journalFailed = false;
    host.SetProgressMax(static_cast<int>(work.size()));
    // Flushed before the workers start, so what was written so far comes out before the run's own
    // lines.
    out.flush();
    err.flush();
    const auto start = std::chrono::steady_clock::now();
    // The callback takes each file's record and first lets the plan say whatever is due before
    // that index. RunFileWork returns the number of workers used, which goes into the JSON report.
    const int used = RunFileWork(work, workers, [&] { return makeSteps(options); }, targetOf, [&](const TFileRecord& r) {
        plan.ReportBefore(r.index, said);
        const std::string& path = work[r.index];
        // Once any file raises the bilevel note, it stays set for the closing messages.
        bilevel = bilevel || r.bilevelNote;
        if (r.outcome == TFileOutcome::processed) {
            ++processed;
            if (!r.how.empty()) host.FileSaved(path, r.how);
            std::string problem;
            // The journal records the source path and where the result went, which is the copy
            // when there is a mirror.
            if (journal && !journal->Record(path, mirror ? mirror->TargetOf(path) : path, problem)) {
                // The file is bordered, but a re-run would border it again: the run did not succeed.
                journalFailed = true;
                err << "quillet-batch: " << problem << '\n';
            }
        }
        if (r.outcome == TFileOutcome::skipped) {
            ++skipped;
            host.FileSkipped(path, r.why);
        }
        if (r.outcome == TFileOutcome::failed) {
            ++failed;
            host.FileFailed(path, r.reason);
        }
        // The JSON report gets an entry for every record, whatever its outcome.
        if (options.jsonReport) report.AddFile(path, mirror ? mirror->TargetOf(path) : path, r);
        host.SetProgressPosition(host.ProgressPosition() + 1);
    });
    // After the last record, the reports due after the final file.
    plan.ReportBefore(work.size(), said);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    host.SetProgressPosition(0);

    std::vector<std::string> messages;
    if (!work.empty()) messages.push_back(TRunTexts::finished);
    if (bilevel) messages.push_back(TRunTexts::bilevelBorder);
    // Skipped and failed files are counted together as untouched.
    if (skipped + failed > 0) messages.push_back(UntouchedFilesText(skipped + failed));
    if (options.jsonReport) {
        for (const std::string& m : messages) report.AddMessage(m);
        report.Write(out, entries, used, wall);
    } else {
        for (const std::string& m : messages) host.ShowMessage(m);
        out << "processed " << processed << ", skipped " << skipped << ", failed " << failed;
        // With a journal, the summary also counts the files passed over as already bordered.
        if (journal) out << ", already bordered " << plan.AlreadyBordered();
        out << '\n';
    }
    // A journal failure alone is enough to turn an otherwise clean run into status 1.
    return skipped == 0 && failed == 0 && !journalFailed ? 0 : 1;
}

// Before anything is written or a worker starts: what killed runs left half
// done, beside the sources and, with a mirror, beside the copies.
void RecoverBeforeRun(std::vector<std::string>& fileList, std::vector<TUnreadableFolder>& unreadable,
                      const TOutputMirror* mirror) {
    // Recovers leftovers beside the sources. With a mirror, the copies' places are then recovered
    // too.
    TBatchRun::RecoverBeforeRun(fileList, unreadable);
    if (!mirror) return;
    std::vector<std::string> targets;
    for (const std::string& path : fileList)
        if (IsBorderImageName(path)) targets.push_back(mirror->TargetOf(path));
    RecoverInterruptedSaves(targets);
}

}  // namespace

int RunBatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool errIsTerminal, const TBatchStepsFactory& makeSteps, std::istream* in) {
    TBatchOptions options;
    bool help = false;
    std::string error;
    if (!ParseBatchOptions(args, options, help, error)) {
        err << "quillet-batch: " << error << '\n' << kBatchUsage;
        return 2;
    }
    if (help) {
        out << kBatchUsage;
        return 0;
    }

    // Set once, before any worker starts: the cap holds for --inspect as for
    // the run (whose steps also apply it).
    IEGlobalSettings().maxImageBytes = options.maxImageBytes;
    // --inspect returns its own status before any file is collected or any journal is opened.
    if (!options.inspect.empty()) return RunInspect(options.inspect, out, err);

    std::vector<std::string> fileList;
    std::vector<TUnreadableFolder> unreadable;
    std::string root;
    // A list read from "-" comes from in, or from std::cin when no stream is given.
    const int early = CollectRunFiles(options, in ? *in : std::cin, out, err, fileList, unreadable, root);
    // -1 means go on; any other value is the exit status.
    if (early >= 0) return early;
    // In place, a file under two names would be bordered twice; copies to a
    // mirror are made under every name.
    const bool mergeNames = options.output.empty();
    // A share's run knows nothing of the others': it recovers, plans and
    // reports its own files alone. A list's entries are shared as listed.
    CutToShard(options.shard, options.filesFrom.empty() ? root : std::string(), mergeNames, fileList, unreadable);
    // Opened after the shard cut and before planning; failing to open it ends the command with
    // status 2.
    TBatchJournal journal;
    if (!options.journal.empty()) {
        std::string problem;
        if (!journal.Open(options.journal, problem)) {
            err << "quillet-batch: " << problem << '\n';
            return 2;
        }
    }
    // With --output a file's result is its copy.
    std::function<bool(const std::string&)> alreadyDone;
    // Built apart from the run's mirror because the dry run needs it before the output is checked.
    // The lambda holds references to journal and journalMirror, and both live until this function
    // returns.
    std::unique_ptr<TOutputMirror> journalMirror;
    if (!options.journal.empty()) {
        if (!options.output.empty()) journalMirror = std::make_unique<TOutputMirror>(root, options.output);
        alreadyDone = [&](const std::string& path) {
            return journal.AlreadyBordered(path, journalMirror ? journalMirror->TargetOf(path) : path);
        };
    }
    // A dry run plans and lists before the output checks and recovery, so it writes nothing.
    if (options.dryRun) {
        TBatchPlan plan(fileList, std::move(unreadable), mergeNames, alreadyDone);
        return DryRun(plan, out, err);
    }

    std::unique_ptr<TOutputMirror> mirror;
    if (!options.output.empty()) {
        mirror = std::make_unique<TOutputMirror>(root, options.output);
        // The output is checked before any recovery or write; a problem ends the command with
        // status 2.
        const std::string problem = OutputProblem(options, *mirror, fileList);
        if (!problem.empty()) {
            err << "quillet-batch: " << problem << '\n';
            return 2;
        }
    }

    // Recovery may change fileList and unreadable, so it runs before the plan is built from them.
    RecoverBeforeRun(fileList, unreadable, mirror.get());
    TBatchPlan plan(fileList, std::move(unreadable), mergeNames, alreadyDone);
    // Without -j, DefaultWorkerCount chooses the number from the planned work and the image-size
    // cap.
    const int workers = options.jobs > 0 ? options.jobs : DefaultWorkerCount(plan.Work(), options.maxImageBytes);
    // entries is the list size before the plan merged names or passed over files.
    return RunWork(options, plan, static_cast<int>(fileList.size()), workers, mirror.get(),
                   options.journal.empty() ? nullptr : &journal, out, err, errIsTerminal, makeSteps);
}
