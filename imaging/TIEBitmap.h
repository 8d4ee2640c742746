#pragma once
// One raster image: size, pixel format, pixels in memory, in a temporary
// file or in a platform bitmap, an optional palette, an optional alpha
// channel and the attributes that travel with the pixels.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/IETypes.h"
#include "imaging/TIEBaseBitmap.h"
#include "imaging/TIEDibBitmap.h"
#include "imaging/TIEICC.h"

namespace quillet::detail {
class TIEFileBuffer;
}

// Bits per pixel and channels of each pixel format, indexed by its code.
int IEBitsPerPixel(TIEPixelFormat format);
int IEChannelCount(TIEPixelFormat format);
const char* IEPixelFormatName(TIEPixelFormat format);
// ((width x bits + alignment - 1) div alignment) x (alignment div 8).
int64_t IERowLength(int width, int bitsPerPixel, int alignmentBits = 32);

// sRGB (bytes) to the three stored CIELab bytes (L x 2.55, a, b signed).
void IERGB2CIELab(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]);

class TIEBitmap : public TIEBaseBitmap {
public:
    TIEBitmap();
    TIEBitmap(int width, int height, TIEPixelFormat format);
    TIEBitmap(int width, int height, TIEPixelFormat format, TIELocation location);
    TIEBitmap(const TIEBitmap& source);
    // A copy of the inclusive rectangle (x1, y1)-(x2, y2) of source, alpha
    // channel included; the rectangle is cut to the source.
    TIEBitmap(const TIEBitmap& source, int x1, int y1, int x2, int y2);
    TIEBitmap& operator=(const TIEBitmap& source);
    ~TIEBitmap() override;

    // ---- slots 0 to 17 ----
    uint8_t* GetRow(int row) override;
    const uint8_t* GetRow(int row) const;
    int BitsPerPixel() const override;
    int Height() const override;
    int Width() const override;
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    TIEPixelFormat PixelFormat() const override;
    int64_t RowLength() const override;
    int64_t RowLen() const { return RowLength(); }
    uint8_t* Palette() override;
    const uint8_t* Palette() const;
    void GetPaletteEntry(int index, TRGB& out) const override;
    TRGB GetPaletteEntry(int index) const;
    void SetPaletteEntry(int index, uint32_t value) override;
    void SetPaletteEntry(int index, TRGB value);
    int PaletteLength() const override;
    int PaletteTarget() const override { return paletteTarget_; }
    void SetPaletteTarget(int target) override { paletteTarget_ = target; }
    bool Allocate(int width, int height, TIEPixelFormat format) override;
    // Allocate for a decoder that writes every pixel of every row before
    // anything reads them, and clears with ClearRows the rows it did not
    // write: a platform bitmap's pixels are then left as the block held them
    // (no pass over the image), the rest is as Allocate leaves it.
    bool AllocateForRows(int width, int height, TIEPixelFormat format);
    // Rows first to last - 1 (clamped to the image) become zero.
    void ClearRows(int first, int last);
    void Assign(const TIEBitmap& source) override;
    void AssignImage(const TIEBitmap& source) override;
    void CopyPaletteTo(TIEBitmap& destination) const override;

    // Assign for a bitmap whose image lives in a temporary file: that open
    // file is re-sized and rewritten instead of a new file being created.
    // False, with this bitmap unchanged, when it has no open file or the
    // source's image would not go to a file under this bitmap's threshold.
    bool AssignKeepingFile(const TIEBitmap& source);

    // A platform bitmap as source: its pixels (and colour table) become ours.
    void Assign(const TIEDibBitmap& source);

    // ---- derived information ----
    int ChannelCount() const;
    bool IsEmpty() const;
    // Total bytes of pixel data (row length x height).
    int64_t ImageSize() const { return RowLength() * Height(); }

    // ---- rows ----
    // Address of pixel x of a row; count is the number of pixels wanted.
    uint8_t* GetRowSegment(int row, int x, int count);
    // For temporary-file storage a row that stays valid while other rows
    // are taken, until ReleaseRow; other locations just give the row.
    uint8_t* GetRowKeep(int row);
    void ReleaseRow(int row);

