#pragma once
// Test helper: libtiff as the judge of our strip codecs. It encodes images into
// files whose raw strips our decoders read, wraps strips that our encoders made
// into files (raw strip writes) and decodes files back to pixels.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/TStream.h"

namespace quillet::test {

struct TOracleImage {
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    int photometric = 1;          // BlackIsZero; 0 WhiteIsZero (fax), 2 RGB
    std::vector<uint8_t> pixels;  // height rows of RowBytes() bytes
    int RowBytes() const { return (width * bitsPerSample * samplesPerPixel + 7) / 8; }
    const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * RowBytes(); }
};

struct TOracleOptions {
    int compression = 1;
    int fillOrder = 1;
    int predictor = 1;
    int rowsPerStrip = 0;           // 0: the whole image in one strip
    uint32_t group3Options = 0;     // T4Options
    int faxMode = -1;               // libtiff's pseudo-tag; -1 leaves its default
    float yResolution = 200;        // libtiff's Group 3 2D coder picks K from it
    int zipQuality = -1;
};

// libtiff encodes the image into a file.
void LibtiffWrite(const std::filesystem::path& path, const TOracleImage& img, const TOracleOptions& opt);
// The file's raw (still compressed) strips and its rows per strip.
std::vector<std::string> LibtiffRawStrips(const std::filesystem::path& path, int* rowsPerStrip = nullptr);
// Writes a file whose strips are the given bytes, unchanged.
void LibtiffWriteRaw(const std::filesystem::path& path, const TOracleImage& shape, const TOracleOptions& opt,
                     const std::vector<std::string>& strips);
// libtiff decodes every strip; gives height x RowBytes bytes.
std::vector<uint8_t> LibtiffDecode(const std::filesystem::path& path, const TOracleImage& shape);

// A growable in-memory sink for the encoders; can be told to accept only a
// limited number of bytes to show short writes.
class TMemorySink : public TStream {
public:
    std::string bytes;
    int64_t limit = -1;
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* b, int64_t n) override {
        if (limit >= 0 && int64_t(bytes.size()) + n > limit) n = std::max<int64_t>(0, limit - int64_t(bytes.size()));
        bytes.append(static_cast<const char*>(b), size_t(n));
        return n;
    }
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        return origin == soBeginning ? o : int64_t(bytes.size()) + (origin == soCurrent ? 0 : o);
    }
};

// Synthetic images. Bilevel images use 1 = black (the fax encoders' input and
// libtiff's WhiteIsZero data).
TOracleImage TextPage(int width, int height, uint32_t seed);
TOracleImage NoiseBits(int width, int height, uint32_t seed, int blackPercent = 50);
TOracleImage FlatBits(int width, int height, bool black);
TOracleImage Gray8(int width, int height, uint32_t seed, int kind);  // 0 smooth, 1 noise, 2 flat
TOracleImage Rgb8(int width, int height, uint32_t seed);
TOracleImage Gray16(int width, int height, uint32_t seed);
// One row of 10,000 bytes holding 5,000 different two-byte sequences, so an
// LZW code table fills.
TOracleImage DistinctPairs();

// Bilevel rows inverted (pad bits past the width cleared), to compare our
// decoders' white = 1 rows with 1 = black images.
std::vector<uint8_t> InvertBits(const std::vector<uint8_t>& rows, int width, int height);

}  // namespace quillet::test
