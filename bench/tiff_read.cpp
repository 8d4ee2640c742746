// Loading a whole TIFF page against libtiff decoding it, side by side: our
// reader (directory, record, every strip through its codec and the row
// conversion into a bitmap, pixel formats kept) against libtiff reading every
// strip with TIFFReadEncodedStrip into one buffer. Both read the file from
// memory. Inputs come from scripts/make-bench-corpus; the ratios ours /
// libtiff (medians of the repetitions) are printed after the runs.
#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchRatio.h"
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codecs/IEInitialize.h"
#include "codecs/tiff/TIFFReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"

namespace {

// Each corpus file is read once and cached by name; std::map keeps the returned reference valid as
// other names are added. A file that cannot be opened stays cached as an empty vector, which both
// benchmarks treat as a missing corpus.
const std::vector<char>& FileBytes(const char* name) {
    static std::map<std::string, std::vector<char>> files;
    auto [at, fresh] = files.try_emplace(name);
    if (fresh) {
        std::ifstream in(BenchCorpusFile(name), std::ios::binary);
        at->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return at->second;
}

// A read-only view of the cached bytes. pos is libtiff's cursor, one for each open.
struct TMemFile {
    const std::vector<char>* data;
    toff_t pos = 0;
};
// Reads at most what remains after pos; at or past the end, nothing is read.
tsize_t MemRead(thandle_t h, tdata_t b, tsize_t n) {
    auto* f = static_cast<TMemFile*>(h);
    const tsize_t k = std::min<tsize_t>(n, tsize_t(f->data->size()) - tsize_t(f->pos));
    if (k <= 0) return 0;
    std::memcpy(b, f->data->data() + f->pos, size_t(k));
    f->pos += toff_t(k);
    return k;
}
// Writes are refused by reporting 0 bytes; the files are only opened for reading.
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TMemFile*>(h);
    f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data->size() + off;
    return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->data->size(); }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }  // read through, as our reader does
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Each iteration builds a new bitmap, new parameters and a new memory stream over the cached
// bytes, so the whole load, directory parse included, is timed.
void Ours(benchmark::State& state, const char* name) {
    // Called before the timing loop, so set-up is not counted.
    IEInitialize();
    const std::vector<char>& file = FileBytes(name);
    if (file.empty()) {
        state.SkipWithError(kMakeBenchCorpusHint);
        return;
    }
    for (auto _ : state) {
        TIEBitmap bitmap;
        TIOParamsVals params;
        params.nativePixelFormat = true;
        TIEMemoryStream stream(file.data(), int64_t(file.size()));
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        int count = 0;
        // A failed load ends the benchmark at once with an error, instead of timing a partial run.
        if (!ReadTIFF(bitmap, stream, count, TTIFFReadOptions{}, progress, params).Loaded()) {
            state.SkipWithError("our reader did not load the file");
            return;
        }
        // Touching the first row keeps the load from being optimised away.
        benchmark::DoNotOptimize(bitmap.GetRow(0));
    }
}

// The file is opened anew on every iteration, so libtiff's directory reading is timed just as ours
// is.
void Libtiff(benchmark::State& state, const char* name) {
    const std::vector<char>& file = FileBytes(name);
    if (file.empty()) {
        state.SkipWithError(kMakeBenchCorpusHint);
        return;
    }
    for (auto _ : state) {
        TMemFile f{&file};
        TIFF* t = TIFFClientOpen(name, "rm", &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
        if (!t) {
            state.SkipWithError("libtiff cannot open the file");
            return;
        }
        const tstrip_t strips = TIFFNumberOfStrips(t);
        const tmsize_t stripSize = TIFFStripSize(t);
        // One slot per strip at full strip size, even though the last strip may decode to fewer
        // bytes.
        std::vector<uint8_t> pixels(size_t(stripSize) * strips);
        for (tstrip_t s = 0; s < strips; ++s)
            TIFFReadEncodedStrip(t, s, pixels.data() + size_t(s) * size_t(stripSize), stripSize);
        TIFFClose(t);
        benchmark::DoNotOptimize(pixels.data());
    }
}

const char* const kFiles[] = {"scan_g4.tif", "scan_gray_lzw.tif", "scan_rgb_lzw.tif"};

// Registered at run time because each benchmark takes the file name as its argument. Nine
// repetitions reporting only aggregates give the medians the ratios use.
void Register() {
    for (const char* name : kFiles) {
        benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), Ours, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("Libtiff/") + name).c_str(), Libtiff, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Silences libtiff's warnings so they do not break into the table.
    TIFFSetWarningHandler(nullptr);
    Register();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU time is the fairer figure on a shared machine; wall time is shown too.
    std::cout << "\nratio ours / libtiff, medians: cpu, wall (target <= 1.1)\n";
    for (const char* name : kFiles) {
        const std::string ours = std::string("Ours/") + name, theirs = std::string("Libtiff/") + name;
        const double wall = reporter.Real(ours, theirs);
        if (wall <= 0) continue;
        std::printf("  %-18s %.2f  %.2f\n", name, reporter.Cpu(ours, theirs), wall);
    }
    return 0;
}
