#pragma once
// Helpers of the JPEG tests: decoding through our reader, encoding through
// our writer, a marker walk over JPEG bytes, and the outside tools.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "tests/support/Shell.h"

namespace quillet::test {

struct TLoadResult {
    int rows = 0;
    bool aborted = false;
};

// ReadJpeg with the arguments of a file load (or parameters only).
TLoadResult LoadJpegBytes(const std::string& bytes, TIEBitmap& bitmap, TIOParamsVals& params,
                          bool parametersOnly = false);
// Marker refresh and WriteJpeg into memory; aborted reports the abort flag.
std::string SaveJpegBytes(TIEBitmap& bitmap, TIOParamsVals& params, bool* aborted = nullptr);

struct TSegment {
    uint8_t code;
    std::string payload;
};
// Segments from SOI up to and including the first SOS (payloads without
// the length field).
std::vector<TSegment> JpegSegments(const std::string& bytes);
// The SOF payload's component count and sampling of component 0 (h, v).
struct TFrameInfo {
    int components = 0;
    int h0 = 0, v0 = 0;
    uint8_t sof = 0;
};
TFrameInfo JpegFrame(const std::string& bytes);

// Decodes with djpeg into a binary PNM; returns width, height, channels and samples.
struct TPnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
    bool ok = false;
};
TPnm DecodeWithDjpeg(const std::filesystem::path& jpeg);

// A payload built from a string with embedded zeros.
inline std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// Inserts a segment right after SOI.
std::string InsertSegmentAfterSoi(const std::string& jpeg, uint8_t code, const std::string& payload);

// Turns the global colour-management switch on for a scope.
class TColorManagementOn {
public:
    TColorManagementOn();
    ~TColorManagementOn();

private:
    bool was_;
};

}  // namespace quillet::test
