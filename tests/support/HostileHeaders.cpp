/*
 * Makes small image files whose headers claim a chosen size, and measures this process's peak
 * resident memory. The JPEG is piped from ImageMagick into cjpeg and then has its frame size
 * overwritten; the TIFF is built byte by byte. ResetPeakResident before a step and
 * PeakResidentBytes after it give that step's peak.
 */
#include "tests/support/HostileHeaders.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace quillet::test {

namespace {

// Stores the low 16 bits of v at s[at] and s[at + 1]; with bigEndian, 0x1234 gives 0x12 then 0x34.
// Both positions must already exist.
void Put16(std::string& s, size_t at, uint32_t v, bool bigEndian) {
    s[at + (bigEndian ? 1 : 0)] = static_cast<char>(v & 0xFF);
    s[at + (bigEndian ? 0 : 1)] = static_cast<char>(v >> 8 & 0xFF);
}

void Put32LE(std::string& s, uint32_t v) {
    for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k) & 0xFF);
}

}  // namespace

std::string WriteJpegClaiming(const std::filesystem::path& file, uint16_t width, uint16_t height) {
    RunCommand("convert -size 160x120 -seed 3 plasma: ppm:- | cjpeg -progressive -quality 95 -outfile " + Quote(file));
    std::string bytes = ReadFileBytes(file);
    // SOF2: marker, length (2), precision (1), then height and width.
    const size_t sof = bytes.find("\xFF\xC2");
    if (bytes.empty() || sof == std::string::npos) throw std::runtime_error("cjpeg made no progressive JPEG");
    // The scan data still codes 160x120, so the file claims a size its data does not fill.
    Put16(bytes, sof + 5, height, true);
    Put16(bytes, sof + 7, width, true);
    WriteFileBytes(file, bytes);
    return bytes;
}

std::string WriteTiffClaiming(const std::filesystem::path& file, uint32_t width, uint32_t height, int bits) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // 8 + 2 + 108 + 4 = 122: header, entry count, nine 12-byte entries, next-directory offset.
    constexpr uint32_t kData = 8 + 2 + 9 * 12 + 4;  // the pixels right after the directory
    // The entries are in ascending tag order, as a TIFF directory requires; type 4 is LONG and 3
    // is SHORT.
    const Entry entries[] = {
        {256, 4, width},  {257, 4, height}, {258, 3, static_cast<uint32_t>(bits)},
        {259, 3, 1},      {262, 3, 1},      {273, 4, kData},
        {277, 3, 1},      {278, 4, height}, {279, 4, 1024},
    };
    std::string s = "II*";
    s += '\0';
    Put32LE(s, 8);
    s += static_cast<char>(std::size(entries));
    s += '\0';
    for (const Entry& e : entries) {
        s += static_cast<char>(e.tag & 0xFF);
        s += static_cast<char>(e.tag >> 8);
        s += static_cast<char>(e.type);
        s += '\0';
        Put32LE(s, 1);
        Put32LE(s, e.value);  // a SHORT sits in the low half, little-endian
    }
    // A next-directory offset of 0 gives the file one page.
    Put32LE(s, 0);
    for (int i = 0; i < 1024; ++i) s += static_cast<char>(i * 7);
    WriteFileBytes(file, s);
    return s;
}

int64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Writing 5 to clear_refs makes Linux reset the peak resident size to the current one.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quillet::test
