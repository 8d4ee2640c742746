#pragma once
// Small files whose headers claim huge images: what an attacker (or a
// damaged disk) hands a load. Each is a few KB whatever size it claims.
#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/TIEGlobalSettings.h"

namespace quillet::test {

// A small progressive JPEG made by cjpeg (4:2:0 YCbCr), its frame header
// patched to claim width x height; written to file, its bytes returned.
std::string WriteJpegClaiming(const std::filesystem::path& file, uint16_t width, uint16_t height);

// An uncompressed one-strip TIFF page (8-bit gray, or bilevel when bits is
// 1) claiming width x height, with 1 KB of pixel data; written to file, its
// bytes returned.
std::string WriteTiffClaiming(const std::filesystem::path& file, uint32_t width, uint32_t height, int bits = 8);

// Peak resident memory of this process in bytes, and its reset (the peak
// becomes the current size), for checking what a step costs.
int64_t PeakResidentBytes();
void ResetPeakResident();

// The process's cap on decoded image size for one scope (header-only: the
// test programs link the imaging layer, this helper library does not).
class TImageCapScope {
public:
    explicit TImageCapScope(int64_t bytes) : was_(IEGlobalSettings().maxImageBytes) {
        IEGlobalSettings().maxImageBytes = bytes;
    }
    ~TImageCapScope() { IEGlobalSettings().maxImageBytes = was_; }
    TImageCapScope(const TImageCapScope&) = delete;
    TImageCapScope& operator=(const TImageCapScope&) = delete;

private:
    int64_t was_;
};

}  // namespace quillet::test
