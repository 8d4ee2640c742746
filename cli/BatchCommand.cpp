#include "cli/BatchCommand.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/InspectCommand.h"
#include "imaging/TIEGlobalSettings.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/PathText.h"

const char* const kBatchUsage =
    "usage: quillet-batch [--width N | --top N --left N --right N --bottom N] [--color #RRGGBB] [--dry-run]\n"
    "                     [--max-image-size N] [--lossless[=strict]] [--jpeg-quality N|source] FOLDER\n"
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
    "                   border JPEGs without re-encoding the picture; the left and top widths\n"
    "                   must be multiples of the MCU (16 for 4:2:0, 8 for 4:4:4 and gray), else\n"
    "                   the file is re-encoded (strict: left untouched and counted as failed)\n"
    "  --jpeg-quality N|source\n"
    "                   re-encode JPEGs at quality N (1 to 100), or with each file's own\n"
    "                   quantisation tables and sampling (default: quality 80, 4:2:0)\n"
    "  --inspect FILE   load one file as a run would and print what was read, as JSON\n";

namespace {

constexpr int kMaxWidth = 1000;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseWidth(const std::string& text, int& value) {
    if (text.empty() || text.size() > 4) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    value = std::stoi(text);
    return value <= kMaxWidth;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const char* SkipReason(TLoadOutcome why) {
    switch (why) {
        case TLoadOutcome::damaged: return "damaged";
        case TLoadOutcome::unsupported: return "not supported";
        case TLoadOutcome::tooLarge: return "too large";
        default: return "load failed";
    }
}

// Progress bar and per-file lines of the command line.
class TConsoleHost : public TRunHost {
public:
    TConsoleHost(std::ostream& out, std::ostream& err, bool errIsTerminal)
        : out_(out), err_(err), terminal_(errIsTerminal) {}

    void ProcessMessages() override {}
    int ProgressMax() const override { return max_; }
    void SetProgressMax(int max) override { max_ = max; }
    int ProgressPosition() const override { return position_; }
    void SetProgressPosition(int position) override {
        position_ = position;
        if (!terminal_) return;
        if (position == 0) {
            ClearBar();
        } else {
            DrawBar();
        }
    }
    void ShowMessage(const std::string& text) override {
        // Standard output is often the same terminal: no text after the bar.
        ClearBar();
        out_ << text << '\n' << std::flush;
    }
    void FileSkipped(const std::string& path, TLoadOutcome why) override {
        ClearBar();
        err_ << "skipped (" << SkipReason(why) << "): " << DisplayPath(path) << '\n';
        DrawBar();
    }
    void FileSaved(const std::string& path, const std::string& how) override {
        ClearBar();
        // "lossless: FILE" or "re-encoded: FILE: why not lossless".
        const size_t colon = how.find(": ");
        err_ << how.substr(0, colon) << ": " << DisplayPath(path);
        if (colon != std::string::npos) err_ << ": " << how.substr(colon + 2);
        err_ << '\n';
        DrawBar();
    }
    void FileFailed(const std::string& path, const std::string& reason) override {
        ClearBar();
        err_ << "failed: " << DisplayPath(path) << ": " << EscapeInvalidUtf8(reason) << '\n';
        DrawBar();
    }
    void FileSameAs(const std::string& path, const std::string& first) override {
        ClearBar();
        err_ << "skipped (same file as " << DisplayPath(first) << "): " << DisplayPath(path) << '\n';
        DrawBar();
    }
    void FolderUnreadable(const std::string& folder, const std::string& reason) override {
        ClearBar();
        err_ << "failed: cannot read folder: " << DisplayPath(folder) << ": " << EscapeInvalidUtf8(reason) << '\n';
        DrawBar();
    }

private:
    void DrawBar() {
        if (!terminal_ || max_ <= 0 || position_ <= 0) return;
        constexpr int cells = 40;
        int done = static_cast<int>(static_cast<long long>(position_) * cells / max_);
        err_ << "\r[" << std::string(done, '#') << std::string(cells - done, ' ') << "] " << position_ << '/'
             << max_ << std::flush;
        drawn_ = true;
    }
    void ClearBar() {
        if (!drawn_) return;
        err_ << "\r\x1b[K" << std::flush;
        drawn_ = false;
    }

    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    bool drawn_ = false;
    int max_ = 100;
    int position_ = 0;
};

}  // namespace

bool ParseBatchColor(const std::string& text, TColor& color) {
    static const struct {
        const char* name;
        TColor rgb;  // 0xRRGGBB as written
    } names[] = {{"white", 0xFFFFFF}, {"black", 0x000000}, {"red", 0xFF0000}, {"green", 0x008000},
                 {"blue", 0x0000FF},  {"gray", 0x808080},  {"yellow", 0xFFFF00}};
    uint32_t rgb = 0;
    bool found = false;
    if (text.size() == 7 && text[0] == '#') {
        found = true;
        for (size_t i = 1; i < 7; ++i) {
            int d = HexDigit(text[i]);
            if (d < 0) return false;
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

bool ParseByteCount(const std::string& text, int64_t& bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 19 || text.size() > digits + 1) return false;
    int shift = 0;
    if (text.size() > digits) {
        const char s = static_cast<char>(std::toupper(static_cast<unsigned char>(text[digits])));
        shift = s == 'K' ? 10 : s == 'M' ? 20 : s == 'G' ? 30 : -1;
        if (shift < 0) return false;
    }
    const unsigned long long n = std::stoull(text.substr(0, digits));
    if (n == 0 || n > (static_cast<unsigned long long>(INT64_MAX) >> shift)) return false;
    bytes = static_cast<int64_t>(n << shift);
    return true;
}

bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& o, bool& help, std::string& error) {
    o = TBatchOptions{};
    help = false;
    bool width = false, edge = false, folder = false, endOfOptions = false, inspect = false;
    std::string runOption;  // an option that only a run takes
    int edges[4] = {0, 0, 0, 0};  // top, left, right, bottom
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (!endOfOptions && a.rfind("--", 0) == 0 && a.size() > 2) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto takeValue = [&](std::string& v) {
            if (hasInlineValue) {
                v = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        auto flagOnly = [&] {
            if (hasInlineValue) {
                error = "option " + a + " takes no value";
                return false;
            }
            return true;
        };
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            if (inspect) {
                error = "--inspect takes one file, not also \"" + args[i] + "\"";
                return false;
            }
            if (folder) {
                error = "more than one folder given";
                return false;
            }
            o.folder = args[i];
            folder = true;
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
        } else if (a == "--help" || a == "-h") {
            if (!flagOnly()) return false;
            help = true;
            return true;
        } else if (a == "--dry-run") {
            if (!flagOnly()) return false;
            o.dryRun = true;
            runOption = a;
        } else if (a == "--inspect") {
            if (!takeValue(o.inspect)) return false;
            if (inspect || folder) {
                error = "--inspect takes one file, not also \"" + (folder ? o.folder : o.inspect) + "\"";
                return false;
            }
            if (o.inspect.empty()) {
                error = "--inspect needs a file";
                return false;
            }
            inspect = true;
        } else if (a == "--max-image-size") {
            std::string v;
            if (!takeValue(v)) return false;
            if (!ParseByteCount(v, o.maxImageBytes)) {
                error = "option --max-image-size wants a number of bytes above 0, with K, M or G or none, not \"" +
                        v + "\"";
                return false;
            }
        } else if (a == "--width" || a == "--top" || a == "--left" || a == "--right" || a == "--bottom") {
            std::string v;
            if (!takeValue(v)) return false;
            int n = 0;
            runOption = a;
            if (!ParseWidth(v, n)) {
                error = "option " + a + " wants a width from 0 to 1000, not \"" + v + "\"";
                return false;
            }
            if (a == "--width") {
                width = true;
                o.top = o.left = o.right = o.bottom = n;
            } else {
                edge = true;
                int k = a == "--top" ? 0 : a == "--left" ? 1 : a == "--right" ? 2 : 3;
                edges[k] = n;
            }
        } else if (a == "--lossless") {
            runOption = a;
            if (!hasInlineValue) {
                o.lossless = TBatchOptions::TLossless::fallBack;
            } else if (value == "strict") {
                o.lossless = TBatchOptions::TLossless::strict;
            } else {
                error = "option --lossless takes no value or =strict, not \"" + value + "\"";
                return false;
            }
        } else if (a == "--jpeg-quality") {
            std::string v;
            if (!takeValue(v)) return false;
            runOption = a;
            int q = 0;
            if (v == "source") {
                o.jpegQuality = TBatchOptions::kJpegQualitySource;
            } else if (ParseWidth(v, q) && q >= 1 && q <= 100) {
                o.jpegQuality = q;
            } else {
                error = "option --jpeg-quality wants 1 to 100 or source, not \"" + v + "\"";
                return false;
            }
        } else if (a == "--color") {
            std::string v;
            if (!takeValue(v)) return false;
            runOption = a;
            if (!ParseBatchColor(v, o.color)) {
                error = "option --color wants #RRGGBB or a colour name, not \"" + v + "\"";
                return false;
            }
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (inspect) {
        if (!runOption.empty()) {
            error = "--inspect looks at one file and runs nothing: " + runOption + " does not go with it";
            return false;
        }
        return true;
    }
    if (width && edge) {
        error = "--width cannot be combined with --top, --left, --right or --bottom";
        return false;
    }
    if (!folder) {
        error = "no folder given";
        return false;
    }
    if (edge) {
        o.uniform = false;
        o.top = edges[0];
        o.left = edges[1];
        o.right = edges[2];
        o.bottom = edges[3];
    }
    return true;
}

int RunBatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool errIsTerminal, const TBatchStepsFactory& makeSteps) {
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

    // The cap holds for --inspect as for the run (whose steps also apply it).
    IEGlobalSettings().maxImageBytes = options.maxImageBytes;
    if (!options.inspect.empty()) return RunInspect(options.inspect, out, err);

    // A folder that is not there or not readable is the caller's mistake, not
    // a folder without images.
    if (!IsBlankFolderText(options.folder)) {
        const std::string problem = FolderWalkProblem(NormalizeFolderText(options.folder));
        if (!problem.empty()) {
            err << "quillet-batch: " << problem << '\n';
            return 2;
        }
    }

    std::vector<std::string> fileList;
    if (options.dryRun) {
        switch (TBatchRun::Collect(options.folder, fileList)) {
            case TRunStatus::emptyPath:
                out << TRunTexts::emptyPath << '\n';
                return 2;
            case TRunStatus::noFiles:
                out << TRunTexts::noFiles << '\n';
                return 2;
            default:
                break;
        }
        for (const std::string& path : fileList)
            if (IsBorderImageName(path)) out << DisplayPath(path) << '\n';
        return 0;
    }

    std::unique_ptr<TFileSteps> steps = makeSteps(options);
    TConsoleHost host(out, err, errIsTerminal);
    TBatchRun run(*steps, host, /*continueOnFileErrors=*/true);
    TRunSummary s = run.Run(options.folder, fileList);
    out << "processed " << s.processed << ", skipped " << s.skipped << ", failed " << s.failed << '\n';
    if (s.status != TRunStatus::finished) return 2;
    return s.skipped == 0 && s.failed == 0 ? 0 : 1;
}
