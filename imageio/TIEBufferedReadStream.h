#pragma once
// Read-only buffered stream over another stream. Loads read through it so
// codecs can read byte by byte without a system call each time.
#include <cstdint>
#include <vector>

#include "platform/fs/TStream.h"

class TIEBufferedReadStream : public TStream {
public:
    // relative: positions count from the source's current position (else
    // from its start). The buffer is filled at once from the current position.
    // end, when not negative, is an absolute source position the stream
    // ends at (a block inside a longer stream).
    TIEBufferedReadStream(TStream* source, int bufferSize, bool relative, int64_t end = -1);
    // Leaves the source just after the bytes consumed.
    ~TIEBufferedReadStream() override;
    TIEBufferedReadStream(const TIEBufferedReadStream&) = delete;
    TIEBufferedReadStream& operator=(const TIEBufferedReadStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    // Raises EWriteError("TIEBufferedReadStream cannot write!").
    int64_t Write(const void* buffer, int64_t count) override;
    // From the end, the offset counts back from the end whatever its sign.
    // Results are clamped to the start (the base) and the end.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_ - base_; }

    // True once a read or seek ran into the end of the source.
    bool EndReached() const { return eof_; }
    int64_t Base() const { return base_; }

private:
    void Fill(int64_t at);

    TStream* source_;
    std::vector<uint8_t> buf_;
    int64_t base_ = 0;
    int64_t size_ = 0;      // source size, absolute
    int64_t pos_ = 0;       // absolute
    int64_t bufStart_ = 0;  // absolute position of buf_[0]
    int64_t bufLen_ = 0;    // valid bytes in buf_
    bool eof_ = false;
};
