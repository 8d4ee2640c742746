#pragma once
// Files for the damage tests: TIFF pages laid out with their data last, so
// that a cut anywhere after the directory is a cut in the strips or tiles,
// and a stream that remembers which bytes a reader asked for.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imageio/TIEMemoryStream.h"

namespace quillet::test {

struct TBlock {
    size_t offset = 0, length = 0;
    size_t End() const { return offset + length; }
};

struct TDataLastTiff {
    std::string bytes;
    std::vector<TBlock> blocks;  // strips or tiles in file order; the last ends the file
};

// Runs `make` (a shell command that writes t.tif) in a fresh folder, then
// rewrites the file's first page as header, directory, tag values and the
// strips or tiles, in that order.
TDataLastTiff MakeDataLastTiff(const std::string& make);

// A read-only stream over bytes that records every range read from it.
class TWatchedStream : public TIEMemoryStream {
public:
    explicit TWatchedStream(const std::string& bytes)
        : TIEMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size())) {}
    int64_t Read(void* buffer, int64_t count) override;
    // Whether any read touched [from, to).
    bool ReadWithin(size_t from, size_t to) const;
    int64_t FurthestRead() const;

private:
    std::vector<std::pair<int64_t, int64_t>> reads_;
};

}  // namespace quillet::test
