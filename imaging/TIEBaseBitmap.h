#pragma once
// The abstract bitmap: the first eighteen virtual operations and the access
// mode that tells file-backed storage whether rows are read in when taken
// and written back when released.
#include <cstdint>

#include "imaging/IETypes.h"

class TIEBitmap;
class TIEDibBitmap;

// Access mode bits.
enum : uint8_t {
    iemRead = 1,
    iemWrite = 2,
    iemReadWrite = 3,
};

class TIEBaseBitmap {
public:
    virtual ~TIEBaseBitmap() = default;

    // 0: address of the first byte of a row (row 0 is the top line).
    virtual uint8_t* GetRow(int row) = 0;
    virtual int BitsPerPixel() const = 0;
    virtual int Height() const = 0;
    virtual int Width() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    virtual TIEPixelFormat PixelFormat() const = 0;
    // Stored bytes per row.
    virtual int64_t RowLength() const = 0;
    // Palette bytes (blue, green, red per entry); null without palette.
    virtual uint8_t* Palette() = 0;
    // Out of range indexes are ignored (out is left as it was).
    virtual void GetPaletteEntry(int index, TRGB& out) const = 0;
    // The low byte of value becomes the entry's first byte (blue).
    virtual void SetPaletteEntry(int index, uint32_t value) = 0;
    virtual int PaletteLength() const = 0;
    // Colours wanted when the image is converted to ie8p.
    virtual int PaletteTarget() const = 0;
    virtual void SetPaletteTarget(int target) = 0;
    virtual bool Allocate(int width, int height, TIEPixelFormat format) = 0;
    virtual void Assign(const TIEBitmap& source) = 0;
    // Pixels, palette and profile only.
    virtual void AssignImage(const TIEBitmap& source) = 0;
    virtual void CopyPaletteTo(TIEBitmap& destination) const = 0;

    uint8_t AccessMode() const { return accessMode_; }
    void SetAccessMode(uint8_t mode) { accessMode_ = mode; }

protected:
    uint8_t accessMode_ = iemReadWrite;
};
