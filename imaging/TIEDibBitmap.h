#pragma once
// Our own device-independent bitmap, standing in for the desktop platform's:
// 1, 8, 24 or 32 bits per pixel, rows bottom-up in one block, rows padded to
// 4 bytes, a row-address table and a colour table of up to 256 entries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/IETypes.h"

// One colour-table entry in the platform's order.
struct TIEDibColor {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
    bool operator==(const TIEDibColor&) const = default;
};

class TIEDibBitmap {
public:
    TIEDibBitmap() = default;
    TIEDibBitmap(int width, int height, int bitCount);
    ~TIEDibBitmap();
    TIEDibBitmap(const TIEDibBitmap& other);
    TIEDibBitmap& operator=(const TIEDibBitmap& other);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // 1, 8, 24 or 32.
    int BitCount() const { return bitCount_; }
    // Bytes per row, a multiple of 4.
    int64_t RowLength() const { return RowLengthFor(width_, bitCount_); }
    static int64_t RowLengthFor(int width, int bitCount);

    // Changes the size; the overlapping top-left part of the image is kept,
    // new pixels are zero. False (and unchanged) when the memory is refused.
    bool SetSize(int width, int height);
    // A new block of this size for a caller that writes every pixel of
    // every row before anything reads them: the pixels hold no defined value
    // (the block of an image before, uncleared), the room and row padding
    // are zero. Nothing of the image before is kept. Bilevel rows are
    // cleared whole.
    bool SetSizeForRows(int width, int height);
    // Re-sizes the block at the same depth without moving its bytes: byte i
    // of the old block is byte i of the new one (rows are not re-laid out
    // when the row length changes; the caller moves them). New bytes hold no
    // defined value. False, and unchanged, when the memory is refused.
    bool ResizeBlock(int width, int height);
    // No pixel block at all (a 0-sized bitmap).
    bool IsEmptyBlock() const { return !bits_; }
    // Room around the image in the blocks taken from now on (the next size
    // or form change), for a canvas larger by these widths: each row then
    // lies where that canvas will have it, and enlarging the canvas moves no
    // row. Bilevel rows get no room. Zeros end the request.
    void ReserveMargins(int left, int top, int right, int bottom);
    // Whether the image lies in room of exactly these widths.
    bool HasMargins(int left, int top, int right, int bottom) const;
    // The image becomes the whole canvas of its room, its pixels where they
    // lie; the new pixels hold no defined value. Ends the request. False
    // (and unchanged) when the image has no room.
    bool TakeMargins();

    // Changes the form; the pixels are kept as far as the new depth can
    // hold them (converted through 24 bits). Unknown depths count as 24.
    bool SetBitCount(int bitCount);

    // Row 0 is the top line. Null outside the image.
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;

    // Colour table (meaningful for 1 and 8 bits).
    int ColorCount() const { return static_cast<int>(colors_.size()); }
    void SetColorCount(int n);
    TIEDibColor Color(int index) const;
    void SetColor(int index, TIEDibColor c);
    const std::vector<TIEDibColor>& Colors() const { return colors_; }
    void SetColors(const std::vector<TIEDibColor>& colors);
    // Entry i holds i, i, i for every entry present.
    bool IsGrayRamp() const;
    void SetGrayRamp();

    // Changes whenever the rows move (new block, size or form change), so
    // a holder of row addresses knows when to rebuild its table.
    uint64_t Generation() const { return generation_; }
    // Changes whenever the colour table changes.
    uint64_t ColorGeneration() const { return colorGeneration_; }

    void Clear();

    // While on, the largest pixel block a bitmap lets go of is kept for the
    // next one to take (re-sized when it is too small) instead of going back
    // to the system: a process bordering file after file then touches its
    // pages once, not once a file. Calls nest; the last off frees the block.
    static void KeepFreedBlock(bool keep);
    // Bytes of the kept block (0 when none).
    static size_t KeptBlockBytes();

private:
    bool Reshape(int width, int height, int bitCount, bool keep, bool clearPixels = true);
    void DefaultColors();
    // Gives the block up (to the kept slot while that is on).
    void DropBlock();
    // The rows moved out of their room to one block of rows, as if there had
    // been none.
    void CloseMargins();
    bool RoomFits(int width, int height, int bitCount) const;

    int width_ = 0;
    int height_ = 0;
    int bitCount_ = 24;
    // malloc'd, so that ResizeBlock can grow it in place
    struct TFree {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], TFree> bits_;
    size_t capacity_ = 0;  // bytes of bits_, at least the rows'
    // left, top, right, bottom: asked for, and those the rows lie in
    int reserve_[4] = {0, 0, 0, 0};
    int margins_[4] = {0, 0, 0, 0};
    std::vector<uint8_t*> rows_;
    std::vector<TIEDibColor> colors_;
    uint64_t generation_ = 1;
    uint64_t colorGeneration_ = 1;
};
