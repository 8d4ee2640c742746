/*
 * Keeps an image as one bottom-up pixel block with a table of row addresses, optionally set inside
 * reserved room, plus a colour table. Reshape is the main path: it takes a block from TakeBlock
 * (the process-wide kept block or fresh zeroed memory), lays out and clears the rows, copies or
 * converts the old pixels, and only then hands the old block to DropBlock, which parks it in the
 * kept slot while KeepFreedBlock requests are open. ResizeBlock instead reallocs the block in
 * place, after CloseMargins has packed the rows to the block's start. generation_ rises when row
 * addresses change, and colorGeneration_ when the colour table does.
 */
#include "imaging/TIEDibBitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Any other depth counts as 24; for example 4 or 16 both become 24.
int NormalBitCount(int bits) {
    return (bits == 1 || bits == 8 || bits == 32) ? bits : 24;
}

// One pixel of a row as blue, green, red.
void ReadPixel(const uint8_t* row, int x, int bits, const std::vector<TIEDibColor>& colors, uint8_t bgr[3]) {
    // Indices inside the table give its entry; indices past it give gray, where a 1-bit index 1 is
    // 255 and 0 is 0, and an 8-bit index i is i, i, i.
    auto fromTable = [&](int i) {
        if (i < static_cast<int>(colors.size())) {
            bgr[0] = colors[i].blue;
            bgr[1] = colors[i].green;
            bgr[2] = colors[i].red;
        } else {
            bgr[0] = bgr[1] = bgr[2] = static_cast<uint8_t>(bits == 1 ? (i ? 255 : 0) : i);
        }
    };
    switch (bits) {
        // Bit 7 of each byte is the leftmost pixel: x = 10 reads byte 1 with mask 0x80 >> 2 =
        // 0x20.
        case 1: fromTable((row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0); break;
        case 8: fromTable(row[x]); break;
        case 32: std::memcpy(bgr, row + 4 * x, 3); break;
        default: std::memcpy(bgr, row + 3 * x, 3); break;
    }
}

void WritePixel(uint8_t* row, int x, int bits, const uint8_t bgr[3]) {
    // Weights of 21, 71 and 8 percent for red, green and blue: pure red 255 gives 53, and white
    // gives 255.
    int gray = (bgr[2] * 21 + bgr[1] * 71 + bgr[0] * 8) / 100;
    switch (bits) {
        case 1:
            // At 128 or above the bit is set, which is white under the default bilevel table.
            if (gray >= 128)
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            else
                row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
            break;
        case 8: row[x] = static_cast<uint8_t>(gray); break;
        // The fourth byte of a 32-bit pixel is always written as zero.
        case 32: std::memcpy(row + 4 * x, bgr, 3); row[4 * x + 3] = 0; break;
        default: std::memcpy(row + 3 * x, bgr, 3); break;
    }
}

// The one block kept between bitmaps while a caller asks for it.
struct KeptBlock {
    std::mutex lock;
    // Open KeepFreedBlock(true) calls; the slot holds a block only while this is above zero.
    int users = 0;
    // The parked block and its size, null and 0 when none.
    uint8_t* bits = nullptr;
    size_t bytes = 0;
};

KeptBlock& Kept() {
    static KeptBlock k;
    return k;
}

bool KeepingBlocks() {
    KeptBlock& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    return k.users > 0;
}

// A block of at least `bytes`, the kept one when there is one (its pages are
// already the process's), zeroed when asked; `capacity` receives its size,
// `zeroed` whether every byte is zero.
uint8_t* TakeBlock(size_t bytes, size_t& capacity, bool zero, bool& zeroed) {
    KeptBlock& k = Kept();
    uint8_t* p = nullptr;
    {
        std::lock_guard<std::mutex> g(k.lock);
        // The block leaves the slot under the lock, so only one caller can get it; realloc and
        // memset then run outside the lock.
        p = std::exchange(k.bits, nullptr);
        capacity = std::exchange(k.bytes, 0);
    }
    if (p && capacity < bytes) {
        // Grown by realloc: a large block's pages are remapped, not copied.
        void* grown = std::realloc(p, bytes);
        // When growing fails the old block is freed and p becomes null, so the code falls through
        // to calloc.
        if (!grown) std::free(p);
        p = static_cast<uint8_t*>(grown);
        capacity = bytes;
    }
    if (p) {
        // Only the requested bytes are cleared. A reused block that was not cleared reports zeroed
        // false, and Reshape then clears the room and padding itself.
        if (zero) std::memset(p, 0, bytes);
        zeroed = zero;
        return p;
    }
    capacity = bytes;
    // A null return from calloc reaches Reshape as a refusal.
    zeroed = true;
    // calloc knows fresh pages from the system are zero already and skips a
    // pass over a large block.
    return static_cast<uint8_t*>(std::calloc(bytes, 1));
}

}  // namespace

