#pragma once
// A stream over a block of memory: either a growable block it owns, or a
// caller's block that it only reads (LoadBuffer and the like).
#include <cstdint>
#include <vector>

#include "platform/fs/TStream.h"

class TIEMemoryStream : public TStream {
public:
    // An empty, growable stream that owns its bytes.
    TIEMemoryStream() = default;
    // A read-only view of size bytes at data; the block must outlive the stream.
    TIEMemoryStream(const void* data, int64_t size);

    int64_t Read(void* buffer, int64_t count) override;
    // Writing to a read-only view writes nothing (returns 0).
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

    // Owned streams only: grows (zero-filled) or cuts the data; the position
    // is kept but may then lie past the end.
    void SetSize(int64_t newSize);
    void Clear();
    bool ReadOnly() const { return external_ != nullptr; }

    const uint8_t* Memory() const { return external_ ? external_ : owned_.data(); }
    uint8_t* Memory() { return external_ ? nullptr : owned_.data(); }

private:
    std::vector<uint8_t> owned_;
    const uint8_t* external_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
};