    // ---- storage ----
    TIELocation Location() const { return location_; }
    void SetLocation(TIELocation location);
    // Releases the storage (and the alpha channel when asked); size, format
    // and fullFlag become 0.
    void FreeImage(bool withAlpha = true);
    // Hands storage, size, format, palette, alpha channel and location over
    // to destination (which frees its own first) and leaves this one empty.
    void MoveImageTo(TIEBitmap& destination);
    // Takes a platform bitmap as storage without owning it.
    void WrapSystemBitmap(TIEDibBitmap* bitmap, bool freeFirst = true);
    // Platform bitmaps allocated from now on leave room for a canvas larger
    // by these widths (TIEDibBitmap::ReserveMargins), so that an enlargement
    // by exactly them (ResizeCanvas, EnlargeCanvas) fills the border and
    // moves no row. Zeros end the request. Pixels are the same either way.
    void ReserveCanvasMargins(int left, int top, int right, int bottom);
    // The platform bitmap of the ieTBitmap location (null otherwise).
    TIEDibBitmap* VclBitmap() const { return dib_; }
    bool IsDibExternal() const { return dibExternal_; }
    // Path of the temporary file (already unlinked); empty when none.
    const std::string& TempFileName() const;
    // Number of segments when memory storage is split; 0 for one block.
    int SegmentCount() const { return static_cast<int>(segments_.size()); }
    // Grows an image held in one memory block of its own to newWidth x
    // newHeight in that block (re-sized where it lies when the system can):
    // the old rows' bytes stay at its start, bottom-up at the old row length,
    // for the caller to move; the new area is not set. False, with nothing
    // changed, for other storage, a smaller size, a size the threshold sends
    // to a file, or a refused block.
    bool GrowMemoryBlock(int newWidth, int newHeight);

    int64_t MemoryThreshold() const { return memoryThreshold_; }
    void SetMemoryThreshold(int64_t bytes) { memoryThreshold_ = bytes; }
    int RowAlignment() const { return rowAlignment_; }
    // Bits: 8, 16, 32 (default), 64... Takes effect at the next allocation.
    void SetRowAlignment(int bits) { rowAlignment_ = bits > 0 ? bits : 32; }
    // 0 heap, 1 global block, 2 (default) heap below 1 MiB, else global.
    uint8_t MemoryAllocationKind() const { return allocKind_; }
    void SetMemoryAllocationKind(uint8_t kind) { allocKind_ = kind; }
    bool IsDirty() const { return dirty_; }
    // Message of the last refused allocation (empty when none).
    const std::string& LastError() const { return lastError_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }

    // ---- conversions ----
    void SetPixelFormat(TIEPixelFormat format);

    // Copies a block into destination at (destX, destY). Same formats only,
    // or ie1g into ie24RGB; other pairs copy nothing.
    void CopyRect(TIEBitmap& destination, int sourceX, int sourceY, int width, int height, int destX,
                  int destY);

    // ---- alpha channel (ie8g, 255 opaque) ----
    TIEBitmap* GetAlphaChannel();
    TIEBitmap* AlphaChannelOrNull() const { return alpha_.get(); }
    bool HasAlphaChannel() const { return alpha_ != nullptr; }
    void RemoveAlphaChannel();
    // Blends an ie24RGB image onto background using the alpha, then drops it.
    void RemoveAlphaChannel(bool merge, TColor background);

    // ---- colour profiles ----
    TIEICC& ColorProfile() { return colorProfile_; }
    const TIEICC& ColorProfile() const { return colorProfile_; }
    // The second holder, prepared at creation for the display side.
    TIEICC& DefaultProfile() { return defaultProfile_; }
    const TIEICC& DefaultProfile() const { return defaultProfile_; }