void TIEDibBitmap::KeepFreedBlock(bool keep) {
    KeptBlock& k = Kept();
    uint8_t* freed = nullptr;
    {
        std::lock_guard<std::mutex> g(k.lock);
        // Off calls beyond the on calls clamp at zero. When the count reaches zero the block is
        // taken out and freed outside the lock.
        k.users += keep ? 1 : -1;
        if (k.users <= 0) {
            k.users = 0;
            freed = std::exchange(k.bits, nullptr);
            k.bytes = 0;
        }
    }
    std::free(freed);
}

size_t TIEDibBitmap::KeptBlockBytes() {
    KeptBlock& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    return k.bytes;
}

void TIEDibBitmap::DropBlock() {
    // The bitmap lets go of its block and capacity first, so it never owns a block that was handed
    // on.
    uint8_t* p = bits_.release();
    const size_t bytes = std::exchange(capacity_, 0);
    if (!p) return;
    KeptBlock& k = Kept();
    {
        std::lock_guard<std::mutex> g(k.lock);
        // Only a larger block replaces the parked one. If 4 MB is kept and 8 MB is dropped, 8 MB
        // is kept and 4 MB is freed; otherwise the dropped block is freed.
        if (k.users > 0 && bytes > k.bytes) {
            std::swap(p, k.bits);
            k.bytes = bytes;
        }
    }
    std::free(p);
}

TIEDibBitmap::TIEDibBitmap(int width, int height, int bitCount) {
    // The depth is set before DefaultColors, because the default table depends on it.
    bitCount_ = NormalBitCount(bitCount);
    DefaultColors();
    if (!Reshape(width, height, bitCount_, false)) throw std::bad_alloc();
}

TIEDibBitmap::~TIEDibBitmap() { DropBlock(); }

TIEDibBitmap::TIEDibBitmap(const TIEDibBitmap& other) { *this = other; }

TIEDibBitmap& TIEDibBitmap::operator=(const TIEDibBitmap& other) {
    if (this == &other) return *this;
    colors_ = other.colors_;
    ++colorGeneration_;
    // keep is false, so nothing is converted while bitCount_ still holds the old depth. The layout
    // uses this bitmap's own reserve_, which may differ from other's.
    if (!Reshape(other.width_, other.height_, other.bitCount_, false)) throw std::bad_alloc();
    bitCount_ = other.bitCount_;
    // Row by row: either image may lie in room of its own.
    const size_t rowLen = static_cast<size_t>(RowLength());
    for (int r = 0; r < height_; ++r) std::memcpy(rows_[r], other.rows_[r], rowLen);
    return *this;
}

int64_t TIEDibBitmap::RowLengthFor(int width, int bitCount) {
    // Bits are rounded up to whole 32-bit words. Width 10 at 24 bits is 240 bits, giving 8 words
    // or 32 bytes; at 1 bit it gives 4 bytes.
    return ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4;
}

void TIEDibBitmap::DefaultColors() {
    if (bitCount_ == 1) {
        colors_ = {TIEDibColor{0, 0, 0, 0}, TIEDibColor{255, 255, 255, 0}};
        ++colorGeneration_;
    } else if (bitCount_ == 8) {
        SetGrayRamp();
    } else {
        colors_.clear();
    }
}

