/*
 * Picks a default worker count from three figures: the cores this process may run on, MemAvailable
 * from /proc/meminfo, and the largest decoded image size the file headers report.
 * DefaultWorkerCount gathers these figures and WorkerCountFor combines them, so the arithmetic can
 * also be called with given numbers.
 */
#include "cli/WorkerCount.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs/IEInitialize.h"
#include "imageio/TIECodecRow.h"

namespace {

constexpr int64_t kWorkerOverhead = int64_t{8} << 20;

int64_t AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    // Each line holds a key, a number in KiB and the unit, and the rest of the line is skipped.
    // When the entry is missing the result is 0, and WorkerCountFor then applies no memory limit.
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

int Cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

int64_t HeaderDecodedBytes(const std::string& path) {
    // A link is not followed: whoever planted it may point it anywhere.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    IEInitialize();
    TIECodecDescription d;
    return IEDescribeFile(path, d) ? d.decodedBytes : 0;
}

int WorkerCountFor(int cores, int64_t availableBytes, int64_t largestDecoded, size_t files) {
    int64_t n = std::max(1, cores);
    if (availableBytes > 0) {
        // Doubling is capped so it cannot overflow. For example, 8 cores, 1 GiB available and a
        // largest image of 100 MiB give 208 MiB per worker, so 4 workers.
        const int64_t perWorker = (largestDecoded > INT64_MAX / 4 ? INT64_MAX / 2 : 2 * largestDecoded) +
                                  kWorkerOverhead;
        n = std::min(n, std::max<int64_t>(1, availableBytes / perWorker));
    }
    n = std::min<int64_t>(n, static_cast<int64_t>(std::max<size_t>(files, 1)));
    return static_cast<int>(n);
}

int DefaultWorkerCount(const std::vector<std::string>& files, int64_t maxImageBytes) {
    const int cores = Cores();
    // With one core or one file the header scan is skipped entirely.
    if (cores <= 1 || files.size() <= 1) return 1;
    int64_t largest = 0;
    for (const std::string& path : files) largest = std::max(largest, std::min(HeaderDecodedBytes(path), maxImageBytes));
    return WorkerCountFor(cores, AvailableMemory(), largest, files.size());
}
