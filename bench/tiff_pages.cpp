// A TIFF of many tiny pages through the run (load, border, save of every
// page). Items are pages: pages per second must stay about the same from
// 1,000 to 10,000 pages, since each page is found once and appended once
// (a walk of the chain per page made it fall tenfold).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench/BenchQuillet.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLengths[] = {1000, 4000, 10000};

void Put16(std::string& b, uint32_t v) {
    b += char(v);
    b += char(v >> 8);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// n gray pages of 2 x 1 pixels sharing one strip, little-endian.
std::string Pages(int n) {
    std::string b = "II*";
    b += '\0';
    Put32(b, 10);
    b += "\x80\x40";
    const uint32_t tags[][4] = {{256, 3, 1, 2}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 2}};
    const uint32_t dirSize = 2 + 12 * 9 + 4;
    for (int i = 0; i < n; ++i) {
        const uint32_t at = uint32_t(b.size());
        Put16(b, 9);
        for (const auto& t : tags) {
            Put16(b, t[0]);
            Put16(b, t[1]);
            Put32(b, t[2]);
            if (t[1] == 3) {
                Put16(b, t[3]);
                Put16(b, 0);
            } else {
                Put32(b, t[3]);
            }
        }
        Put32(b, i + 1 < n ? at + dirSize : 0);
    }
    return b;
}

fs::path File(int n) {
    return fs::temp_directory_path() / ("quillet-bench-pages-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".tif");
}

TQuillet& Quillet() {
    static TQuillet* q = new TQuillet(2);
    return *q;
}

void BM_Pages(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string bytes = Pages(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(File(n), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        state.ResumeTiming();
        if (!Quillet().Once(File(n))) state.SkipWithError("quillet failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
    std::error_code ec;
    fs::remove(File(n), ec);
}

}  // namespace

BENCHMARK(BM_Pages)->Arg(kLengths[0])->Arg(kLengths[1])->Arg(kLengths[2])->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
