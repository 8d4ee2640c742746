// One .TIF scan through the run (load, border, atomic save) beside the floor:
// libtiff decoding the same file into a bordered buffer and encoding it with
// the same compression and predictor into a temporary file, fsync and
// rename. Prints per scan the time ratio (target <= 1.3, 1.5 for Group 4)
// and the peak memory of one file (target <= 2.5 x the decoded image).
//
// The scans are scan_g4.tif, scan_gray_lzw.tif and scan_rgb_lzw.tif of the
// bench corpus (scripts/make-bench-corpus).
#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchMemory.h"
#include "bench/BenchQuillet.h"
#include "bench/BenchRatio.h"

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
const char* const kScans[] = {"scan_g4.tif", "scan_gray_lzw.tif", "scan_rgb_lzw.tif"};

fs::path WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("quillet-bench-tiff-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The floor: decode every strip into the bordered image, write it with the
// same layout into a temporary file, fsync, rename over the target.
bool FloorOnce(const fs::path& file) {
    TIFF* in = TIFFOpen(file.c_str(), "r");
    if (!in) return false;
    uint32_t w = 0, h = 0, rps = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, compression = 1, predictor = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps > h) rps = h;
    const uint32_t W = w + 2 * kBorder, H = h + 2 * kBorder;
    const size_t pixelBits = size_t(bits) * spp, inRow = (size_t(w) * pixelBits + 7) / 8;
    const size_t outRow = (size_t(W) * pixelBits + 7) / 8, lead = kBorder * pixelBits / 8;
    // White border: 0 bits on a WhiteIsZero page, 0xFF bytes otherwise.
    std::vector<uint8_t> image(outRow * H, photometric == PHOTOMETRIC_MINISWHITE ? 0 : 0xFF);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(in)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(in, s, strip.data(), tmsize_t(strip.size()));
        if (n < 0) return TIFFClose(in), false;
        for (size_t r = 0; r < size_t(n) / inRow; ++r)
            std::memcpy(image.data() + (kBorder + size_t(s) * rps + r) * outRow + lead, strip.data() + r * inRow, inRow);
    }
    TIFFClose(in);

    const fs::path temp = file.string() + ".tmp";
    TIFF* out = TIFFOpen(temp.c_str(), "w");
    if (!out) return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (compression == COMPRESSION_LZW) TIFFSetField(out, TIFFTAG_PREDICTOR, predictor);
    const uint32_t outRps = TIFFDefaultStripSize(out, 0);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, outRps);
    for (uint32_t y = 0, s = 0; y < H; y += outRps, ++s) {
        const uint32_t rows = std::min(outRps, H - y);
        if (TIFFWriteEncodedStrip(out, s, image.data() + size_t(y) * outRow, tmsize_t(rows * outRow)) < 0)
            return TIFFClose(out), false;
    }
    TIFFFlush(out);
    fsync(TIFFFileno(out));
    TIFFClose(out);
    return std::rename(temp.c_str(), file.c_str()) == 0;
}


TQuillet& Quillet() {
    static TQuillet* q = new TQuillet(kBorder);
    return *q;
}

fs::path Fresh(const char* scan, const char* who) {
    const fs::path file = WorkDir() / (std::string(who) + "_" + scan);
    fs::copy_file(BenchCorpusFile(scan), file, fs::copy_options::overwrite_existing);
    return file;
}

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
