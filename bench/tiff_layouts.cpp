// The layouts no pixel format holds, through the run beside the libtiff
// floor: a 16-bit CMYK A4 page (bordered in its own samples) and a
// three-level tiled pyramid of an A4 scan (every level made again). The
// floor decodes, borders and re-encodes the same file with the same layout,
// then fsyncs and renames (TiffFloor.h, TiffPyramidFloor.h). Prints the time
// ratio per file (target <= 1.3).
//
// The files are scan_cmyk16.tif and scan_pyramid.tif of the bench corpus
// (scripts/make-bench-corpus).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchQuillet.h"
#include "bench/BenchRatio.h"
#include "bench/TiffFloor.h"
#include "bench/TiffPyramidFloor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBorder = 8;

struct TLayoutScan {
    const char* name;
    bool (*floor)(const fs::path&, int);
};
const TLayoutScan kScans[] = {{"scan_cmyk16.tif", TiffFloorOnce}, {"scan_pyramid.tif", TiffPyramidFloorOnce}};

fs::path WorkDir() { return BenchWorkDir("layouts"); }

TQuillet& Quillet() {
    static TQuillet* q = new TQuillet(kBorder);
    return *q;
}

fs::path Fresh(const char* scan, const char* who) { return FreshCorpusCopy(WorkDir(), scan, who); }

void BM_Floor(benchmark::State& state, const TLayoutScan* scan) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path file = Fresh(scan->name, "floor");
        state.ResumeTiming();
        if (!scan->floor(file, kBorder)) state.SkipWithError("floor failed");
    }
}

void BM_Quillet(benchmark::State& state, const TLayoutScan* scan) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path file = Fresh(scan->name, "quillet");
        state.ResumeTiming();
        if (!Quillet().Once(file)) state.SkipWithError("quillet failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const TLayoutScan& scan : kScans)
        if (!fs::exists(BenchCorpusFile(scan.name))) {
            std::fprintf(stderr, "no %s: %s\n", BenchCorpusFile(scan.name).c_str(), kMakeBenchCorpusHint);
            return 1;
        }
    for (const TLayoutScan& scan : kScans) {
        benchmark::RegisterBenchmark((std::string("BM_Floor/") + scan.name).c_str(), BM_Floor, &scan)
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_Quillet/") + scan.name).c_str(), BM_Quillet, &scan)
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const TLayoutScan& scan : kScans) {
        const std::string s = scan.name;
        std::printf("%s time ratio quillet / libtiff floor: %.3f (target <= 1.3)\n", scan.name,
                    reporter.Real("BM_Quillet/" + s, "BM_Floor/" + s));
    }
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    return 0;
}
