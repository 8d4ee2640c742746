/*
 * Holds raw samples in one calloc'd block per plane, which can be larger than the picture when
 * margins were reserved; stride_, blockRows_ and origin_ place the picture inside that block, and
 * Row turns a plane and a row into an address. Sample and SetSample access whole little-endian
 * bytes or packed bit fields. Enlarge and SpreadFirstSample reshape the picture. ReserveMargins
 * must come before Allocate for Enlarge to fill a border without moving rows.
 */
#include "imaging/TIESampleFrame.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "imaging/IEBitCopy.h"
#include "imaging/IEByteOrder.h"
#include "imaging/IEImageSizeCap.h"

// Bits of one plane's row rounded up to bytes: width 5 with 3 samples of 12 bits is 180 bits,
// stored in 23 bytes.
int64_t TIESampleLayout::RowBytes() const {
    return (width * SamplesPerPlane() * bitsPerSample + 7) / 8;
}

bool TIESampleLayout::Valid() const {
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX && samplesPerPixel >= 1 &&
           samplesPerPixel <= 64 && bitsPerSample >= 1 && bitsPerSample <= 64;
}

// Checks the product against INT64_MAX before forming it, so an oversized layout reads as
// INT64_MAX instead of wrapping.
int64_t TIESampleFrame::BytesOf(const TIESampleLayout& layout) {
    if (!layout.Valid()) return INT64_MAX;
    const int64_t row = layout.RowBytes();
    if (row > INT64_MAX / layout.height / layout.Planes()) return INT64_MAX;
    return row * layout.height * layout.Planes();
}

bool TIESampleFrame::Allocate(const TIESampleLayout& layout, int64_t cap) {
    // Cleared first so a failure leaves the frame empty; Clear also empties error_, which is then
    // set for this call.
    Clear();
    if (!layout.Valid()) {
        error_ = "invalid";
        return false;
    }
    if (IEAboveImageCap(BytesOf(layout), cap)) {
        error_ = "tooLarge";
        return false;
    }
    // The room for the border, when the bordered frame could be held at all.
    TIESampleLayout block = layout;
    int64_t leftBytes = 0, top = 0;
    const int64_t pixelBits = int64_t{layout.SamplesPerPlane()} * layout.bitsPerSample;
    // Room is kept only when the left margin's bits make whole bytes: one 12-bit sample per pixel
    // with left 2 gives 24 bits (3 bytes), but left 3 gives 36 bits and no room.
    if (std::any_of(reserve_, reserve_ + 4, [](int64_t m) { return m > 0; }) && reserve_[0] * pixelBits % 8 == 0) {
        TIESampleLayout bigger = layout;
        bigger.width += reserve_[0] + reserve_[2];
        bigger.height += reserve_[1] + reserve_[3];
        // Falls back to a block of the picture's own size when the bordered one would pass the
        // cap.
        if (!IEAboveImageCap(BytesOf(bigger), cap)) {
            block = bigger;
            leftBytes = reserve_[0] * pixelBits / 8;
            top = reserve_[1];
        }
    }
    layout_ = layout;
    rowBytes_ = layout.RowBytes();
    stride_ = block.RowBytes();
    blockRows_ = block.height;
    // With stride 100, top 2 and 3 left bytes, the picture starts at byte 203 of each plane.
    origin_ = top * stride_ + leftBytes;
    // Zeroed by calloc: a large block comes from the system already zero,
    // not written twice.
    const size_t bytes = static_cast<size_t>(stride_ * blockRows_);
    planes_.reserve(static_cast<size_t>(layout.Planes()));
    for (int p = 0; p < layout.Planes(); ++p) {
        auto* plane = static_cast<uint8_t*>(std::calloc(bytes, 1));
        // Clear frees the planes already made before bad_alloc is thrown.
        if (!plane) {
            Clear();
            throw std::bad_alloc();
        }
        planes_.emplace_back(plane);
    }
    return true;
}

void TIESampleFrame::ReserveMargins(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    const int64_t m[4] = {left, top, right, bottom};
    for (int k = 0; k < 4; ++k) reserve_[k] = std::max<int64_t>(0, m[k]);
}

