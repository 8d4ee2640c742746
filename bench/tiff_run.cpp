// One .TIF scan through the run (load, border, atomic save) beside the floor:
// libtiff decoding the same file into a bordered buffer and encoding it with
// the same compression and predictor into a temporary file, fsync and
// rename. Prints per scan the time ratio (target <= 1.3, 1.5 for Group 4)
// and the peak memory of one file (target <= 2.5 x the decoded image).
//
// The scans are scan_g4.tif, scan_gray_lzw.tif, scan_rgb_lzw.tif and
// scan_rgb_zip.tif of the bench corpus (scripts/make-bench-corpus).
#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchMemory.h"
#include "bench/BenchQuillet.h"
#include "bench/BenchRatio.h"
#include "bench/TiffFloor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include "app/TViewFileSteps.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"

namespace fs = std::filesystem;

namespace {

// A whole number of bytes on a bilevel row, so the floor copies rows as bytes.
constexpr int kBorder = 8;
const char* const kScans[] = {"scan_g4.tif", "scan_gray_lzw.tif", "scan_rgb_lzw.tif", "scan_rgb_zip.tif"};

fs::path WorkDir() { return BenchWorkDir("tiff"); }

bool FloorOnce(const fs::path& file) { return TiffFloorOnce(file, kBorder); }

TQuillet& Quillet() {
    static TQuillet* q = new TQuillet(kBorder);
    return *q;
}

fs::path Fresh(const char* scan, const char* who) { return FreshCorpusCopy(WorkDir(), scan, who); }

void BM_Floor(benchmark::State& state, const char* scan) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path file = Fresh(scan, "floor");
        state.ResumeTiming();
        if (!FloorOnce(file)) state.SkipWithError("floor failed");
    }
}

void BM_Quillet(benchmark::State& state, const char* scan) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path file = Fresh(scan, "quillet");
        state.ResumeTiming();
        if (!Quillet().Once(file)) state.SkipWithError("quillet failed");
    }
}


double DecodedBytes(const fs::path& file) {
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return 0;
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, spp = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFClose(t);
    return double((size_t(w) * bits * spp + 7) / 8) * h;
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* scan : kScans)
        if (!fs::exists(BenchCorpusFile(scan))) {
            std::fprintf(stderr, "no %s: %s\n", BenchCorpusFile(scan).c_str(), kMakeBenchCorpusHint);
            return 1;
        }
    // Peak memory of one file each, above what the process held before it
    // (the program's start-up, views and codec table, is not the file's).
    Quillet();
    std::vector<std::string> memory;
    for (const char* scan : kScans) {
        const double decoded = DecodedBytes(BenchCorpusFile(scan));
        long base = ReadStatusKb("VmRSS:");
        ResetPeakMemory();
        FloorOnce(Fresh(scan, "floor"));
        const long floorPeak = ReadStatusKb("VmHWM:") - base;
        base = ReadStatusKb("VmRSS:");
        ResetPeakMemory();
        Quillet().Once(Fresh(scan, "quillet"));
        const long ourPeak = ReadStatusKb("VmHWM:") - base;
        char line[256];
        std::snprintf(line, sizeof line, "%s peak memory: floor %.2f x decoded, quillet %.2f x decoded (target <= 2.5)\n",
                      scan, floorPeak * 1024.0 / decoded, ourPeak * 1024.0 / decoded);
        memory.push_back(line);
    }
    for (const char* scan : kScans) {
        benchmark::RegisterBenchmark((std::string("BM_Floor/") + scan).c_str(), BM_Floor, scan)
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_Quillet/") + scan).c_str(), BM_Quillet, scan)
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* scan : kScans) {
        const std::string s = scan;
        std::printf("%s time ratio quillet / libtiff floor: %.3f (target <= %s)\n", scan,
                    reporter.Real("BM_Quillet/" + s, "BM_Floor/" + s), s == "scan_g4.tif" ? "1.5" : "1.3");
    }
    for (const auto& m : memory) std::fputs(m.c_str(), stdout);
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    return 0;
}
