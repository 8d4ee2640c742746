/*
 * Reads ahead through a fixed buffer over another stream, keeping every position absolute in the
 * source and subtracting base_ only where positions are reported. Fill loads the buffer at a
 * position, Read serves from it or bypasses it for large requests, Seek only moves pos_ without
 * touching the source, and the destructor leaves the source at pos_.
 */
#include "imageio/TIEBufferedReadStream.h"

#include <algorithm>
#include <cstring>

TIEBufferedReadStream::TIEBufferedReadStream(TStream* source, int bufferSize, bool relative, int64_t end)
    : source_(source), buf_(static_cast<size_t>(std::max(bufferSize, 1))) {
    pos_ = source_->Position();
    base_ = relative ? pos_ : 0;
    size_ = source_->Size();
    // With size 1000 and pos 200, end 600 gives 600 while end 100 gives 200, an empty stream,
    // since the end never falls before the start.
    if (end >= 0) size_ = std::max(std::min(size_, end), pos_);
    Fill(pos_);
}

TIEBufferedReadStream::~TIEBufferedReadStream() {
    try {
        source_->SetPosition(pos_);
    } catch (...) {
        // A destructor must not throw; the source keeps its last position.
    }
}

void TIEBufferedReadStream::Fill(int64_t at) {
    bufStart_ = at;
    bufLen_ = 0;
    if (at >= size_) return;
    source_->SetPosition(at);
    int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size()), size_ - at);
    // A negative count from the source is kept as an empty buffer.
    bufLen_ = std::max<int64_t>(source_->Read(buf_.data(), want), 0);
}

int64_t TIEBufferedReadStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t remain = size_ - pos_;
    // At pos 90 of size 100, a read of 30 yields 10 and sets eof.
    if (count > remain) {
        count = std::max<int64_t>(remain, 0);
        eof_ = true;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
            int64_t n = std::min(count - done, bufStart_ + bufLen_ - pos_);
            std::memcpy(out + done, buf_.data() + (pos_ - bufStart_), static_cast<size_t>(n));
            done += n;
            pos_ += n;
            continue;
        }
        int64_t left = count - done;
        if (left >= static_cast<int64_t>(buf_.size())) {
            // Large reads go straight to the caller's memory.
            source_->SetPosition(pos_);
            int64_t n = source_->Read(out + done, left);
            if (n <= 0) break;
            done += n;
            pos_ += n;
            continue;
        }
        Fill(pos_);
        if (bufLen_ == 0) break;  // the source gave less than its size promised
    }
    if (done < count) eof_ = true;
    return done;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
    throw EWriteError("TIEBufferedReadStream cannot write!");
}

int64_t TIEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t p = pos_;
    switch (origin) {
        case soBeginning: p = base_ + offset; break;
        case soCurrent: p = pos_ + offset; break;
        // Offsets 5 and -5 both land 5 bytes before the end.
        case soEnd: p = size_ - (offset < 0 ? -offset : offset); break;
    }
    if (p < base_) p = base_;
    if (p >= size_) {
        p = std::max(size_, base_);
        eof_ = true;
    } else {
        eof_ = false;
    }
    pos_ = p;
    return pos_ - base_;
}
