// Assign of a 4000 x 3000 ie24RGB bitmap in memory into a bitmap that must
// allocate its storage, beside a plain memcpy of the same bytes into a
// freshly allocated buffer. Prints the ratio of the two (target <= 1.5).
#include <benchmark/benchmark.h>

#include "bench/BenchRatio.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "imaging/TIEBitmap.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

TIEBitmap& Source() {
    static TIEBitmap* src = [] {
        auto* b = new TIEBitmap();
        b->SetMemoryThreshold(int64_t{1} << 40);
        b->Allocate(kWidth, kHeight, ie24RGB);
        for (int r = 0; r < kHeight; ++r) {
            uint8_t* p = b->GetRow(r);
            for (int64_t i = 0; i < b->RowLength(); ++i) p[i] = static_cast<uint8_t>(r + i * 3);
        }
        return b;
    }();
    return *src;
}

void BM_BitmapAssign(benchmark::State& state) {
    TIEBitmap& src = Source();
    for (auto _ : state) {
        TIEBitmap dst;
        dst.SetMemoryThreshold(int64_t{1} << 40);
        dst.Assign(src);
        benchmark::DoNotOptimize(dst.GetRow(kHeight / 2));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * src.RowLength() * kHeight);
}

void BM_MemcpyFreshBuffer(benchmark::State& state) {
    TIEBitmap& src = Source();
    const size_t bytes = static_cast<size_t>(src.RowLength()) * kHeight;
    const uint8_t* from = src.GetRow(kHeight - 1);  // the block starts with the bottom line
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
        std::memcpy(buf.get(), from, bytes);
        benchmark::DoNotOptimize(buf.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_MemcpyFreshBuffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BitmapAssign)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double r = reporter.Real("BM_BitmapAssign", "BM_MemcpyFreshBuffer"); r > 0)
        std::printf("Assign / memcpy time ratio: %.2f (target <= 1.5)\n", r);
    benchmark::Shutdown();
    return 0;
}
