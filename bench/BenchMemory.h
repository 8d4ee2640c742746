#pragma once
// Peak resident memory of the benchmark process (Linux): reset the peak,
// run one file, read the peak back.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A "Key:" line of /proc/self/status in kB (VmRSS:, VmHWM:), or -1.
inline long ReadStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}