// The new block is built in full before the old one is dropped, so a refusal leaves the bitmap as
// it was.
bool TIEDibBitmap::Reshape(int width, int height, int bitCount, bool keep, bool clearPixels) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const bool room = RoomFits(width, height, bitCount);
    const int left = room ? reserve_[0] : 0, top = room ? reserve_[1] : 0;
    // With width 100 and reserve {10, 5, 20, 5} the canvas is 130 wide and height + 10 high.
    const int fullW = room ? width + reserve_[0] + reserve_[2] : width;
    const int fullH = room ? height + reserve_[1] + reserve_[3] : height;
    const int64_t fullRowLen = RowLengthFor(fullW, bitCount);
    const size_t bytes = static_cast<size_t>(fullRowLen) * static_cast<size_t>(fullH);
    std::unique_ptr<uint8_t[], TFree> bits;
    size_t capacity = 0;
    // Bilevel rows share their last byte with padding bits: always cleared.
    const bool clearAll = clearPixels || keep || bitCount < 8;
    bool zeroed = true;
    // A size of zero takes no block at all.
    if (bytes) {
        bits.reset(TakeBlock(bytes, capacity, clearAll, zeroed));
        if (!bits) return false;
    }
    std::vector<uint8_t*> rows(height);
    // bottom-up: the top line is the last one of the block
    const size_t leftBytes = static_cast<size_t>(left) * static_cast<size_t>(bitCount / 8);
    for (int r = 0; r < height; ++r)
        rows[r] = bits.get() + static_cast<size_t>(fullH - 1 - (r + top)) * fullRowLen + leftBytes;
    if (!zeroed) {
        // Only the pixels are the caller's to write: room and padding are zero.
        const size_t used = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
        for (int b = 0; b < fullH; ++b) {
            uint8_t* line = bits.get() + static_cast<size_t>(b) * fullRowLen;
            // Maps block line b back to its image row; lines that map outside the image belong to
            // the top or bottom room.
            const int r = fullH - 1 - b - top;
            if (r < 0 || r >= height) {
                std::memset(line, 0, static_cast<size_t>(fullRowLen));
                continue;
            }
            std::memset(line, 0, leftBytes);
            std::memset(line + leftBytes + used, 0, static_cast<size_t>(fullRowLen) - leftBytes - used);
        }
    }

    if (keep && bits_) {
        const int w = std::min(width, width_);
        const int h = std::min(height, height_);
        if (bitCount == bitCount_) {
            const size_t n = static_cast<size_t>(RowLengthFor(w, bitCount));
            for (int r = 0; r < h; ++r) std::memcpy(rows[r], rows_[r], n);
        } else {
            uint8_t bgr[3];
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) {
                    ReadPixel(rows_[r], x, bitCount_, colors_, bgr);
                    WritePixel(rows[r], x, bitCount, bgr);
                }
        }
    }
    // Dropped only now, because the copy above reads the old rows.
    DropBlock();
    bits_ = std::move(bits);
    capacity_ = capacity;
    rows_ = std::move(rows);
    // margins_ records the room the rows really lie in, which is zero when RoomFits refused it.
    for (int i = 0; i < 4; ++i) margins_[i] = room ? reserve_[i] : 0;
    width_ = width;
    height_ = height;
    ++generation_;
    return true;
}

void TIEDibBitmap::TFree::operator()(uint8_t* p) const { std::free(p); }

bool TIEDibBitmap::ResizeBlock(int width, int height) {
    // Packing the rows first makes byte i of the image the same before and after the realloc.
    CloseMargins();
    width = std::max(width, 0);
    height = std::max(height, 0);
    const int64_t rowLen = RowLengthFor(width, bitCount_);
    const size_t bytes = static_cast<size_t>(rowLen) * static_cast<size_t>(height);
    if (bytes == 0) {
        // A size of zero drops the block and leaves a table of null rows.
        Clear();
        width_ = width;
        height_ = height;
        rows_.assign(static_cast<size_t>(height), nullptr);
        return true;
    }
    // A smaller size gives the rest back unless blocks are being kept.
    if (bytes > capacity_ || !bits_ || (bytes < capacity_ && !KeepingBlocks())) {
        // realloc grows a large block by remapping its pages: no copy, and
        // only the added part is new memory.
        void* p = std::realloc(bits_.get(), bytes);
        if (!p) return false;
        (void)bits_.release();
        bits_.reset(static_cast<uint8_t*>(p));
        capacity_ = bytes;
    }
    rows_.resize(static_cast<size_t>(height));
    for (int r = 0; r < height; ++r) rows_[r] = bits_.get() + static_cast<size_t>(height - 1 - r) * rowLen;
    width_ = width;
    height_ = height;
    ++generation_;
    return true;
}

bool TIEDibBitmap::SetSize(int width, int height) {
    // An unchanged size with a block present returns early and does not change the generation.
    if (width == width_ && height == height_ && bits_) return true;
    return Reshape(width, height, bitCount_, true);
}

bool TIEDibBitmap::SetSizeForRows(int width, int height) {
    // Pixels are left uncleared only when a kept block is reused; calloc'd memory is zero anyway.
    return Reshape(width, height, bitCount_, false, false);
}

bool TIEDibBitmap::SetBitCount(int bitCount) {
    bitCount = NormalBitCount(bitCount);
    if (bitCount == bitCount_) return true;
    // Reshape converts using the old bitCount_ and colors_, so both change only after it succeeds.
    if (!Reshape(width_, height_, bitCount, true)) return false;
    bitCount_ = bitCount;
    DefaultColors();
    ++colorGeneration_;
    return true;
}

uint8_t* TIEDibBitmap::ScanLine(int row) {
    return (row >= 0 && row < height_) ? rows_[row] : nullptr;
}

const uint8_t* TIEDibBitmap::ScanLine(int row) const {
    return (row >= 0 && row < height_) ? rows_[row] : nullptr;
}

