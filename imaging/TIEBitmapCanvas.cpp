// Canvas operations of TIEBitmap: fills, block moves and canvas resizing.
//
// ResizeCanvas builds the new canvas in one pass (each kept row copied once to
// its final place, the rest written with the fill value) instead of moving the
// image through temporary blocks; the result is the same as resizing first and
// then filling and moving, which is what callers rely on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "imaging/IEBitCopy.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEBitmap.h"

namespace quillet::detail {
namespace {

// The fill value arrives as a double; fills truncate it to 32 bits the way a
// 64-bit truncation followed by a 32-bit store does, so colour values above
// 0x7FFFFFFF (system colours) survive the trip.
uint32_t TruncValue(double value) {
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// One pixel of a fill, computed once per call.
struct FillPixel {
    TIEPixelFormat format = ieNone;
    int bytes = 0;         // bytes per pixel (0 for ie1g)
    uint8_t data[8] = {};  // the pixel's bytes
    bool keepFourth = false;  // ie32RGBX: the fourth byte keeps its value
    bool bit = false;         // ie1g
};

FillPixel MakeFillPixel(TIEPixelFormat format, uint32_t v, bool isAlpha, const double* exactFloat) {
    FillPixel p;
    p.format = format;
    // A colour with 0xFF in the top byte names a system colour; an alpha value
    // or palette index never does.
    const TColor rgb = IEResolveColor(v);
    const uint8_t R = static_cast<uint8_t>(rgb), G = static_cast<uint8_t>(rgb >> 8),
                  B = static_cast<uint8_t>(rgb >> 16);
    switch (format) {
        case ie1g:
            p.bit = v != 0;
            break;
        case ie8p:
        case ie8g:
            p.bytes = 1;
            // The byte v and 0xFF; a system colour gives its resolved red byte.
            p.data[0] = (!isAlpha && (v & 0xFF000000u) == 0xFF000000u) ? R : static_cast<uint8_t>(v);
            break;
        case ie16gray:
            p.bytes = 2;
            IEStoreLE16(p.data, static_cast<uint16_t>(v));
            break;
        case ie24RGB:
            p.bytes = 3;
            p.data[0] = B;
            p.data[1] = G;
            p.data[2] = R;
            break;
        case ie32f: {
            p.bytes = 4;
            float f = exactFloat ? static_cast<float>(*exactFloat)
                                 : static_cast<float>(static_cast<int32_t>(v));
            std::memcpy(p.data, &f, 4);
            break;
        }
        case ieCMYK: {
            p.bytes = 4;
            const int m = std::max({R, G, B});
            if (m == 0) {
                // Black: no coloured ink, full black ink (stored inverted).
                p.data[0] = p.data[1] = p.data[2] = 255;
                p.data[3] = 0;
            } else {
                p.data[0] = static_cast<uint8_t>(R * 255 / m);
                p.data[1] = static_cast<uint8_t>(G * 255 / m);
                p.data[2] = static_cast<uint8_t>(B * 255 / m);
                p.data[3] = static_cast<uint8_t>(m);
            }
            break;
        }
        case ieRGB48: {
            p.bytes = 6;
            const uint16_t c[3] = {static_cast<uint16_t>(R * 257), static_cast<uint16_t>(G * 257),
                                   static_cast<uint16_t>(B * 257)};
            for (int i = 0; i < 3; ++i) IEStoreLE16(p.data + 2 * i, c[i]);
            break;
        }
        case ieCIELab:
            p.bytes = 3;
            IERGB2CIELab(R, G, B, p.data);
            break;
        case ie32RGBX:
            p.bytes = 4;
            p.data[0] = B;
            p.data[1] = G;
            p.data[2] = R;
            p.keepFourth = true;
            break;
        default:
            break;
    }
    return p;
}

// Sets pixels [x, x + n) of a 1-bit row to bit.
void FillBits(uint8_t* row, int x, int n, bool bit) {
    if (n <= 0) return;
    int end = x + n;  // exclusive
    int firstByte = x >> 3, lastByte = (end - 1) >> 3;
    auto put = [&](int byte, uint8_t mask) {
        if (bit)
            row[byte] |= mask;
        else
            row[byte] &= static_cast<uint8_t>(~mask);
    };
    if (firstByte == lastByte) {
        uint8_t mask = static_cast<uint8_t>((0xFF >> (x & 7)) & (0xFF << (7 - ((end - 1) & 7))));
        put(firstByte, mask);
        return;
    }
    put(firstByte, static_cast<uint8_t>(0xFF >> (x & 7)));
    if (lastByte - firstByte > 1) std::memset(row + firstByte + 1, bit ? 0xFF : 0x00, lastByte - firstByte - 1);
    put(lastByte, static_cast<uint8_t>(0xFF << (7 - ((end - 1) & 7))));
}

// Writes pixels [x, x + n) of a row with the fill pixel.
void FillPixels(uint8_t* row, int x, int n, const FillPixel& p) {
    if (n <= 0) return;
    if (p.format == ie1g) {
        FillBits(row, x, n, p.bit);
        return;
    }
    uint8_t* d = row + static_cast<int64_t>(x) * p.bytes;
    if (p.bytes == 1) {
        std::memset(d, p.data[0], n);
        return;
    }
    if (p.keepFourth) {
        for (int i = 0; i < n; ++i, d += 4) {
            d[0] = p.data[0];
            d[1] = p.data[1];
            d[2] = p.data[2];
        }
        return;
    }
    // Write one pixel, then double the written run: few, long copies.
    std::memcpy(d, p.data, p.bytes);
    int64_t done = p.bytes, total = static_cast<int64_t>(n) * p.bytes;
    while (done < total) {
        int64_t chunk = std::min(done, total - done);
        std::memcpy(d + done, d, chunk);
        done += chunk;
    }
}

// Writes new pixels [x, x + n) of a freshly allocated row: as FillPixels, but
// the fourth byte of ie32RGBX has no old value to keep and becomes 0.
void FillNewPixels(uint8_t* row, int x, int n, const FillPixel& p) {
    if (!p.keepFourth) {
        FillPixels(row, x, n, p);
        return;
    }
    FillPixel q = p;
    q.keepFourth = false;
    q.data[3] = 0;
    FillPixels(row, x, n, q);
}

void CopyPixels(const uint8_t* src, int sx, uint8_t* dst, int dx, int n, TIEPixelFormat format, int bits) {
    if (n <= 0) return;
    if (format == ie1g) {
        IECopyBits(src, sx, dst, dx, n);
        return;
    }
    const int64_t b = bits / 8;
    std::memcpy(dst + dx * b, src + sx * b, static_cast<size_t>(n * b));
}

bool AllSamplesFull(TIEBitmap& bmp) {
    const int w = bmp.Width(), h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = bmp.GetRow(y);
        for (int x = 0; x < w; ++x)
            if (r[x] != 255) return false;
    }
    return true;
}

// Where the kept block of an old extent lands in a new one along one axis:
// source start, destination start and length.
struct Span {
    int src = 0, dst = 0, len = 0;
};
Span PlaceSpan(int oldSize, int newSize, int align) {
    Span s;
    if (align != 1 && align != 2) align = 0;
    if (newSize < oldSize) {
        int d = oldSize - newSize;
        s.src = align == 1 ? d / 2 : align == 2 ? d : 0;
        s.len = newSize;
    } else {
        int d = newSize - oldSize;
        s.dst = align == 1 ? d / 2 : align == 2 ? d : 0;
        s.len = oldSize;
    }
    return s;
}

// Access modes for one pass, restored after it: file-backed rows are then
// neither read in before being overwritten nor written back unchanged.
class AccessModes {
public:
    AccessModes(TIEBitmap& src, TIEBitmap& dst)
        : src_(src), dst_(dst), srcMode_(src.AccessMode()), dstMode_(dst.AccessMode()) {
        src.SetAccessMode(iemRead);
        dst.SetAccessMode(iemWrite);
    }
    ~AccessModes() {
        src_.SetAccessMode(srcMode_);
        dst_.SetAccessMode(dstMode_);
    }

private:
    TIEBitmap& src_;
    TIEBitmap& dst_;
    uint8_t srcMode_, dstMode_;
};

// Builds dst (already allocated at the new size) from src: the kept block
// copied once to its place, every other pixel written with fill.
void ComposeCanvas(TIEBitmap& src, TIEBitmap& dst, const Span& hs, const Span& vs, const FillPixel& fill) {
    AccessModes modes(src, dst);
    const int newW = dst.Width(), newH = dst.Height();
    const TIEPixelFormat format = dst.PixelFormat();
    const int bits = dst.BitsPerPixel();
    for (int y = 0; y < newH; ++y) {
        uint8_t* d = dst.GetRow(y);
        if (y < vs.dst || y >= vs.dst + vs.len) {
            FillNewPixels(d, 0, newW, fill);
            continue;
        }
        const uint8_t* s = src.GetRow(vs.src + (y - vs.dst));
        FillNewPixels(d, 0, hs.dst, fill);
        CopyPixels(s, hs.src, d, hs.dst, hs.len, format, bits);
        FillNewPixels(d, hs.dst + hs.len, newW - (hs.dst + hs.len), fill);
    }
}

// Moves the H rows of W pixels lying bottom-up at row length rl from base to
// their places in the grown block (bottom-up at rl2, newW x newH), then fills
// the new area. The highest row moves first, so that none is overwritten
// before it moved. bitRow holds one old row (bilevel images only).
void MoveRowsIntoGrownBlock(uint8_t* base, int64_t rl, int64_t rl2, int W, int H, int newW, int newH, const Span& hs,
                            const Span& vs, const FillPixel& fill, TIEPixelFormat format, int bits,
                            std::vector<uint8_t>& bitRow) {
    for (int y = 0; y < H; ++y) {
        const uint8_t* src = base + static_cast<int64_t>(H - 1 - y) * rl;
        uint8_t* dst = base + static_cast<int64_t>(newH - 1 - (y + vs.dst)) * rl2;
        if (format == ie1g) {
            std::memcpy(bitRow.data(), src, static_cast<size_t>(rl));
            IECopyBits(bitRow.data(), 0, dst, hs.dst, W);
        } else {
            const int64_t b = bits / 8;
            // Rows added at the top of the picture leave the others where
            // they lie (the block is bottom-up).
            if (dst + hs.dst * b != src) std::memmove(dst + hs.dst * b, src, static_cast<size_t>(W * b));
        }
        FillNewPixels(dst, 0, hs.dst, fill);
        FillNewPixels(dst, hs.dst + W, newW - hs.dst - W, fill);
    }
    // The border rows last: the bottom ones lie where old rows were.
    for (int y = 0; y < newH; ++y)
        if (y < vs.dst || y >= vs.dst + H) FillNewPixels(base + static_cast<int64_t>(newH - 1 - y) * rl2, 0, newW, fill);
}

// Enlarges a platform bitmap's image in its own block: the block grows in
// place, then each row moves once to its final place (highest first, so no
// row is overwritten before it moved) and the new area is filled. False when
// this cannot be done here (the caller then builds a new canvas).
bool GrowPlatformBitmapInPlace(TIEBitmap& bmp, int newW, int newH, const Span& hs, const Span& vs,
                               const FillPixel& fill) {
    TIEDibBitmap* dib = bmp.VclBitmap();
    const int W = bmp.Width(), H = bmp.Height();
    if (!dib || bmp.rowFlip || newW < W || newH < H || dib->Width() != W || dib->Height() != H) return false;
    const TIEPixelFormat format = bmp.PixelFormat();
    const int bits = bmp.BitsPerPixel();
    const int64_t rl = dib->RowLength();
    // A platform bitmap never takes more than the machine's memory; the
    // general path refuses it the same way.
    const int64_t newBytes = TIEDibBitmap::RowLengthFor(newW, dib->BitCount()) * newH;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0 && newBytes > static_cast<int64_t>(pages) * pageSize) return false;
    if (dib->HasMargins(hs.dst, vs.dst, newW - hs.dst - W, newH - vs.dst - H) && dib->TakeMargins()) {
        // The rows already lie at their place: only the border is written.
        for (int y = 0; y < newH; ++y) {
            uint8_t* row = dib->ScanLine(y);
            if (y < vs.dst || y >= vs.dst + H) {
                FillNewPixels(row, 0, newW, fill);
            } else {
                FillNewPixels(row, 0, hs.dst, fill);
                FillNewPixels(row, hs.dst + W, newW - hs.dst - W, fill);
            }
        }
        return true;
    }
    std::vector<uint8_t> bitRow;
    if (format == ie1g) bitRow.resize(static_cast<size_t>(rl));
    if (!dib->ResizeBlock(newW, newH)) return false;
    // The bottom line starts the block.
    MoveRowsIntoGrownBlock(dib->ScanLine(newH - 1), rl, dib->RowLength(), W, H, newW, newH, hs, vs, fill, format, bits,
                           bitRow);
    return true;
}

// As GrowPlatformBitmapInPlace, for an image in one memory block of its own:
// the block is re-sized where it lies, so the old and the new canvas are
// never both held.
bool GrowMemoryBlockInPlace(TIEBitmap& bmp, int newW, int newH, const Span& hs, const Span& vs,
                            const FillPixel& fill) {
    const int W = bmp.Width(), H = bmp.Height();
    if (bmp.rowFlip || newW < W || newH < H) return false;
    const TIEPixelFormat format = bmp.PixelFormat();
    const int64_t rl = bmp.RowLength();
    std::vector<uint8_t> bitRow;
    if (format == ie1g) bitRow.resize(static_cast<size_t>(rl));
    if (!bmp.GrowMemoryBlock(newW, newH)) return false;
    MoveRowsIntoGrownBlock(bmp.GetRow(newH - 1), rl, bmp.RowLength(), W, H, newW, newH, hs, vs, fill, format,
                           bmp.BitsPerPixel(), bitRow);
    return true;
}

}  // namespace
}  // namespace quillet::detail

