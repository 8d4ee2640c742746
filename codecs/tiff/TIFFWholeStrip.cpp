/*
 * TStripOutput gives a stream decoder a window to write into: the strip's buffer while fewer than
 * `wanted` bytes have come, then a fixed scratch area whose bytes are only counted; Finish turns
 * those counts into a result. TIEWholeStripReader runs its subclass's Decode once, on the first
 * ReadRows, keeps the bytes and copies them out a row per call step, zero-filling what is missing.
 * TIEWholeStripWriter gathers every written row and codes them together on Close.
 */
#include "codecs/tiff/TIFFWholeStrip.h"

#include <algorithm>
#include <cstring>

#include "platform/fs/TStream.h"

namespace {

// Output past the bytes asked for is decoded only to reach the stream's end.
constexpr int64_t kMinExcess = int64_t{1} << 20;
// Size of the scratch area and the first step of the strip buffer's growth.
constexpr int64_t kScratch = 65536;

}  // namespace

TStripOutput::TStripOutput(std::vector<uint8_t>& out, int64_t wanted, bool exact)
    : out_(out), wanted_(std::max<int64_t>(wanted, 0)), exact_(exact) {
    out_.clear();
}

uint8_t* TStripOutput::Window() {
    if (produced_ < wanted_) {
        // Grown as the data fills it: a header may claim any size.
        if (produced_ == static_cast<int64_t>(out_.size()))
            out_.resize(static_cast<size_t>(std::min(wanted_, std::max<int64_t>(2 * produced_, kScratch))));
        return out_.data() + produced_;
    }
    if (scratch_.empty()) scratch_.resize(static_cast<size_t>(kScratch));
    return scratch_.data();
}

size_t TStripOutput::Room() const {
    // Only right after Window, which may have just grown the buffer.
    return produced_ < wanted_ ? out_.size() - static_cast<size_t>(produced_) : static_cast<size_t>(kScratch);
}

void TStripOutput::Took(size_t n) {
    if (produced_ < wanted_)
        produced_ += static_cast<int64_t>(n);
    else
        excess_ += static_cast<int64_t>(n);
}

// An exact stream may run past wanted by max(wanted, 1 MiB) before it is too long; a bounded one
// by no byte at all.
bool TStripOutput::TooLong() const { return exact_ ? excess_ > std::max(wanted_, kMinExcess) : excess_ > 0; }

TStripResult TStripOutput::Finish(bool ended, const char* reason) {
    out_.resize(static_cast<size_t>(produced_));
    if (!exact_ && excess_ > 0) return StripDamaged(produced_, kStripTooLong);
    // A stream that is not exact and ended within its bound is whole however short it was.
    if (ended && (produced_ >= wanted_ || !exact_)) return StripWhole(produced_);
    return StripFault(produced_ > 0, produced_, ended ? kStripEndedEarly : reason);
}

TIEWholeStripReader::TIEWholeStripReader(const uint8_t* input, int64_t count, int64_t rowLength, int rows)
    : input_(input), count_(count), rowLength_(rowLength), rows_(rows) {}

TStripResult TIEWholeStripReader::ReadRows(uint8_t* dst, int rows) {
    if (!dst || rows < 0 || rowLength_ <= 0 || rows_ <= 0) return StripUnusable(kStripBadParameters);
    if (!decoded_) {
        decoded_ = true;
        if (count_ < 0 || (!input_ && count_ > 0)) decode_ = StripUnusable(kStripBadParameters);
        else if (count_ == 0) decode_ = StripUnusable(kStripEndedEarly);
        else decode_ = Decode(input_, count_, bytes_, rowLength_ * rows_);
        // Bytes past the strip's rows are dropped, so a subclass that kept more cannot spill into
        // the copying.
        if (static_cast<int64_t>(bytes_.size()) > rowLength_ * rows_) bytes_.resize(static_cast<size_t>(rowLength_ * rows_));
    }
    const int64_t size = static_cast<int64_t>(bytes_.size());
    int64_t done = 0;
    // next_ keeps its place across calls, so each call hands out the rows after the last call's.
    for (int r = 0; r < rows; ++r, dst += rowLength_, next_ += rowLength_) {
        const int64_t have = std::clamp<int64_t>(size - next_, 0, rowLength_);
        if (have > 0) std::memcpy(dst, bytes_.data() + next_, static_cast<size_t>(have));
        if (have == rowLength_) ++done;
        else std::memset(dst + have, 0, static_cast<size_t>(rowLength_ - have));
    }
    if (done == rows && decode_.Whole()) return StripWhole(done);
    // An unusable decode is returned unchanged on every call.
    if (decode_.status == TStripStatus::unusable) return decode_;
    // A decode that came out whole but left rows short is reported as ended early.
    return StripFault(size > 0, done, decode_.Whole() ? kStripEndedEarly : decode_.reason);
}

TIEWholeStripWriter::TIEWholeStripWriter(TStream& out, bool& aborting) : out_(out), aborting_(aborting) {}

void TIEWholeStripWriter::Write(const uint8_t* row, int64_t length) {
    if (row && length > 0) strip_.insert(strip_.end(), row, row + length);
}

void TIEWholeStripWriter::Close() {
    std::vector<uint8_t> coded;
    if (!Encode(strip_, coded)) {
        // Nothing is written for a strip that could not be coded.
        aborting_ = true;
        return;
    }
    const int64_t n = static_cast<int64_t>(coded.size());
    if (out_.Write(coded.data(), n) != n) aborting_ = true;
}
