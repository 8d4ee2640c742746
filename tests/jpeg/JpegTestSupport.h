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

struct TJpegLoad {
    int rows = 0;
    bool aborted = false;
};

// ReadJpeg with the arguments of a file load (or parameters only).
TJpegLoad LoadJpegBytes(const std::string& bytes, TIEBitmap& bitmap, TIOParamsVals& params,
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
// Whether a segment before the first SOS is a JFIF header (APP0 "JFIF").
bool HasJfifHeader(const std::string& bytes);

// Decodes with djpeg into a binary PNM; returns width, height, channels and samples.
struct TPnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
    bool ok = false;
};
// options go before the file name ("-nosmooth").
TPnm DecodeWithDjpeg(const std::filesystem::path& jpeg, const std::string& options = "");

// A payload built from a string with embedded zeros.
inline std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// A whole segment: marker, 2-byte length, payload.
std::string SegmentBytes(uint8_t code, const std::string& payload);
// Inserts a segment right after SOI.
std::string InsertSegmentAfterSoi(const std::string& jpeg, uint8_t code, const std::string& payload);
// Inserts segments, in the given order, after SOI and the APP0 that follows it.
std::string InsertSegmentsAfterApp0(const std::string& jpeg, const std::vector<TSegment>& segments);
// The bytes after the datastream's end marker, by a walk of our own over
// segments and entropy-coded data; empty when there is no end marker.
std::string BytesAfterEndMarker(const std::string& jpeg, bool* found = nullptr);
// A colour gradient of the given size encoded by cjpeg (JFIF, no density).
std::string CjpegGradient(int width, int height);

// Big-endian numbers as bytes.
std::string Be16(uint32_t v);
std::string Be32(uint32_t v);
// A Photoshop image resource ("8BIM", id, empty name, size, data padded to even).
std::string PhotoshopResource(uint16_t id, const std::string& data);
// The 16 data bytes of a resolution resource (1005) at dpi on both axes, in inches.
std::string ResolutionResourceData(int dpi);
// An IPTC record of the application record (2).
std::string IptcRecord(int dataSet, const std::string& data);
// "Photoshop 3.0", a zero byte, and the resources from..from+count of a body.
std::string PhotoshopSegment(const std::string& body, size_t from, size_t count);

// An APP2 multi-picture index: "MPF", a zero byte, and a TIFF structure in
// either byte order whose MP entries give each picture's size and offset
// (from the TIFF header; 0 for the primary picture).
struct TMpEntry {
    uint32_t size, offset;
};
std::string MultiPictureIndex(bool littleEndian, const std::vector<TMpEntry>& entries);

// Turns the global colour-management switch on for a scope.
class TColorManagementOn {
public:
    TColorManagementOn();
    ~TColorManagementOn();

private:
    bool was_;
};

}  // namespace quillet::test
