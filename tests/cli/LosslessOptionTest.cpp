// quillet-batch's options for the lossless JPEG border and the quality of
// the ordinary save, and the per-file line that says which way a JPEG went.
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/BatchCommand.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::Quote;
using quillet::test::TempDir;
using ::testing::HasSubstr;

namespace {

// Each row's arguments go through ParseBatchOptions. A row that should parse is checked for its
// lossless mode and jpegQuality, and one that should not for a fragment of its error. Bare
// --lossless means fallBack and =strict means strict; any other value, the empty one included, is
// refused. Quality 0, 101 and "best" are refused, "source" maps to kJpegQualitySource, and 0 is
// left when --jpeg-quality is absent.
TEST(LosslessOptions, ParseLosslessAndJpegQuality) {
    using L = TBatchOptions::TLossless;
    const struct {
        std::vector<std::string> args;
        bool ok;
        L lossless;
        int quality;
        // Matched with HasSubstr, so a fragment is enough; rows that should parse leave it empty
        // and it is not looked at.
        const char* error;  // part of the message, when not ok
    } cases[] = {
        {{"d"}, true, L::off, 0, ""},
        {{"--lossless", "d"}, true, L::fallBack, 0, ""},
        {{"--lossless=strict", "d"}, true, L::strict, 0, ""},
        {{"--lossless=yes", "d"}, false, L::off, 0, "--lossless takes no value or =strict, not \"yes\""},
        {{"--lossless=", "d"}, false, L::off, 0, "--lossless takes no value or =strict, not \"\""},
        {{"--jpeg-quality", "95", "d"}, true, L::off, 95, ""},
        {{"--jpeg-quality=source", "d"}, true, L::off, TBatchOptions::kJpegQualitySource, ""},
        {{"--jpeg-quality", "0", "d"}, false, L::off, 0, "wants 1 to 100 or source"},
        {{"--jpeg-quality", "101", "d"}, false, L::off, 0, "wants 1 to 100 or source"},
        {{"--jpeg-quality", "best", "d"}, false, L::off, 0, "wants 1 to 100 or source"},
        {{"--lossless", "--inspect", "f.jpg"}, false, L::off, 0, "does not go with it"},
    };
    for (const auto& c : cases) {
        // Fresh options, flag and message for each row, so no row sees what an earlier one set.
        TBatchOptions o;
        bool help = false;
        std::string error;
        const bool ok = ParseBatchOptions(c.args, o, help, error);
        // Labels a failure with the row's first argument only, so the three rows starting with
        // --jpeg-quality share one label.
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(o.lossless, c.lossless);
            EXPECT_EQ(o.jpegQuality, c.quality);
        } else {
            EXPECT_THAT(error, HasSubstr(c.error));
        }
    }
}

// The built program: one line per JPEG on standard error naming its way,
// and --inspect giving the MCU a lossless border must keep to.
TEST(LosslessOptions, ProgramReportsThePathOfEachJpegAndInspectShowsTheMcu) {
    TempDir dir;
    const std::string program = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
    // cjpeg -sample 2x2 gives 4:2:0, so the MCU is 2 x 8 = 16 pixels each way, as the inspect line
    // below expects; 48x32 is three by two MCUs.
    const std::string make = "convert -size 48x32 gradient:red-blue ppm:- | cjpeg -sample 2x2 > ";
    fs::create_directories(dir / "run");
    quillet::test::RunCommand(make + Quote(dir / "run" / "a.jpg"));
    quillet::test::RunCommand(make + Quote(dir / "run" / "b.jpg"));
    const std::string inspect = quillet::test::RunCommand(program + " --inspect " + Quote(dir / "run" / "a.jpg"));
    EXPECT_THAT(inspect, HasSubstr("\"jpegFrame\": {\"mcu\": [16, 16], \"sampling\": [[2, 2], [1, 1], [1, 1]]}"));

    int status = 0;
    // A border of 16 is a whole MCU, so both files keep their coded data. Standard error, where
    // the per-file lines go, is folded into the output, and the trailing newline shows that no
    // note follows the path.
    const std::string lossless =
        quillet::test::RunCommand(program + " --lossless --width 16 " + Quote(dir / "run") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lossless;
    EXPECT_THAT(lossless, HasSubstr("lossless: " + (dir / "run" / "a.jpg").string() + "\n"));
    EXPECT_THAT(lossless, HasSubstr("lossless: " + (dir / "run" / "b.jpg").string() + "\n"));

    // Width 5 cannot be cut on MCU edges, so plain --lossless falls back to re-encoding, names the
    // reason, and still exits 0.
    const std::string fallBack =
        quillet::test::RunCommand(program + " --lossless --width 5 " + Quote(dir / "run") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << fallBack;
    EXPECT_THAT(fallBack, HasSubstr("re-encoded: " + (dir / "run" / "a.jpg").string() +
                                    ": left 5 is not a multiple of 16, top 5 not a multiple of 16"));

    // The same width under =strict is a failure for both files, seen in the exit code and in the
    // summary's count.
    const std::string strict =
        quillet::test::RunCommand(program + " --lossless=strict --width 5 " + Quote(dir / "run") + " 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << strict;
    EXPECT_THAT(strict, HasSubstr("failed 2"));
}

// The way each JPEG went comes back from worker processes as from one
// process, in list order, also in the JSON report.
TEST(LosslessOptions, WorkersReportTheWayOfEachJpegAsOneProcessDoes) {
    TempDir dir;
    const std::string program = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
    fs::create_directories(dir / "pristine");
    for (const char* sampling : {"2x2", "1x1"})  // MCU 16 x 16 and 8 x 8
        quillet::test::RunCommand("convert -size 48x32 gradient:red-blue ppm:- | cjpeg -sample " +
                                  std::string(sampling) + " > " +
                                  Quote(dir / "pristine" / (sampling[0] == '2' ? "a.jpg" : "b.jpg")));
    const fs::path run = dir / "run";
    // Each run rewrites the files, so every run starts again from the untouched copies in
    // pristine.
    auto fresh = [&] {
        fs::remove_all(run);
        fs::copy(dir / "pristine", run);
    };
    std::string seen[2];
    // The same files go through once with one process and once with two workers. Width 8 suits
    // b.jpg's 8x8 MCU but not a.jpg's 16x16.
    for (int jobs = 1; jobs <= 2; ++jobs) {
        fresh();
        int status = 0;
        seen[jobs - 1] = quillet::test::RunCommand(
            program + " -j " + std::to_string(jobs) + " --lossless --width 8 " + Quote(run) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << seen[jobs - 1];
    }
    // Byte-equal output means the workers' per-file lines arrive in the same order and wording as
    // a single process gives.
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_THAT(seen[0], HasSubstr("re-encoded: " + (run / "a.jpg").string() + ": left 8 is not a multiple of 16" +
                                   ", top 8 not a multiple of 16 (MCU 16x16, 4:2:0)"));
    EXPECT_THAT(seen[0], HasSubstr("\nlossless: " + (run / "b.jpg").string() + "\n"));

    fresh();
    // Standard error is dropped, so only the JSON report is checked; the lossless file carries a
    // null note.
    const std::string json =
        quillet::test::RunCommand(program + " -j 2 --report json --lossless --width 8 " + Quote(run) + " 2>/dev/null");
    EXPECT_THAT(json, HasSubstr("\"encoding\": \"re-encoded\", \"note\": \"left 8 is not a multiple of 16"));
    EXPECT_THAT(json, HasSubstr("\"encoding\": \"lossless\", \"note\": null"));
}

}  // namespace