    // ---- canvas operations (fill values are colours or raw sample values,
    // passed as doubles; bodies live with the canvas enlargement code) ----
    void Fill(double value);
    void FillRect(int x1, int y1, int x2, int y2, double value);
    void MoveRect(int x1, int y1, int x2, int y2, int destX, int destY, double value, bool fillSource);
    void ResizeCanvas(int newWidth, int newHeight, double fillValue, int fillAlpha, int horizontalAlignment,
                      int verticalAlignment);
    // The image kept at (left, top) of a canvas larger by the four widths,
    // in one pass; as the same enlargement done edge by edge with
    // ResizeCanvas. Negative widths or a canvas beyond the integer range
    // leave the image as it is.
    void EnlargeCanvas(int left, int top, int right, int bottom, double fillValue, int fillAlpha);

    // ---- attributes that travel with the pixels ----
    uint8_t rowFlip = 0;          // row r is read as height - 1 - r
    uint8_t fullFlag = 0;         // every sample at its maximum
    uint8_t ditherMethod = 1;     // ie1g conversion: 0 ordered, 1 error diffusion
    uint8_t isAlphaChannel = 0;
    double grayRangeLow = 0;      // ie8g display range, off when high == low
    double grayRangeHigh = 0;
    float grayRangeFloats[4] = {0, 0, 0, 0};  // copied along by Assign
    double grayRangeExtra[2] = {0, 0};        // copied along by Assign
    int32_t undoLayer = 0;        // layer a snapshot was taken from
    int32_t undoValue = -1;

private:
    struct Segment;
    void Init();
    void SyncFromDib() const;
    int MapRow(int row) const { return rowFlip ? height_ - 1 - row : row; }
    void ReleaseStorage(bool withAlpha);
    bool AllocateMemory(int64_t size);
    bool AllocateSegments();
    bool AllocateTempFile(int64_t size);
    bool AllocateDib();
    void ResizeDimension(int newWidth, int newHeight);
    void CopyPixelsFrom(const TIEBitmap& source);
    bool ConvertFrom(TIEBitmap& source, TIEPixelFormat target);
    void FreeBlock();
    void FlushFileRows();
    void TakeDescription(const TIEBitmap& other);
    void TakeAttributesFrom(const TIEBitmap& source);

    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 0;
    int channels_ = 0;
    int64_t rowLength_ = 0;
    TIEPixelFormat format_ = ieNone;
    TIELocation location_ = ieTempFile;

    std::unique_ptr<quillet::detail::TIEFileBuffer> fileBuffer_;
    std::vector<uint8_t> palette_;  // 3 bytes per entry
    int paletteTarget_ = 256;
    std::unique_ptr<TIEBitmap> alpha_;

    // one block (rows bottom-up)
    uint8_t* block_ = nullptr;       // as allocated (tag byte included)
    uint8_t* blockStart_ = nullptr;  // rounded up to 64 bytes
    size_t blockSize_ = 0;
    bool blockExternal_ = false;
    // segments (rows top-down)
    std::vector<uint8_t*> segments_;
    int rowsPerSegment_ = 0;
    size_t segmentBytes_ = 0;

    // platform bitmap and the cached description read from it
    TIEDibBitmap* dib_ = nullptr;
    bool dibExternal_ = false;
    mutable uint64_t dibGeneration_ = 0;
    mutable uint64_t dibColorGeneration_ = 0;
    mutable std::vector<uint8_t*> dibRows_;

    int canvasMargins_[4] = {0, 0, 0, 0};
    int64_t memoryThreshold_ = 0;
    int rowAlignment_ = 32;
    uint8_t allocKind_ = 2;
    bool dirty_ = true;
    bool forRows_ = false;  // inside AllocateForRows
    std::string lastError_;

    TIEICC colorProfile_;
    TIEICC defaultProfile_;
};

namespace quillet::detail {
// Test hook: when set, a single-block memory request of this many bytes or
// more is refused as if the system had no such block (segments and the file
// fallback then take over). 0 turns it off.
void SetBitmapBlockRefusalSize(int64_t bytes);
// Test hook: when set, every segment request is refused too.
void SetBitmapSegmentRefusal(bool refuse);
}  // namespace quillet::detail