void TIESampleFrame::Clear() {
    // reserve_ is left alone, so a margin request outlives the rows it was used for.
    planes_.clear();
    layout_ = {};
    rowBytes_ = stride_ = blockRows_ = origin_ = 0;
    error_.clear();
}

uint64_t TIESampleFrame::Sample(int64_t x, int64_t y, int s) const {
    // Chunky frames find sample s at position x * samplesPerPixel + s of plane 0, separate frames
    // at position x of plane s. Chunky with 4 samples, pixel 2, sample 1 is position 9: byte 18
    // for 16-bit samples, bit 108 for 12-bit ones.
    const int plane = layout_.separatePlanes ? s : 0;
    const int64_t index = layout_.separatePlanes ? x : x * layout_.samplesPerPixel + s;
    const uint8_t* row = Row(plane, y);
    if (const int bytes = layout_.SampleBytes()) return IELoadLE(row + index * bytes, bytes);
    return IEGetBits(row, index * layout_.bitsPerSample, layout_.bitsPerSample);
}

void TIESampleFrame::SetSample(int64_t x, int64_t y, int s, uint64_t value) {
    const int plane = layout_.separatePlanes ? s : 0;
    const int64_t index = layout_.separatePlanes ? x : x * layout_.samplesPerPixel + s;
    uint8_t* row = Row(plane, y);
    if (const int bytes = layout_.SampleBytes()) return IEStoreLE(row + index * bytes, value, bytes);
    IEPutBits(row, index * layout_.bitsPerSample, layout_.bitsPerSample, value);
}

bool TIESampleFrame::EnlargeInPlace(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                    const std::vector<uint64_t>& fill) {
    const int64_t pixelBits = int64_t{layout_.SamplesPerPlane()} * layout_.bitsPerSample;
    // The picture's bytes stay in place, so the left border must be whole bytes to fit before
    // them.
    if (left * pixelBits % 8) return false;
    const int64_t leftBytes = left * pixelBits / 8, column = origin_ % stride_, firstRow = origin_ / stride_;
    TIESampleLayout bigger = layout_;
    bigger.width = layout_.width + left + right;
    bigger.height = layout_.height + top + bottom;
    const int64_t rowBytes = bigger.RowBytes();
    // Fails with nothing changed unless the spare room covers the border on all four sides.
    if (leftBytes > column || top > firstRow || column - leftBytes + rowBytes > stride_ ||
        firstRow - top + bigger.height > blockRows_)
        return false;
    const TIESampleLayout old = layout_;
    layout_ = bigger;
    rowBytes_ = rowBytes;
    origin_ = (firstRow - top) * stride_ + column - leftBytes;
    // One row of the border's colour per plane; the border's parts of every
    // row are copied from it.
    const int perPlane = layout_.SamplesPerPlane();
    const int bytes = layout_.SampleBytes();
    std::vector<uint8_t> pattern(static_cast<size_t>(rowBytes));
    const int64_t rightBit = (left + old.width) * pixelBits;
    const int64_t rightByte = rightBit / 8;
    // Packing is most significant bit first, so a right border starting mid-byte owns the low
    // bits: a start at bit 4 gives mask 0x0F and keeps the picture's high nibble.
    const uint8_t low = static_cast<uint8_t>(0xFF >> (rightBit % 8));  // the border's bits of that byte
    for (int p = 0; p < layout_.Planes(); ++p) {
        std::fill(pattern.begin(), pattern.end(), uint8_t{0});
        for (int k = 0; k < perPlane; ++k) {
            const int s = layout_.separatePlanes ? p : k;
            const uint64_t value = s < static_cast<int>(fill.size()) ? fill[static_cast<size_t>(s)] : 0;
            for (int64_t x = 0; x < bigger.width; ++x) {
                const int64_t index = x * perPlane + k;
                if (bytes) IEStoreLE(pattern.data() + index * bytes, value, bytes);
                else IEPutBits(pattern.data(), index * layout_.bitsPerSample, layout_.bitsPerSample, value);
            }
        }
        for (int64_t y = 0; y < bigger.height; ++y) {
            uint8_t* row = Row(p, y);
            // Top and bottom border rows are copied whole; picture rows get only their left and
            // right parts.
            if (y < top || y >= top + old.height) {
                std::memcpy(row, pattern.data(), static_cast<size_t>(rowBytes));
                continue;
            }
            std::memcpy(row, pattern.data(), static_cast<size_t>(leftBytes));
            int64_t from = rightByte;
            if (rightBit % 8) {
                row[from] = static_cast<uint8_t>((row[from] & ~low) | (pattern[static_cast<size_t>(from)] & low));
                ++from;
            }
            if (from < rowBytes)
                std::memcpy(row + from, pattern.data() + from, static_cast<size_t>(rowBytes - from));
        }
    }
    return true;
}

