// An archive across a real cluster: a one-node Slurm cluster started on this
// machine (scripts/slurm-local) runs an array job whose tasks each take
// their --shard, and GNU parallel feeds chunks of one list to several runs.
// Either way every file is bordered exactly once and the runs' reports add
// up to the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::Quote;
using quillet::test::ReadFileBytes;
using quillet::test::RunCommand;
using quillet::test::TempDir;

namespace {

const std::string kProgram = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
const std::string kSlurmLocal = std::string(QUILLET_SOURCE_DIR) + "/scripts/slurm-local";
constexpr int kFiles = 200, kWidth = 3;

int Shell(const std::string& command, std::string* out = nullptr) {
    int st = -1;
    const std::string text = RunCommand(command + " 2>&1", &st);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// kFiles small JPEGs of 40 x 30 over ten folders.
void MakeArchive(const fs::path& tree) {
    std::string out;
    ASSERT_EQ(Shell("mkdir -p " + Quote(tree) + " && cd " + Quote(tree) +
                        " && convert -size 40x30 gradient:navy-lime ppm:- | cjpeg -quality 90 -outfile seed.jpg"
                        " && for i in $(seq 0 " + std::to_string(kFiles - 1) + "); do d=box$((i % 10)); "
                        "mkdir -p $d; cp seed.jpg $d/page$i.jpg; done && rm seed.jpg",
                    &out),
              0)
        << out;
}

// How many files of the tree Pillow sees bordered exactly once (46 x 36,
// red at the corners), and how many otherwise.
std::string BorderedOnce(const fs::path& tree) {
    return RunCommand(
        "/usr/bin/python3 -c 'import sys, pathlib\n"
        "from PIL import Image\n"
        "good = bad = 0\n"
        "for p in sorted(pathlib.Path(sys.argv[1]).rglob(\"*.jpg\")):\n"
        "    im = Image.open(p).convert(\"RGB\")\n"
        "    red = lambda q: q[0] > 200 and q[1] < 60 and q[2] < 60\n"
        "    w, h = im.size\n"
        "    ok = (w, h) == (46, 36) and red(im.getpixel((0, 0))) and red(im.getpixel((w - 1, h - 1)))\n"
        "    good, bad = good + ok, bad + (not ok)\n"
        "print(good, bad, end=\"\")' " +
        Quote(tree));
}

// The one-node cluster of a test, stopped when the test ends.
struct TLocalSlurm {
    fs::path dir;
    std::string conf;  // SLURM_CONF, or empty when it did not start
    std::string log;
    explicit TLocalSlurm(const fs::path& d) : dir(d) {
        if (Shell(kSlurmLocal + " start " + Quote(dir), &log) == 0) conf = (dir / "slurm.conf").string();
    }
    ~TLocalSlurm() { RunCommand(kSlurmLocal + " stop " + Quote(dir) + " >/dev/null 2>&1"); }
};

}  // namespace

TEST(ClusterRun, ASlurmArrayJobBordersEveryFileOnceAndItsReportsAddUp) {
    TempDir dir;
    MakeArchive(dir / "tree");
    TLocalSlurm slurm(dir / "slurm");
    ASSERT_FALSE(slurm.conf.empty()) << "the local Slurm cluster did not start:\n" << slurm.log;
    const std::string task = kProgram + " --shard $SLURM_ARRAY_TASK_ID/4 --width " + std::to_string(kWidth) +
                             " --color red --report json " + Quote(dir / "tree");
    std::string out;
    ASSERT_EQ(Shell("cd " + Quote(dir.path()) + " && SLURM_CONF=" + Quote(slurm.conf) +
                        " sbatch --wait --array=0-3 --output=" + Quote(dir / "report.%a.json") +
                        " --error=" + Quote(dir / "errors.%a") + " --wrap " + Quote(task),
                    &out),
              0)
        << out << ReadFileBytes(dir / "slurm/slurmctld.log");
    const std::string sum = RunCommand(
        "/usr/bin/python3 -c 'import json, sys\n"
        "t = [json.load(open(p))[\"totals\"] for p in sys.argv[1:]]\n"
        "print(sum(x[\"images\"] for x in t), sum(x[\"processed\"] for x in t), "
        "sum(x[\"skipped\"] + x[\"failed\"] for x in t), all(0 < x[\"processed\"] < 200 for x in t), end=\"\")' " +
        Quote(dir / "report.0.json") + " " + Quote(dir / "report.1.json") + " " + Quote(dir / "report.2.json") + " " +
        Quote(dir / "report.3.json"));
    EXPECT_EQ(sum, "200 200 0 True");
    EXPECT_EQ(BorderedOnce(dir / "tree"), "200 0");
}

TEST(ClusterRun, GnuParallelOverChunksOfOneListBordersEveryFileOnce) {
    TempDir dir;
    MakeArchive(dir / "tree");
    std::string out;
    ASSERT_EQ(Shell("cd " + Quote(dir.path()) + " && find tree -name '*.jpg' | parallel --will-cite --pipe -N 50 " +
                        kProgram + " --files-from - --width " + std::to_string(kWidth) + " --color red",
                    &out),
              0)
        << out;
    int processed = 0, runs = 0;
    for (size_t at = 0; (at = out.find("processed ", at)) != std::string::npos; at += 10, ++runs)
        processed += std::stoi(out.substr(at + 10));
    EXPECT_EQ(runs, 4) << out;
    EXPECT_EQ(processed, kFiles) << out;
    EXPECT_EQ(BorderedOnce(dir / "tree"), "200 0");
}