using namespace quillet::detail;

void TIEBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
    const TIEPixelFormat format = PixelFormat();
    if (format == ieNone) return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Width() - 1);
    y2 = std::min(y2, Height() - 1);
    if (x2 < x1 || y2 < y1) return;
    const FillPixel p = MakeFillPixel(format, TruncValue(value), isAlphaChannel != 0, nullptr);
    for (int y = y1; y <= y2; ++y) FillPixels(GetRow(y), x1, x2 - x1 + 1, p);
    if (isAlphaChannel) fullFlag = AllSamplesFull(*this) ? 1 : 0;
}

void TIEBitmap::Fill(double value) {
    const TIEPixelFormat format = PixelFormat();
    if (format == ieNone) return;
    const uint32_t v = TruncValue(value);
    const FillPixel p = MakeFillPixel(format, v, isAlphaChannel != 0, &value);
    const int w = Width(), h = Height();
    const int64_t rowLen = RowLength();
    for (int y = 0; y < h; ++y) {
        uint8_t* r = GetRow(y);
        if (format == ie1g)
            std::memset(r, p.bit ? 0xFF : 0x00, static_cast<size_t>(rowLen));
        else if (p.bytes == 1)
            std::memset(r, p.data[0], static_cast<size_t>(rowLen));
        else
            FillPixels(r, 0, w, p);
    }
    bool full = false;
    switch (format) {
        case ie1g: full = v != 0; break;
        case ie8p:
        case ie8g: full = p.data[0] == 255; break;
        case ie16gray: full = (v & 0xFFFF) == 0xFFFF; break;
        case ie32f: full = static_cast<float>(value) == 1.0f; break;
        default: full = (IEResolveColor(v) & 0xFFFFFF) == 0xFFFFFF; break;
    }
    fullFlag = full ? 1 : 0;
}

