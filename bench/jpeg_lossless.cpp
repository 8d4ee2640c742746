// quillet-batch --lossless on one photo beside jpegtran -copy all on the
// same file, each as its own process (start-up and file writing included),
// and our steps in this process for the memory figure. Prints the time
// ratio (target <= 1.2) and the peak memory of one file above the resting
// process against the two coefficient arrays (source and bordered, 128
// bytes a block each; target <= 1.1 x them).
//
//   bench_jpeg_lossless [benchmark flags]
//
// The photo is photo.jpg of the bench corpus (scripts/make-bench-corpus), or
// QUILLET_BENCH_PHOTO; quillet-batch is the one built beside this program,
// or QUILLET_BATCH.
#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchMemory.h"
#include "bench/BenchRatio.h"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "app/TLosslessJpegSteps.h"
#include "bench/BenchQuillet.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kBorder = 16;  // whole MCUs of 4:4:4, 4:2:2 and 4:2:0 alike

fs::path Photo() {
    if (const char* p = std::getenv("QUILLET_BENCH_PHOTO")) return p;
    return BenchCorpusFile("photo.jpg");
}

fs::path Program() {
    if (const char* p = std::getenv("QUILLET_BATCH")) return p;
    return fs::path(QUILLET_BENCH_BINARY_DIR) / "quillet-batch";
}

fs::path WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("quillet-bench-lossless-" + std::to_string(getpid()));
        fs::create_directories(d / "run");
        return d;
    }();
    return dir;
}

// Runs a program to its end with standard output and error discarded;
// false unless it exits 0. peakKb, when given, gets its peak resident size.
bool RunProgram(const std::vector<std::string>& args, long* peakKb = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    if (peakKb) *peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> JpegtranArgs() {
    return {"/usr/bin/jpegtran", "-copy", "all", "-outfile", (WorkDir() / "jpegtran.jpg").string(), Photo().string()};
}

std::vector<std::string> QuilletArgs() {
    return {Program().string(), "--lossless=strict", "--width", std::to_string(kBorder), (WorkDir() / "run").string()};
}

void CopyPhotoIn() {
    fs::copy_file(Photo(), WorkDir() / "run" / "photo.JPG", fs::copy_options::overwrite_existing);
}

void BM_JpegtranCopyAll(benchmark::State& state) {
    for (auto _ : state)
        if (!RunProgram(JpegtranArgs())) state.SkipWithError("jpegtran failed");
}

void BM_QuilletLossless(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CopyPhotoIn();
        state.ResumeTiming();
        if (!RunProgram(QuilletArgs())) state.SkipWithError("quillet-batch --lossless failed");
    }
}

BENCHMARK(BM_JpegtranCopyAll)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_QuilletLossless)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The two coefficient arrays of the photo bordered by kBorder, in bytes.
double CoefficientArrays() {
    jpeg_decompress_struct d{};
    jpeg_error_mgr je{};
    d.err = jpeg_std_error(&je);
    jpeg_create_decompress(&d);
    FILE* f = std::fopen(Photo().c_str(), "rb");
    if (!f) return 0;
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    double blocks = 0;
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& c = d.comp_info[ci];
        const auto count = [&](double w, double h) {
            const double bw = std::ceil(std::ceil(w * c.h_samp_factor / d.max_h_samp_factor) / 8);
            const double bh = std::ceil(std::ceil(h * c.v_samp_factor / d.max_v_samp_factor) / 8);
            return std::ceil(bw / c.h_samp_factor) * c.h_samp_factor * std::ceil(bh / c.v_samp_factor) *
                   c.v_samp_factor;
        };
        blocks += count(d.image_width, d.image_height);
        blocks += count(d.image_width + 2.0 * kBorder, d.image_height + 2.0 * kBorder);
    }
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return blocks * sizeof(JBLOCK);
}

// One file through quillet-batch's lossless steps in this process; its
// peak above the resting process in kB.
long InProcessPeakKb() {
    TQuillet q(kBorder);
    TBorderSettings s;
    s.left = kBorder;
    s.uniform = true;
    TLosslessJpegSteps steps(q.steps, q.source, [s] { return s; }, TLosslessMode::strict);
    const std::string file = (WorkDir() / "run" / "photo.JPG").string();
    CopyPhotoIn();
    const long base = ReadStatusKb("VmRSS:");
    ResetPeakMemory();
    const bool ok = steps.LoadFile(file) == TLoadOutcome::loaded && steps.ComposeBorder() && steps.SaveFile(file).saved;
    const long peak = ReadStatusKb("VmHWM:") - base;
    return ok ? peak : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(Photo())) {
        std::fprintf(stderr, "no photo at %s: %s\n", Photo().c_str(), kMakeBenchCorpusHint);
        return 1;
    }
    if (!fs::exists(Program())) {
        std::fprintf(stderr, "no quillet-batch at %s: build it, or set QUILLET_BATCH\n", Program().c_str());
        return 1;
    }
    // The children first: a spawned program starts its peak from ours.
    long jpegtranPeak = 0, quilletPeak = 0;
    CopyPhotoIn();
    RunProgram(JpegtranArgs(), &jpegtranPeak);
    RunProgram(QuilletArgs(), &quilletPeak);
    const double arrays = CoefficientArrays();
    const long inProcess = InProcessPeakKb();

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double r = reporter.Real("BM_QuilletLossless", "BM_JpegtranCopyAll"); r > 0)
        std::printf("time ratio quillet-batch --lossless / jpegtran -copy all: %.3f (target <= 1.2)\n", r);
    std::printf("coefficient arrays, source and bordered: %.1f MB\n", arrays / 1048576);
    std::printf("peak memory of one file above the resting process: %.1f MB (%.3f x the arrays; target <= 1.1)\n",
                inProcess / 1024.0, inProcess * 1024.0 / arrays);
    std::printf("peak resident size of the whole process: jpegtran %.1f MB, quillet-batch %.1f MB\n",
                jpegtranPeak / 1024.0, quilletPeak / 1024.0);
    fs::remove_all(WorkDir());
    return 0;
}
