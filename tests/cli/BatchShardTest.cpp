// quillet-batch as scripts and clusters run it: lists split into shards,
// several workers, bordered copies beside the originals, two names of one
// file. Each bordered file is judged by Pillow (size and border pixels).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/WorkerCount.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quillet::test::Quote;
using quillet::test::ReadFileBytes;
using quillet::test::TempDir;
using ::testing::HasSubstr;

namespace {

const std::string kProgram = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
constexpr int kWidth = 40, kHeight = 30;

// A small photo-like JPEG (a gradient, no pure red anywhere), folders made.
void MakeJpeg(const fs::path& file) {
    fs::create_directories(file.parent_path());
    quillet::test::RunCommand("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              " gradient:navy-lime ppm:- | cjpeg -quality 90 -outfile " + Quote(file));
}

// "W H border" as Pillow sees the file: border is "red" when the corner and
// the middle of each edge are near pure red, else "no".
std::string Looks(const fs::path& file, int page = 0) {
    return quillet::test::RunCommand(
        "/usr/bin/python3 -c 'import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.seek(int(sys.argv[2]))\n"
        "im = im.convert(\"RGB\")\n"
        "w, h = im.size\n"
        "red = lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60\n"
        "pts = [(0, 0), (w // 2, 0), (0, h // 2), (w - 1, h - 1), (w // 2, h - 1)]\n"
        "print(w, h, \"red\" if all(red(im.getpixel(p)) for p in pts) else \"no\", end=\"\")' " +
        Quote(file) + " " + std::to_string(page));
}

std::string Bordered(int width) {
    return std::to_string(kWidth + 2 * width) + " " + std::to_string(kHeight + 2 * width) + " red";
}

int Shell(const std::string& command, std::string* out = nullptr) {
    int st = -1;
    const std::string text = quillet::test::RunCommand(command, &st);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// Two processes over the two halves of one list, at the same time, as GNU
// parallel or a scheduler's array job would run them: every file once.
TEST(BatchShards, TwoShardsOverOneListBorderEveryFileOnce) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 14; ++i) files.push_back(dir / ("tree/f" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg"));
    for (const fs::path& f : files) MakeJpeg(f);
    std::string list;
    for (const fs::path& f : files) list += f.string() + "\n";
    quillet::test::WriteFileBytes(dir / "list.txt", list);
    const std::string common = kProgram + " --width 3 --color red --files-from - -j 2";
    const int status = Shell("cd " + Quote(dir.path()) + " && split -n l/2 list.txt shard. && (" + common +
                           " < shard.aa > a.out 2>&1 & " + common + " < shard.ab > b.out 2>&1 & wait)");
    ASSERT_EQ(status, 0);
    int processed = 0;
    for (const char* out : {"a.out", "b.out"}) {
        const std::string text = ReadFileBytes(dir / out);
        const size_t at = text.find("processed ");
        ASSERT_NE(at, std::string::npos) << text;
        processed += std::stoi(text.substr(at + 10));
        EXPECT_THAT(text, HasSubstr(", skipped 0, failed 0")) << text;
    }
    EXPECT_EQ(processed, 14);
    for (const fs::path& f : files) EXPECT_EQ(Looks(f), Bordered(3)) << f;
}

// The images of a run, one per line, as --dry-run lists them.
std::set<std::string> DryRunLines(const std::string& command) {
    std::string out;
    EXPECT_EQ(Shell(command + " --dry-run 2>/dev/null", &out), 0) << command;
    std::set<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// --shard K/N: the N shares of one folder are disjoint and cover its
// images; a share is the same when the folder is named another way and when
// the same files are listed relative to it, so jobs on different machines
// agree without talking.
TEST(BatchShards, SharesOfAFolderAreDisjointCoverItAndDoNotDependOnHowItIsNamed) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        const fs::path f = dir / ("tree/d" + std::to_string(i % 5) + "/p" + std::to_string(i) + ".JPG");
        fs::create_directories(f.parent_path());
        quillet::test::WriteFileBytes(f, "");
    }
    const std::string tree = (dir / "tree").string();
    const std::set<std::string> all = DryRunLines(kProgram + " " + Quote(tree));
    ASSERT_EQ(all.size(), 40u);
    for (int n : {1, 3, 4}) {
        std::set<std::string> seen;
        size_t largest = 0;
        for (int k = 0; k < n; ++k) {
            const std::string shard = " --shard " + std::to_string(k) + "/" + std::to_string(n);
            const std::set<std::string> share = DryRunLines(kProgram + shard + " " + Quote(tree));
            largest = std::max(largest, share.size());
            for (const std::string& f : share) EXPECT_TRUE(seen.insert(f).second) << f << " in two shares";
            // Named with a trailing slash, or relative from its parent: the same share.
            std::set<std::string> other;
            for (const std::string& f : DryRunLines("cd " + Quote(dir.path()) + " && " + kProgram + shard + " tree/"))
                other.insert(tree + "/" + f.substr(f.find("tree/") + 5));
            EXPECT_EQ(other, share) << shard;
            // The same files listed relative to the folder, from inside it.
            std::string list;
            for (const std::string& f : all) list += f.substr(tree.size() + 1) + "\n";
            quillet::test::WriteFileBytes(dir / "list", list);
            std::set<std::string> listed;
            for (const std::string& f : DryRunLines("cd " + Quote(tree) + " && " + kProgram + shard +
                                                    " --files-from " + Quote(dir / "list")))
                listed.insert(tree + "/" + f);
            EXPECT_EQ(listed, share) << shard;
        }
        EXPECT_EQ(seen, all) << n << " shares";
        if (n > 1) {
            EXPECT_LT(largest, all.size()) << "one share took everything";
        }
    }
}

// Four jobs of an array, each its share, at the same time: every file is
// bordered exactly once, a file under two names too, and the four JSON
// reports add up to the folder's images. (Their entries count what else a
// walk met, the other shares' temporary files among them.)
TEST(BatchShards, FourSharesRunTogetherBorderEveryFileExactlyOnce) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 16; ++i) files.push_back(dir / ("tree/f" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg"));
    for (const fs::path& f : files) MakeJpeg(f);
    fs::create_hard_link(files[0], dir / "tree/zz-second-name.jpg");
    std::string jobs;
    for (int k = 0; k < 4; ++k)
        jobs += kProgram + " --shard " + std::to_string(k) + "/4 --width 3 --color red --report json " +
                Quote(dir / "tree") + " > " + Quote(dir / ("r" + std::to_string(k) + ".json")) + " 2>/dev/null & ";
    ASSERT_EQ(Shell("(" + jobs + "wait)"), 0);
    const std::string sum = quillet::test::RunCommand(
        "/usr/bin/python3 -c 'import json, sys\n"
        "t = [json.load(open(p))[\"totals\"] for p in sys.argv[1:]]\n"
        "print(sum(x[\"images\"] + x[\"same_file\"] for x in t), sum(x[\"processed\"] for x in t), "
        "sum(x[\"failed\"] for x in t), min(x[\"images\"] for x in t) < 16, end=\"\")' " +
        Quote(dir / "r0.json") + " " + Quote(dir / "r1.json") + " " + Quote(dir / "r2.json") + " " +
        Quote(dir / "r3.json"));
    EXPECT_EQ(sum, "17 16 0 True");
    for (const fs::path& f : files) EXPECT_EQ(Looks(f), Bordered(3)) << f;
}

// The records of a journal: path -> lines naming it.
std::map<std::string, int> JournalPaths(const fs::path& journal) {
    std::map<std::string, int> paths;
    std::istringstream in(ReadFileBytes(journal));
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (line.rfind("quillet-journal-1\t", 0) == 0 && b != std::string::npos) ++paths[line.substr(a + 1, b - a - 1)];
    }
    return paths;
}

// --journal: a re-run (a requeued array task) borders nothing twice; a file
// changed since its record, or whose copy went, is bordered again; shares
// running together share one journal; a torn last line costs no record.
TEST(BatchJournal, ARerunBordersNothingTwiceAndAChangedFileAgain) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 8; ++i) files.push_back(dir / ("tree/d" + std::to_string(i % 2) + "/p" + std::to_string(i) + ".jpg"));
    for (const fs::path& f : files) MakeJpeg(f);
    const fs::path journal = dir / "journal";
    const std::string run = kProgram + " --width 3 --color red --journal " + Quote(journal) + " ";
    std::string jobs;
    for (int k = 0; k < 3; ++k)
        jobs += run + "--shard " + std::to_string(k) + "/3 " + Quote(dir / "tree") + " >/dev/null 2>&1 & ";
    ASSERT_EQ(Shell("(" + jobs + "wait)"), 0);
    std::map<std::string, int> recorded = JournalPaths(journal);
    ASSERT_EQ(recorded.size(), files.size());
    for (const auto& [path, lines] : recorded) EXPECT_EQ(lines, 1) << path;
    std::vector<std::string> once;
    for (const fs::path& f : files) once.push_back(ReadFileBytes(f));

    // The whole folder again: nothing to do, every file as it was.
    std::string out;
    EXPECT_EQ(Shell(run + Quote(dir / "tree") + " 2>&1", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("processed 0, skipped 0, failed 0, already bordered 8"));
    EXPECT_THAT(out, HasSubstr("already bordered (journal): "));
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(ReadFileBytes(files[i]) == once[i]) << files[i];

    // A new scan under an old name, and a torn line from a killed run.
    MakeJpeg(files[3]);
    {
        std::ofstream j(journal, std::ios::app);
        j << "quillet-journal-1\t" << files[5].string() << "\t12";
    }
    EXPECT_EQ(Shell(run + "--report json " + Quote(dir / "tree") + " 2>/dev/null", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("\"processed\": 1,"));
    EXPECT_THAT(out, HasSubstr("\"already_bordered\": 7,"));
    EXPECT_EQ(Looks(files[3]), Bordered(3));
    EXPECT_EQ(JournalPaths(journal)[files[3].string()], 2);
    EXPECT_EQ(Shell(run + Quote(dir / "tree") + " 2>&1", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("processed 0, skipped 0, failed 0, already bordered 8"));

    // With --output the identity is the copy's: a copy removed is made again.
    const std::string mirror = kProgram + " --width 3 --color red --journal " + Quote(dir / "copies") +
                               " --output " + Quote(dir / "out") + " " + Quote(dir / "tree") + " 2>&1";
    EXPECT_EQ(Shell(mirror, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("processed 8,"));
    fs::remove(dir / "out/d1/p1.jpg");
    EXPECT_EQ(Shell(mirror, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("processed 1, skipped 0, failed 0, already bordered 7"));
    EXPECT_EQ(Looks(dir / "out/d1/p1.jpg"), Bordered(6));  // a copy of the bordered original
    EXPECT_EQ(Looks(files[1]), Bordered(3));                // which stays as it was

    // A journal name that is a link is refused before anything is touched.
    fs::create_symlink(journal, dir / "link");
    EXPECT_EQ(Shell(kProgram + " --journal " + Quote(dir / "link") + " " + Quote(dir / "tree") + " 2>&1", &out), 2);
    EXPECT_THAT(out, HasSubstr("cannot open journal"));
}

// A file under two names is bordered once in place, whichever worker gets it.
TEST(BatchShards, TwoNamesOfOneFileAreBorderedOnce) {
    TempDir dir;
    MakeJpeg(dir / "a/one.jpg");
    MakeJpeg(dir / "b/other.jpg");
    fs::create_hard_link(dir / "a/one.jpg", dir / "b/same.jpg");
    for (int i = 0; i < 4; ++i) MakeJpeg(dir / ("c/x" + std::to_string(i) + ".jpg"));
    std::string out;
    ASSERT_EQ(Shell(kProgram + " -j 3 --width 2 --color red --report json " + Quote(dir.path()), &out), 0);
    EXPECT_EQ(Looks(dir / "a/one.jpg"), Bordered(2));
    EXPECT_EQ(fs::hard_link_count(dir / "a/one.jpg"), 2u);  // the names stay one file
    EXPECT_EQ(Looks(dir / "b/other.jpg"), Bordered(2));
    EXPECT_THAT(out, HasSubstr("\"outcome\": \"same file\""));
    EXPECT_THAT(out, HasSubstr("\"processed\": 6,"));

    // A list naming one file twice, spelt two ways, or under its other name.
    MakeJpeg(dir / "d/twice.jpg");
    fs::create_hard_link(dir / "d/twice.jpg", dir / "d/again.jpg");
    const std::string d = (dir / "d").string();
    quillet::test::WriteFileBytes(dir / "list", d + "/twice.jpg\n" + d + "/../d/twice.jpg\n" + d +
                                                    "/again.jpg\n" + d + "/twice.jpg\n");
    ASSERT_EQ(Shell(kProgram + " -j 2 --width 2 --color red --files-from " + Quote(dir / "list"), &out), 0);
    EXPECT_EQ(Looks(dir / "d/twice.jpg"), Bordered(2));
    EXPECT_THAT(out, HasSubstr("processed 1, skipped 0, failed 0"));
}

// --output: a mirror of the tree, the originals byte for byte as they were.
TEST(BatchShards, OutputMirrorsTheTreeAndLeavesTheOriginals) {
    TempDir dir;
    const std::vector<std::string> names = {"a.jpg", "s/b.jpg", "s/t/c.JPG"};
    for (const std::string& n : names) MakeJpeg(dir / ("src/" + n));
    quillet::test::WriteFileBytes(dir / "src/notes.txt", "x");
    // Two pages: the second is read from the source while the copy is written.
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    quillet::test::RunCommand("convert -size " + size + " gradient:navy-lime -size " + size +
                              " gradient:black-white -compress lzw " + Quote(dir / "src/s/m.tif"));
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(ReadFileBytes(dir / ("src/" + n)));
    const fs::path out = dir / "out";
    fs::create_directories(out / "s");
    quillet::test::WriteFileBytes(out / "s/b.jpg", "an older copy");  // replaced
    for (const char* jobs : {"1", "2"}) {
        ASSERT_EQ(Shell(kProgram + " -j " + jobs + " --width 4 --color red --output " + Quote(out) + " " +
                      Quote(dir / "src")),
                  0);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(ReadFileBytes(dir / ("src/" + names[i])), before[i]) << names[i];
            EXPECT_EQ(Looks(out / names[i]), Bordered(4)) << names[i];
        }
        EXPECT_FALSE(fs::exists(out / "notes.txt"));
        EXPECT_EQ(Looks(out / "s/m.tif", 0), Bordered(4));
        EXPECT_EQ(Looks(out / "s/m.tif", 1), Bordered(4));
    }
    // A list mirrors its paths relative to --base.
    const fs::path listed = dir / "listed";
    std::string result;
    ASSERT_EQ(Shell("printf '%s\\n' " + Quote(dir / "src/s/t/c.JPG") + " " + Quote(dir / "src/a.jpg") + " | " +
                      kProgram + " --files-from - --width 6 --color red --base " + Quote(dir / "src") +
                      " --output " + Quote(listed)),
              0);
    EXPECT_EQ(Looks(listed / "s/t/c.JPG"), Bordered(6));
    EXPECT_EQ(Looks(listed / "a.jpg"), Bordered(6));
    EXPECT_FALSE(fs::exists(listed / "s/b.jpg"));
}

TEST(BatchShards, OutputInsideTheSourceOrAPathOutsideTheBaseIsRefused) {
    TempDir dir;
    MakeJpeg(dir / "src/a.jpg");
    const std::string before = ReadFileBytes(dir / "src/a.jpg");
    fs::create_directory_symlink(dir / "src", dir / "link");
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {"--output " + Quote(dir / "src") + " " + Quote(dir / "src"), "is the source folder or inside it"},
        {"--output " + Quote(dir / "src/sub/out") + " " + Quote(dir / "src/"), "is the source folder or inside it"},
        {"--output " + Quote(dir / "link/out") + " " + Quote(dir / "src"), "is the source folder or inside it"},
        {"--files-from " + Quote(dir / "list") + " --base " + Quote(dir / "src/sub") + " --output " +
             Quote(dir / "o"),
         "not under --base"},
    };
    quillet::test::WriteFileBytes(dir / "list", (dir / "src/a.jpg").string() + "\n");
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Shell(kProgram + " " + c.args + " 2>&1", &out), 2) << c.args;
        EXPECT_THAT(out, HasSubstr(c.error)) << c.args;
        EXPECT_EQ(ReadFileBytes(dir / "src/a.jpg"), before);
    }
    EXPECT_FALSE(fs::exists(dir / "src/sub"));
    EXPECT_FALSE(fs::exists(dir / "o"));
}