bool TIESampleFrame::Enlarge(int64_t left, int64_t top, int64_t right, int64_t bottom,
                             const std::vector<uint64_t>& fill, int64_t cap) {
    if (IsEmpty() || left < 0 || top < 0 || right < 0 || bottom < 0) return false;
    TIESampleLayout bigger = layout_;
    bigger.width = layout_.width + left + right;
    bigger.height = layout_.height + top + bottom;
    if (!bigger.Valid()) {
        error_ = "invalid";
        return false;
    }
    if (IEAboveImageCap(BytesOf(bigger), cap)) {
        error_ = "tooLarge";
        return false;
    }
    if (EnlargeInPlace(left, top, right, bottom, fill)) return true;
    TIESampleFrame out;
    // Allocate uses out's margins, still zero here, so the new block has no spare room; reserve_
    // is copied afterwards for later allocations.
    if (!out.Allocate(bigger, cap)) {
        error_ = out.error_;
        return false;
    }
    std::copy(reserve_, reserve_ + 4, out.reserve_);
    const int spp = layout_.samplesPerPixel, perPlane = layout_.SamplesPerPlane();
    const auto fillOf = [&](int s) { return s < static_cast<int>(fill.size()) ? fill[static_cast<size_t>(s)] : 0; };
    // One row of the border's colour per plane, copied under every row.
    for (int s = 0; s < spp; ++s)
        for (int64_t x = 0; x < bigger.width; ++x) out.SetSample(x, 0, s, fillOf(s));
    const int64_t pixelBits = int64_t{perPlane} * layout_.bitsPerSample;
    for (int p = 0; p < layout_.Planes(); ++p) {
        const uint8_t* pattern = out.Row(p, 0);
        // Runs bottom-up because row 0 holds the pattern and must be the last row overwritten; old
        // rows are then placed at bit offset left times the bits per pixel.
        for (int64_t y = bigger.height - 1; y >= 0; --y) {
            uint8_t* row = out.Row(p, y);
            if (y > 0) std::memcpy(row, pattern, static_cast<size_t>(out.rowBytes_));
            const int64_t from = y - top;
            if (from >= 0 && from < layout_.height)
                IECopyBits(Row(p, from), 0, row, left * pixelBits, layout_.width * pixelBits);
        }
    }
    *this = std::move(out);
    return true;
}

bool TIESampleFrame::SpreadFirstSample(int copies, int64_t cap) {
    if (IsEmpty() || copies < 1) return false;
    TIESampleLayout wider = layout_;
    // samplesPerPixel grows by copies - 1: gray plus alpha with copies 3 becomes 4 samples, with
    // sample 0 written to 0, 1 and 2 and alpha moved to 3. A total above 64 fails Allocate with
    // "invalid".
    wider.samplesPerPixel = layout_.samplesPerPixel + copies - 1;
    TIESampleFrame out;
    std::copy(reserve_, reserve_ + 4, out.reserve_);  // the border still to come
    if (!out.Allocate(wider, cap)) {
        error_ = out.error_;
        return false;
    }
    for (int64_t y = 0; y < layout_.height; ++y)
        for (int64_t x = 0; x < layout_.width; ++x) {
            const uint64_t first = Sample(x, y, 0);
            for (int c = 0; c < copies; ++c) out.SetSample(x, y, c, first);
            for (int s = 1; s < layout_.samplesPerPixel; ++s) out.SetSample(x, y, copies - 1 + s, Sample(x, y, s));
        }
    *this = std::move(out);
    return true;
}