void TIEDibBitmap::SetColorCount(int n) {
    // Growing the table adds zero entries, which are black.
    colors_.resize(std::clamp(n, 0, 256));
    ++colorGeneration_;
}

TIEDibColor TIEDibBitmap::Color(int index) const {
    return (index >= 0 && index < ColorCount()) ? colors_[index] : TIEDibColor{};
}

void TIEDibBitmap::SetColor(int index, TIEDibColor c) {
    // Only a real change raises the colour generation.
    if (index >= 0 && index < ColorCount() && !(colors_[index] == c)) {
        colors_[index] = c;
        ++colorGeneration_;
    }
}

void TIEDibBitmap::SetColors(const std::vector<TIEDibColor>& colors) {
    // Entries past 256 are ignored.
    colors_.assign(colors.begin(), colors.begin() + std::min<size_t>(colors.size(), 256));
    ++colorGeneration_;
}

bool TIEDibBitmap::IsGrayRamp() const {
    for (int i = 0; i < ColorCount(); ++i) {
        const TIEDibColor& c = colors_[i];
        // An empty table counts as a ramp. The default bilevel table (0 and 255) does not.
        if (c.red != i || c.green != i || c.blue != i) return false;
    }
    return true;
}

void TIEDibBitmap::SetGrayRamp() {
    colors_.resize(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        colors_[i] = TIEDibColor{v, v, v, 0};
    }
    ++colorGeneration_;
}

void TIEDibBitmap::Clear() {
    DropBlock();
    // reserve_ is kept, so the next block still gets its room.
    for (int& m : margins_) m = 0;
    rows_.clear();
    width_ = height_ = 0;
    ++generation_;
}

bool TIEDibBitmap::RoomFits(int width, int height, int bitCount) const {
    if (bitCount == 1 || width <= 0 || height <= 0) return false;
    if (!reserve_[0] && !reserve_[1] && !reserve_[2] && !reserve_[3]) return false;
    const int64_t fullW = int64_t(width) + reserve_[0] + reserve_[2];
    const int64_t fullH = int64_t(height) + reserve_[1] + reserve_[3];
    if (fullW > INT32_MAX || fullH > INT32_MAX) return false;
    // A row with its padding stays inside its line of the canvas.
    return RowLengthFor(static_cast<int>(fullW), bitCount) >=
           int64_t(reserve_[0]) * (bitCount / 8) + RowLengthFor(width, bitCount);
}

void TIEDibBitmap::ReserveMargins(int left, int top, int right, int bottom) {
    // Takes effect only at the next Reshape.
    reserve_[0] = std::max(left, 0);
    reserve_[1] = std::max(top, 0);
    reserve_[2] = std::max(right, 0);
    reserve_[3] = std::max(bottom, 0);
}

bool TIEDibBitmap::HasMargins(int left, int top, int right, int bottom) const {
    // An image with no room gives false even when every argument is zero.
    if (!margins_[0] && !margins_[1] && !margins_[2] && !margins_[3]) return false;
    return margins_[0] == left && margins_[1] == top && margins_[2] == right && margins_[3] == bottom;
}

bool TIEDibBitmap::TakeMargins() {
    if (!margins_[0] && !margins_[1] && !margins_[2] && !margins_[3]) return false;
    width_ += margins_[0] + margins_[2];
    height_ += margins_[1] + margins_[3];
    const int64_t rowLen = RowLength();
    rows_.resize(static_cast<size_t>(height_));
    // The row length at the new width is the canvas line length Reshape used, so the rows are
    // packed bottom-up from the block's start.
    for (int r = 0; r < height_; ++r) rows_[r] = bits_.get() + static_cast<size_t>(height_ - 1 - r) * rowLen;
    // Clearing reserve_ ends the request, so later blocks get no room.
    for (int i = 0; i < 4; ++i) margins_[i] = reserve_[i] = 0;
    ++generation_;
    return true;
}

void TIEDibBitmap::CloseMargins() {
    if (!margins_[0] && !margins_[1] && !margins_[2] && !margins_[3]) return;
    // Every row moves down the block (to a lower address), the bottom one
    // first: none lands on a row that has not moved yet.
    const size_t rowLen = static_cast<size_t>(RowLength());
    for (int r = height_ - 1; r >= 0; --r) {
        uint8_t* to = bits_.get() + static_cast<size_t>(height_ - 1 - r) * rowLen;
        // memmove, because a row's old and new places can overlap. capacity_ is unchanged.
        if (to != rows_[r]) std::memmove(to, rows_[r], rowLen);
        rows_[r] = to;
    }
    for (int& m : margins_) m = 0;
    ++generation_;
}