// The default number of workers: one per core, as many as memory holds.
TEST(BatchWorkers, DefaultCountFitsTheCoresTheMemoryAndTheFiles) {
    constexpr int64_t MiB = int64_t{1} << 20;
    const struct {
        int cores;
        int64_t available, largest;
        size_t files;
        int workers;
    } cases[] = {
        {8, 64 * 1024 * MiB, 36 * MiB, 1000, 8},    // photos: cores decide
        {8, 1000 * MiB, 100 * MiB, 1000, 4},        // 4 x (2 x 100 + 8) MiB fit, 5 do not
        {8, 100 * MiB, 400 * MiB, 1000, 1},         // never fewer than one
        {8, 64 * 1024 * MiB, 36 * MiB, 3, 3},       // never more than files
        {2, 0, 36 * MiB, 100, 2},                   // memory unknown: cores
        {4, 64 * 1024 * MiB, INT64_MAX, 100, 1},    // a header claiming anything
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkerCountFor(c.cores, c.available, c.largest, c.files), c.workers)
            << c.cores << " " << c.available << " " << c.largest;
}

TEST(BatchWorkers, DecodedSizeFromTheHeaderAlone) {
    TempDir dir;
    const auto make = [&](const std::string& name, const std::string& command) {
        quillet::test::RunCommand(command + " " + Quote(dir / name));
        return (dir / name).string();
    };
    // An EXIF block before the frame header is stepped over.
    const std::string jpeg = make("a.jpg", "convert -size 300x200 gradient: -quality 80");
    quillet::test::RunCommand("exiftool -q -overwrite_original -Artist=someone -ImageDescription=" +
                              std::string(3000, 'x') + " " + Quote(jpeg));
    EXPECT_EQ(HeaderDecodedBytes(jpeg), 300 * 200 * 3);
    EXPECT_EQ(HeaderDecodedBytes(make("g.jpg", "convert -size 30x20 gradient: -colorspace gray")), 30 * 20 * 3);
    EXPECT_EQ(HeaderDecodedBytes(make("c.jpg", "convert -size 30x20 gradient: -colorspace cmyk")), 30 * 20 * 4);
    EXPECT_EQ(HeaderDecodedBytes(make("b.tif", "convert -size 30x20 gradient:red-blue -depth 16 -endian MSB")), 30 * 20 * 6);
    EXPECT_EQ(HeaderDecodedBytes(make("l.tif", "convert -size 33x20 gradient: -monochrome -compress group4")),
              5 * 20);
    EXPECT_EQ(HeaderDecodedBytes(make("r.tif", "convert -size 30x20 gradient:red-blue -depth 8 -compress lzw -endian LSB")),
              30 * 20 * 3);
    quillet::test::WriteFileBytes(dir / "x.jpg", "\xFF\xD8\xFF");
    EXPECT_EQ(HeaderDecodedBytes((dir / "x.jpg").string()), 0);
    EXPECT_EQ(HeaderDecodedBytes((dir / "none.jpg").string()), 0);
}

