#pragma once
// Small JPEG files made by libjpeg's own encoder at test time, and copies of
// them damaged (or merely odd) on purpose, each in one way libjpeg notices.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

// cjpeg with the given options over a fixed 96 x 64 picture with enough
// detail to fill every scan (colour, or gray when gray is set).
std::string CjpegFixture(const std::string& options, bool gray = false);

// One marker segment from SOI to EOI. The span of an SOS segment runs to the
// end of its entropy-coded data (restart markers included); data is where
// that data starts (the end of the header for other segments).
struct TJpegSpan {
    uint8_t code = 0;
    size_t begin = 0, data = 0, end = 0;
};
std::vector<TJpegSpan> JpegSpans(const std::string& jpeg);

struct TJpegCase {
    std::string what;
    std::string bytes;
    std::string original;  // the file it was made from
};

// Every kind of damage a load must report: a cut scan with or without an end
// marker, undecodable Huffman data, a lost restart marker, a scan missing
// from a progressive file or its end cut off, a damaged arithmetic byte.
std::vector<TJpegCase> DamagedJpegs();

// A baseline file with restart markers and a few bytes inserted just before
// one of them. The pixels decode as encoded, but the entropy decoder left
// bytes over: data and decoder are out of step, so a load calls it damaged.
TJpegCase StrayBytesBeforeRestart();

// Files libjpeg warns about that still decode to exactly the encoded image:
// stray bytes between header segments, odd SOS parameters in a sequential
// file, an unknown JFIF version, an unknown Adobe transform.
std::vector<TJpegCase> SoundJpegsWithWarnings();

}  // namespace quillet::test
