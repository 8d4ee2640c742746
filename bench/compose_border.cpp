// The border of one 4000 x 3000 ie24RGB image (view copy, undo snapshot and
// canvas enlargement included) against copies of the same bytes with memcpy,
// side by side in one run. The ratios are printed at the end, with those of
// a bare file write of the image (the floor of one undo snapshot).
#include <benchmark/benchmark.h>

#include "bench/BenchRatio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/TBorderComposer.h"
#include "imaging/TIEGlobalSettings.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"

namespace {

constexpr int kW = 4000, kH = 3000;
constexpr size_t kBytes = size_t(kW) * 3 * kH;

std::vector<uint8_t>& Source() {
    static std::vector<uint8_t> src = [] {
        std::vector<uint8_t> v(kBytes);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        return v;
    }();
    return src;
}

// One memcpy of the image into a buffer that already exists.
void MemcpyWarm(benchmark::State& state) {
    std::vector<uint8_t>& src = Source();
    std::vector<uint8_t> dst(kBytes, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

// One memcpy of the image into a freshly allocated buffer (the page faults
// of new storage included).
void MemcpyFresh(benchmark::State& state) {
    std::vector<uint8_t>& src = Source();
    for (auto _ : state) {
        auto* dst = static_cast<uint8_t*>(std::malloc(kBytes));
        std::memcpy(dst, src.data(), kBytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        std::free(dst);
    }
}

// The same into fresh storage asking for huge pages (what a bitmap allocator
// could do for image-sized blocks), for orientation.
void MemcpyFreshHugePages(benchmark::State& state) {
    std::vector<uint8_t>& src = Source();
    const size_t len = (kBytes + (2u << 20) - 1) & ~size_t((2u << 20) - 1);
    for (auto _ : state) {
        void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap");
            break;
        }
        madvise(p, len, MADV_HUGEPAGE);
        std::memcpy(p, src.data(), kBytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        munmap(p, len);
    }
}

// The floor of an undo snapshot: one write of the image's bytes into a
// temporary file in the folder the snapshots use, through the page cache.
std::string SnapshotFolder() {
    std::string folder = IEGlobalSettings().tempFolder;
    if (folder.empty()) {
        const char* env = std::getenv("TMPDIR");
        folder = (env && *env) ? env : "/tmp";
    }
    return folder;
}

int OpenScratch() {
    std::string path = SnapshotFolder() + "/quillet-bench-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) unlink(path.c_str());
    return fd;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    for (off_t off = 0; n;) {
        const ssize_t r = pwrite(fd, p, n, off);
        if (r <= 0) return false;
        p += r;
        off += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Into a file that already has the image's size (its pages are cached).
void PwriteReused(benchmark::State& state) {
    const int fd = OpenScratch();
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBytes)) != 0 || !WriteAll(fd, Source().data(), kBytes)) {
        state.SkipWithError("scratch file");
        return;
    }
    for (auto _ : state)
        if (!WriteAll(fd, Source().data(), kBytes)) state.SkipWithError("write");
    close(fd);
}

// Into a new file each time (created, written, closed: its pages are
// allocated and freed again).
void PwriteFresh(benchmark::State& state) {
    for (auto _ : state) {
        const int fd = OpenScratch();
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBytes)) != 0 || !WriteAll(fd, Source().data(), kBytes)) {
            state.SkipWithError("scratch file");
            if (fd >= 0) close(fd);
            break;
        }
        close(fd);
    }
}

struct Views {
    TImageView v1, v2;
    Views() {
        TIEBitmap* b = v1.GetBitmap();
        if (!b->Allocate(kW, kH, ie24RGB)) std::abort();
        const uint8_t* s = Source().data();
        for (int y = 0; y < kH; ++y) std::memcpy(b->GetRow(y), s + size_t(y) * kW * 3, size_t(kW) * 3);
    }
};

void Compose(benchmark::State& state, TBorderSettings s) {
    Views views;
    for (auto _ : state) {
        ComposeBorder(views.v1, views.v2, s);
        benchmark::DoNotOptimize(views.v2.GetBitmap()->GetRow(0));
    }
    if (views.v2.GetImageProc()->UndoCount() != 1) state.SkipWithError("no undo snapshot");
}

void ComposeUniform(benchmark::State& state) { Compose(state, TBorderSettings{0, 2, 0, 0, true, clWhite}); }
void ComposePerEdge(benchmark::State& state) { Compose(state, TBorderSettings{10, 20, 30, 40, false, clWhite}); }

// A bilevel archive scan (A4 at 600 dpi): the border shifts every row by a
// bit offset. For orientation, beside one memcpy of its bytes.
constexpr int kBW = 4960, kBH = 7016;
void ComposeUniformBilevel(benchmark::State& state) {
    TImageView v1, v2;
    if (!v1.GetBitmap()->Allocate(kBW, kBH, ie1g)) std::abort();
    for (int y = 0; y < kBH; ++y) std::memset(v1.GetBitmap()->GetRow(y), y & 0xFF, kBW / 8);
    for (auto _ : state) ComposeBorder(v1, v2, TBorderSettings{0, 2, 0, 0, true, clWhite});
}
void MemcpyWarmBilevel(benchmark::State& state) {
    const size_t n = size_t(kBW / 8) * kBH;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// The parts of the uniform border, for orientation.
void PartAssignView(benchmark::State& state) {
    Views views;
    for (auto _ : state) views.v2.AssignView(&views.v1);
}
void PartUndoSnapshot(benchmark::State& state) {
    Views views;
    TImageProc* p = views.v1.GetImageProc();
    for (auto _ : state) p->SaveUndoCaptioned("x");
}
void PartResizeCanvas(benchmark::State& state) {
    Views views;
    for (auto _ : state) {
        state.PauseTiming();
        views.v2.AssignView(&views.v1);
        state.ResumeTiming();
        views.v2.GetBitmap()->ResizeCanvas(kW + 4, kH + 4, 0x00FFFFFF, 255, 1, 1);
    }
}

}  // namespace

BENCHMARK(MemcpyWarm)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(MemcpyFresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(MemcpyFreshHugePages)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ComposeUniform)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ComposePerEdge)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PwriteReused)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PwriteFresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(MemcpyWarmBilevel)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeUniformBilevel)->Unit(benchmark::kMillisecond);
BENCHMARK(PartAssignView)->Unit(benchmark::kMillisecond);
BENCHMARK(PartUndoSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(PartResizeCanvas)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // QUILLET_BENCH_KEEP_HEAP=1: keep freed image blocks in the heap for reuse
    // (what a program-wide allocator setting would give).
    if (const char* keep = std::getenv("QUILLET_BENCH_KEEP_HEAP"); keep && *keep == '1') {
        mallopt(M_MMAP_THRESHOLD, 512 << 20);
        mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        if (double r = reporter.Real(a, b); r > 0)
            std::printf("%-16s / %-20s = %6.2f x real, %6.2f x cpu\n", a, b, r, reporter.Cpu(a, b));
    };
    std::printf("\nRatios (medians when repeated):\n");
    for (const char* ref : {"MemcpyWarm", "MemcpyFresh", "MemcpyFreshHugePages"}) {
        ratio("ComposeUniform", ref);
        ratio("ComposePerEdge", ref);
    }
    // What the file writes alone cost against the same memcpy.
    ratio("PwriteReused", "MemcpyWarm");
    ratio("PwriteFresh", "MemcpyWarm");
    ratio("PartUndoSnapshot", "MemcpyWarm");
    benchmark::Shutdown();
    return 0;
}