void TIEBitmap::MoveRect(int x1, int y1, int x2, int y2, int destX, int destY, double value, bool fillSource) {
    const TIEPixelFormat format = PixelFormat();
    if (format == ieNone || x2 < x1 || y2 < y1) return;
    // The block goes through a copy, so source and destination may overlap.
    TIEBitmap block;
    block.SetMemoryThreshold(MemoryThreshold());
    if (!block.Allocate(x2 - x1 + 1, y2 - y1 + 1, format)) return;
    CopyRect(block, x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0);
    if (fillSource) FillRect(x1, y1, x2, y2, value);
    block.CopyRect(*this, 0, 0, block.Width(), block.Height(), destX, destY);
}

namespace quillet::detail {
namespace {

// The canvas of newWidth x newHeight with the part hs x vs of the image at
// its place (both spans from PlaceSpan or an enlargement's offsets).
void ResizeCanvasTo(TIEBitmap& bmp, int newWidth, int newHeight, const Span& hs, const Span& vs, double fillValue,
                    int fillAlpha) {
    const TIEPixelFormat format = bmp.PixelFormat();
    const double alphaValue = static_cast<double>(fillAlpha);

    if (format == ieNone || bmp.IsEmpty()) {
        // Nothing to keep: take the size, then everything is new area. An
        // empty platform bitmap has the 24-bit form it was created with.
        if (bmp.Location() == ieTBitmap) {
            bmp.Allocate(newWidth, newHeight, format == ieNone ? ie24RGB : format);
        } else {
            bmp.SetWidth(newWidth);
            bmp.SetHeight(newHeight);
        }
        if (!bmp.IsEmpty()) {
            bmp.FillRect(0, 0, bmp.Width() - 1, bmp.Height() - 1, fillValue);
            if (bmp.HasAlphaChannel())
                bmp.GetAlphaChannel()->FillRect(0, 0, bmp.Width() - 1, bmp.Height() - 1, alphaValue);
        }
        bmp.fullFlag = bmp.isAlphaChannel && !bmp.IsEmpty() && AllSamplesFull(bmp) ? 1 : 0;
        return;
    }

    const FillPixel fill = MakeFillPixel(format, TruncValue(fillValue), bmp.isAlphaChannel != 0, nullptr);
    const bool grown = bmp.Location() == ieTBitmap ? GrowPlatformBitmapInPlace(bmp, newWidth, newHeight, hs, vs, fill)
                                                   : GrowMemoryBlockInPlace(bmp, newWidth, newHeight, hs, vs, fill);
    if (grown) {
        // The alpha channel lives in memory and grows the same way (or gets
        // a canvas of its own); the pair stays consistent either way.
        if (bmp.HasAlphaChannel())
            ResizeCanvasTo(*bmp.GetAlphaChannel(), newWidth, newHeight, hs, vs, alphaValue, 255);
        bmp.fullFlag = bmp.isAlphaChannel && AllSamplesFull(bmp) ? 1 : 0;
        return;
    }

    TIEBitmap canvas;
    canvas.SetMemoryThreshold(bmp.MemoryThreshold());
    canvas.SetRowAlignment(bmp.RowAlignment());
    canvas.SetMemoryAllocationKind(bmp.MemoryAllocationKind());
    canvas.rowFlip = bmp.rowFlip;
    if (bmp.Location() == ieTBitmap) canvas.SetLocation(ieTBitmap);
    if (!canvas.Allocate(newWidth, newHeight, format)) return;  // the image stays as it was
    bmp.CopyPaletteTo(canvas);
    ComposeCanvas(bmp, canvas, hs, vs, fill);

    if (bmp.HasAlphaChannel()) {
        TIEBitmap* alpha = bmp.GetAlphaChannel();
        TIEBitmap* newAlpha = canvas.GetAlphaChannel();
        if (!newAlpha || newAlpha->Width() != newWidth || newAlpha->Height() != newHeight) return;
        ComposeCanvas(*alpha, *newAlpha, hs, vs, MakeFillPixel(ie8g, TruncValue(alphaValue), true, nullptr));
        newAlpha->fullFlag = AllSamplesFull(*newAlpha) ? 1 : 0;
    }
    canvas.MoveImageTo(bmp);
    bmp.fullFlag = bmp.isAlphaChannel && AllSamplesFull(bmp) ? 1 : 0;
}

}  // namespace
}  // namespace quillet::detail

void TIEBitmap::ResizeCanvas(int newWidth, int newHeight, double fillValue, int fillAlpha, int horizontalAlignment,
                             int verticalAlignment) {
    const int W = Width(), H = Height();
    if (newWidth == W && newHeight == H) return;
    if (newWidth <= 0 || newHeight <= 0) return;  // no canvas to build
    ResizeCanvasTo(*this, newWidth, newHeight, PlaceSpan(W, newWidth, horizontalAlignment),
                   PlaceSpan(H, newHeight, verticalAlignment), fillValue, fillAlpha);
}

void TIEBitmap::EnlargeCanvas(int left, int top, int right, int bottom, double fillValue, int fillAlpha) {
    const int W = Width(), H = Height();
    if (left < 0 || top < 0 || right < 0 || bottom < 0) return;
    const int64_t newW = int64_t(W) + left + right, newH = int64_t(H) + top + bottom;
    if (newW > INT32_MAX || newH > INT32_MAX) return;
    if (newW == W && newH == H) return;
    ResizeCanvasTo(*this, static_cast<int>(newW), static_cast<int>(newH), Span{0, left, W}, Span{0, top, H},
                   fillValue, fillAlpha);
}
