// One .JPG file of the run (load, border, save, undo snapshot and all)
// beside the physical floor: libjpeg-turbo decoding the same photo straight
// into a bordered buffer and encoding it at quality 80 with 2x2 chroma
// subsampling. Prints the time ratio (target <= 1.2) and the peak memory of
// one file in each (target <= 2.5 x the decoded image).
//
//   bench_jpeg_file [benchmark flags]        side by side, ratio at the end
//   bench_jpeg_file --floor-once IN OUT      the floor once (for /usr/bin/time)
//
// The photo is photo.jpg of the bench corpus (scripts/make-bench-corpus), or
// QUILLET_BENCH_PHOTO.
#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchMemory.h"
#include "bench/BenchQuillet.h"
#include "bench/BenchRatio.h"
#include "bench/JpegFloor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "app/TViewFileSteps.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imageio/TIEBufferedReadStream.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBorder = 2;

fs::path Photo() {
    if (const char* p = std::getenv("QUILLET_BENCH_PHOTO")) return p;
    return BenchCorpusFile("photo.jpg");
}

fs::path WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("quillet-bench-jpeg-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The floor: read the file, decode into a buffer that already has the
// border, fill the border, encode, write the file.
bool FloorOnce(const fs::path& in, const fs::path& out) {
    const std::vector<uint8_t> src = ReadAll(in);
    if (src.empty()) return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr je{};
    d.err = jpeg_std_error(&je);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, src.data(), src.size());
    std::vector<uint8_t> img;
    size_t w = 0, h = 0;
    DecodeBorderedJpeg(d, kBorder, img, w, h);
    jpeg_destroy_decompress(&d);

    // A fresh file: truncating an old one makes some file systems flush it
    // on close, which is no part of the floor.
    std::error_code ec;
    fs::remove(out, ec);
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return false;
    EncodeFloorJpeg(f, img.data(), w, h);
    std::fclose(f);
    return true;
}

TQuillet& Quillet() {
    static TQuillet* q = new TQuillet(kBorder);
    return *q;
}

void BM_FloorLibjpegTurbo(benchmark::State& state) {
    const fs::path out = WorkDir() / "floor.jpg";
    for (auto _ : state)
        if (!FloorOnce(Photo(), out)) state.SkipWithError("floor failed (no photo?)");
}

void BM_QuilletOneFile(benchmark::State& state) {
    const fs::path file = WorkDir() / "photo.JPG";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(Photo(), file, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (!Quillet().Once(file)) state.SkipWithError("quillet file failed");
    }
}

// Our reader on the photo, as a file load does it (buffered, 64 KiB).
void ReadPhoto(TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& rec) {
    TIEWideFileStream in(Photo().string(), fmOpenRead);
    TIEBufferedReadStream buf(&in, 65536, true);
    (void)ReadJpeg(buf, bmp, TJpegReadOptions{}, rec, params);
}

// The codec alone: file in, our reader, our writer, file out, no border
// and no views; shows how much of the run is the JPEG glue.
void BM_QuilletCodecOnly(benchmark::State& state) {
    const fs::path out = WorkDir() / "codec.jpg";
    for (auto _ : state) {
        TIEBitmap bmp;
        TIOParamsVals params;
        bool abort = false;
        TProgressRec rec;
        rec.Aborting = &abort;
        ReadPhoto(bmp, params, rec);
        TIEWideFileStream o(out.string(), fmCreate);
        RefreshJpegMarkers(params);
        WriteJpeg(o, bmp, params, rec);
        if (abort) state.SkipWithError("codec failed");
    }
}

// Decoding alone, both ways, to tell the reader's glue from the library.
void BM_FloorDecodeOnly(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> src = ReadAll(Photo());
        jpeg_decompress_struct d{};
        jpeg_error_mgr je{};
        d.err = jpeg_std_error(&je);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, src.data(), src.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        std::vector<uint8_t> img(size_t(d.output_width) * 3 * d.output_height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW p = img.data() + size_t(d.output_width) * 3 * d.output_scanline;
            jpeg_read_scanlines(&d, &p, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(img.data());
    }
}

void BM_QuilletReadOnly(benchmark::State& state) {
    for (auto _ : state) {
        TIEBitmap bmp;
        TIOParamsVals params;
        bool abort = false;
        TProgressRec rec;
        rec.Aborting = &abort;
        ReadPhoto(bmp, params, rec);
        if (abort) state.SkipWithError("read failed");
    }
}

BENCHMARK(BM_FloorDecodeOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_QuilletReadOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FloorLibjpegTurbo)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_QuilletOneFile)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_QuilletCodecOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--floor-once") return FloorOnce(argv[2], argv[3]) ? 0 : 1;
    if (!fs::exists(Photo())) {
        std::fprintf(stderr, "no photo at %s: %s\n", Photo().c_str(), kMakeBenchCorpusHint);
        return 1;
    }
    // Peak memory of one file each, above what the process held before it;
    // measured first, while no view holds an image yet.
    const fs::path file = WorkDir() / "photo.JPG";
    fs::copy_file(Photo(), file, fs::copy_options::overwrite_existing);
    const double decoded = 4000.0 * 3000 * 3;
    long base = ReadStatusKb("VmRSS:");
    ResetPeakMemory();
    FloorOnce(Photo(), WorkDir() / "floor.jpg");
    const long floorPeak = ReadStatusKb("VmHWM:") - base;
    base = ReadStatusKb("VmRSS:");
    ResetPeakMemory();
    Quillet().Once(file);
    const long quilletPeak = ReadStatusKb("VmHWM:") - base;
    char memLine[256];
    std::snprintf(memLine, sizeof memLine,
                  "peak memory above the resting process: floor %.1f MB (%.2f x decoded), quillet %.1f MB (%.2f x "
                  "decoded; target <= 2.5)\n",
                  floorPeak / 1024.0, floorPeak * 1024.0 / decoded, quilletPeak / 1024.0, quilletPeak * 1024.0 / decoded);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double r = reporter.Real("BM_QuilletOneFile", "BM_FloorLibjpegTurbo"); r > 0)
        std::printf("time ratio quillet / floor: %.3f (target <= 1.2)\n", r);
    if (double r = reporter.Real("BM_QuilletCodecOnly", "BM_FloorLibjpegTurbo"); r > 0)
        std::printf("time ratio codec alone / floor: %.3f\n", r);

    // Where one file's time goes (median of five runs each).
    {
        std::vector<double> load, compose, save;
        for (int i = 0; i < 5; ++i) {
            fs::copy_file(Photo(), file, fs::copy_options::overwrite_existing);
            double ph[3] = {};
            Quillet().Once(file, ph);
            load.push_back(ph[0]), compose.push_back(ph[1]), save.push_back(ph[2]);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("one file by phase (median ms): load %.1f, border %.1f, save %.1f\n", median(load), median(compose),
                    median(save));
    }

    std::printf("%s", memLine);
    fs::remove_all(WorkDir());
    return 0;
}