// Links planted in the output folder by whoever may write there: the copies
// never go through them, each such copy is reported, the rest are written.
TEST(BatchShards, OutputNeverWritesThroughALinkPlantedInIt) {
    TempDir dir;
    for (const char* n : {"src/a.jpg", "src/s/b.jpg", "src/c.jpg"}) MakeJpeg(dir / n);
    quillet::test::WriteFileBytes(dir / "victim", "root's own file");
    fs::create_directories(dir / "elsewhere");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    fs::create_symlink(dir / "victim", out / "a.jpg");
    fs::create_directory_symlink(dir / "elsewhere", out / "s");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        std::string said;
        EXPECT_NE(Shell(kProgram + " -j " + jobs + " --width 4 --color red --output " + Quote(out) + " " +
                            Quote(dir / "src") + " 2>&1",
                        &said),
                  0);
        EXPECT_EQ(ReadFileBytes(dir / "victim"), "root's own file");
        EXPECT_TRUE(fs::is_symlink(out / "a.jpg"));
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_THAT(said, HasSubstr((out / "a.jpg").string() + "\". It is a symbolic link"));
        EXPECT_THAT(said, HasSubstr("not written: " + (out / "s").string() + " is a symbolic link"));
        EXPECT_EQ(Looks(out / "c.jpg"), Bordered(4));
    }
}

// A pipe named in a list is reported, not waited on for ever.
TEST(BatchShards, APipeInTheListIsReportedNotWaitedOn) {
    TempDir dir;
    MakeJpeg(dir / "a.jpg");
    quillet::test::RunCommand("mkfifo " + Quote(dir / "pipe.jpg"));
    std::string said;
    const int status = Shell("printf '%s\\n' " + Quote(dir / "pipe.jpg") + " " + Quote(dir / "a.jpg") +
                                 " | timeout 60 " + kProgram + " --files-from - --width 4 --color red 2>&1",
                             &said);
    EXPECT_EQ(status, 1) << said;  // 124 when the run hung
    EXPECT_THAT(said, HasSubstr((dir / "pipe.jpg").string() + "\". It is not a regular file"));
    EXPECT_EQ(Looks(dir / "a.jpg"), Bordered(4));
}
