/*
 * Implements a byte stream over either memory it owns in owned_, which is read-write and growable,
 * or a caller's block in external_, which is read-only. A non-null external_ is what marks
 * read-only mode. size_ is the logical length and differs from owned_.size(), because Write may
 * reserve spare room beyond it. pos_ may lie past size_ after Seek or SetSize.
 */
#include "imageio/TIEMemoryStream.h"

#include <algorithm>
#include <cstring>

TIEMemoryStream::TIEMemoryStream(const void* data, int64_t size)
    : external_(static_cast<const uint8_t*>(data)), size_(data ? std::max<int64_t>(size, 0) : 0) {
    // A null block still needs a non-null marker so the stream stays read-only.
    if (!external_) external_ = reinterpret_cast<const uint8_t*>("");
}

int64_t TIEMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    // Reads stop at the logical end. For example, asking for 10 bytes at position 95 of a 100-byte
    // stream returns 5.
    int64_t n = std::min(count, size_ - pos_);
    const uint8_t* base = external_ ? external_ : owned_.data();
    std::memcpy(buffer, base + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TIEMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || external_) return 0;
    int64_t end = pos_ + count;
    if (end > size_) {
        if (static_cast<uint64_t>(end) > owned_.size()) {
            // Grow geometrically so byte-by-byte writers stay linear.
            size_t cap = std::max<size_t>(static_cast<size_t>(end), owned_.size() + owned_.size() / 2);
            owned_.resize(cap);
        }
        // A write after a Seek past the end leaves a gap, and the gap is zeroed so no old bytes
        // show through.
        if (pos_ > size_) std::memset(owned_.data() + size_, 0, static_cast<size_t>(pos_ - size_));
        size_ = end;
    }
    std::memcpy(owned_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
}

int64_t TIEMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t p = pos_;
    switch (origin) {
        case soBeginning: p = offset; break;
        case soCurrent: p = pos_ + offset; break;
        case soEnd: p = size_ + offset; break;
    }
    // Only negative positions are clamped. A position past the end is kept, and later reads there
    // return 0.
    pos_ = std::max<int64_t>(p, 0);
    return pos_;
}

void TIEMemoryStream::SetSize(int64_t newSize) {
    if (external_) return;
    newSize = std::max<int64_t>(newSize, 0);
    // owned_ is resized to the exact size, which drops any spare room that Write added.
    owned_.resize(static_cast<size_t>(newSize));
    if (newSize > size_) std::memset(owned_.data() + size_, 0, static_cast<size_t>(newSize - size_));
    size_ = newSize;
}

void TIEMemoryStream::Clear() {
    if (external_) return;
    owned_.clear();
    // Frees the memory instead of only emptying the vector.
    owned_.shrink_to_fit();
    size_ = 0;
    pos_ = 0;
}
