// Small files of both formats with bytes flipped, spans overwritten, spans
// swapped or the end cut off, a few hundred times from a fixed seed, each
// through the run's own steps under a small size cap: no crash, no hang,
// nothing allocated beyond the cap. What loads is bordered and saved as the
// run would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEGlobalSettings.h"
#include "tests/corrupt/AllocationWatch.h"
#include "tests/corrupt/CorruptFixtures.h"
#include "tests/jpeg/JpegDamageFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

constexpr int64_t kCap = 1 << 20;
constexpr int kMutationsPerFile = 32;

// Ends the process, naming the case, when one file takes longer than a
// load of these sizes ever should: a hang must fail, not stall the suite.
class THangWatch {
public:
    THangWatch() : thread_([this] { Watch(); }) {}
    ~THangWatch() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Start(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        armed_ = true;
        cv_.notify_all();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_);
        while (!done_) {
            if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "hang: %s\n", what_.c_str());
                std::abort();
            }
            cv_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false, done_ = false;
    std::thread thread_;
};

// The t.tif a shell command writes in a fresh folder, as it is.
std::string ShellFile(const std::string& make) {
    TempDir dir;
    RunCommand("cd " + Quote(dir.path()) + " && (" + make + ") >/dev/null 2>&1");
    return ReadFileBytes(dir / "t.tif");
}

std::string Mutate(std::string b, std::mt19937& rng, std::string& how) {
    auto at = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    switch (at(4)) {
        case 0: {  // a few bits
            const size_t n = 1 + at(4);
            for (size_t i = 0; i < n; ++i) b[at(b.size())] ^= char(1 + at(255));
            how = "flip " + std::to_string(n);
            break;
        }
        case 1: {  // a span of random bytes
            const size_t from = at(b.size()), length = std::min<size_t>(1 + at(32), b.size() - from);
            for (size_t i = 0; i < length; ++i) b[from + i] = char(at(256));
            how = "overwrite " + std::to_string(from) + "+" + std::to_string(length);
            break;
        }
        case 2: {  // two spans swapped
            const size_t length = 1 + at(std::max<size_t>(b.size() / 8, 1));
            const size_t x = at(b.size() - length + 1), y = at(b.size() - length + 1);
            std::string a = b.substr(x, length);
            b.replace(x, length, b.substr(y, length));
            b.replace(y, length, a);
            how = "swap " + std::to_string(x) + "/" + std::to_string(y) + "+" + std::to_string(length);
            break;
        }
        default: {
            const size_t keep = at(b.size());
            b.resize(keep);
            how = "cut at " + std::to_string(keep);
            break;
        }
    }
    return b;
}

}  // namespace

TEST(RandomDamage, FlippedAndShuffledFilesNeverCrashHangOrPassTheCap) {
    const std::vector<std::pair<std::string, std::string>> fixtures = {
        {"baseline.jpg", CjpegFixture("")},
        {"progressive.jpg", CjpegFixture("-progressive")},
        {"lzw.tif", MakeDataLastTiff("convert rose: r.tif && tiffcp -c lzw:2 -r 8 r.tif t.tif").bytes},
        {"deflate.tif", MakeDataLastTiff("convert rose: r.tif && tiffcp -c zip -r 8 r.tif t.tif").bytes},
        {"g4.tif", MakeDataLastTiff("convert -size 96x64 xc:white -fill black -draw 'circle 48,32 70,50' -monochrome "
                                    "-compress Group4 r.tif && tiffcp -c g4 -r 16 r.tif t.tif").bytes},
        {"tiled.tif", MakeDataLastTiff("convert rose: r.tif && tiffcp -c packbits -t -w 16 -l 16 r.tif t.tif").bytes},
        {"jpeg.tif", MakeDataLastTiff("convert rose: r.tif && tiffcp -c jpeg -r 16 r.tif t.tif").bytes},
        {"planes.tif", MakeDataLastTiff("convert rose: r.tif && tiffcp -c none -p separate r.tif t.tif").bytes},
        {"be16.tif", MakeDataLastTiff("convert rose: -depth 16 r.tif && tiffcp -B -c lzw:2 r.tif t.tif").bytes},
        {"palette.tif", MakeDataLastTiff("convert rose: -colors 16 -type Palette -compress RLE t.tif").bytes},
        {"pages.tif", ShellFile("convert -size 64x40 xc:white -fill black -draw 'rectangle 5,5 30,30' -monochrome "
                                "-compress Group4 a.tif && convert rose: -colorspace Gray -compress LZW b.tif && "
                                "convert rose: -compress Zip c.tif && tiffcp a.tif b.tif c.tif t.tif")},
    };
    TImageView source, target;
    TViewFileSteps steps(source, target, [] { return TBorderSettings{2, 2, 2, 2, true, clBlack}; },
                         [] { return kCap; });
    steps.SetMoveImage(true);
    if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    // The steps set the cap at every load; later tests get the usual one back.
    struct TCapRestore {
        int64_t saved = IEGlobalSettings().maxImageBytes;
        ~TCapRestore() { IEGlobalSettings().maxImageBytes = saved; }
    } capRestore;
    TempDir dir;
    std::mt19937 rng(20261214);
    THangWatch hang;
    int loaded = 0, tried = 0;
    size_t largest = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [name, bytes] : fixtures) {
        ASSERT_GT(bytes.size(), 100u) << name;
        for (int m = 0; m < kMutationsPerFile; ++m) {
            std::string how;
            const std::string mutated = Mutate(bytes, rng, how);
            const std::string what = name + " " + how;
            const auto path = dir / name;
            WriteFileBytes(path, mutated);
            hang.Start(what);
            try {
                TLoadOutcome outcome = TLoadOutcome::failed;
                {
                    // The load is what the file's header steers; saving a
                    // loaded image takes fixed working tables of its own.
                    TAllocationWatch watch;
                    outcome = steps.LoadFile(path.string());
                    largest = std::max(largest, watch.Largest());
                    EXPECT_LE(watch.Largest(), size_t(kCap)) << what;
                }
                if (outcome == TLoadOutcome::loaded) {
                    ++loaded;
                    if (steps.ComposeBorder()) (void)steps.SaveFile(path.string());
                }
            } catch (const std::exception&) {
                // The run reports it and goes on: no crash.
            }
            hang.Stop();
            // A sanitizer's allocator hides single blocks; the images held are seen everywhere.
            for (TImageView* v : {&source, &target}) {
                const TIEBitmap& b = *v->GetBitmap();
                EXPECT_LE(IEDecodedImageBytes(b.Width(), b.Height(), b.PixelFormat(), false), kCap) << what;
            }
            ++tried;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Sanitizer builds (where the watch is off) run several times slower.
    EXPECT_LT(seconds, TAllocationWatch::Available() ? 10.0 : 60.0);
    // The mutations must leave some files loadable, or the damage paths alone were tried.
    EXPECT_GT(loaded, tried / 20);
    if (TAllocationWatch::Available()) {
        EXPECT_GT(largest, 0u);  // the watch saw the loads
    }
    std::printf("%d files, %d loaded, largest block %zu bytes, %.2f s\n", tried, loaded, largest, seconds);
}
