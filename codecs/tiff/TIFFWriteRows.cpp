/*
 * Turns each row of the working bitmap into the packed bytes a TIFF strip stores, reusing one row
 * buffer sized in the constructor. Convert copies 1-bit rows whole and sends the rest by
 * photometric code to the gray, palette or colour path. The gray and palette paths write samples
 * through Put and then spread alpha in place. The returned pointer stays valid only until the next
 * Convert.
 */
#include "codecs/tiff/TIFFWriteRows.h"

#include <algorithm>
#include <cstring>

#include "imaging/IEByteOrder.h"

TTIFFRowWriter::TTIFFRowWriter(const TTIFFWriterContext& ctx)
    : ctx_(ctx), bmp_(*ctx.bitmap), width_(ctx.bitmap->Width()), bits_(ctx.BitsWritten()) {
    const int64_t bitsPerRow = int64_t{width_} * ctx.SamplesWritten() * bits_;
    // Bits per row rounded up to whole bytes: 10 pixels of one 4-bit sample are 40 bits, so 5
    // bytes.
    row_.assign(static_cast<size_t>((bitsPerRow + 7) / 8), 0);
    if (ctx.photometric == TTIFFPhotometricCode::palette) indexes_.resize(static_cast<size_t>(width_));
}

void TTIFFRowWriter::Put(int x, uint32_t value) {
    if (bits_ == 8) {
        row_[static_cast<size_t>(x)] = static_cast<uint8_t>(value);
    } else if (bits_ == 16) {
        IEStoreLE16(&row_[2 * static_cast<size_t>(x)], static_cast<uint16_t>(value));
    } else {
        // Packed samples are ORed in most significant bit first, so the row must start zeroed. For
        // 4 bits, x=3 and value 0xA, bits 12 and 14 are set, giving byte 1 the value 0x0A.
        const int64_t bit = int64_t{x} * bits_;
        for (int b = bits_ - 1, k = 0; b >= 0; --b, ++k) {
            const int64_t at = bit + k;
            if ((value >> b) & 1) row_[static_cast<size_t>(at >> 3)] |= static_cast<uint8_t>(0x80 >> (at & 7));
        }
    }
}

// Gray levels: the 8-bit value scaled to the bits written (exact for the
// levels the reconciliation let through), or the 16-bit value as stored.
void TTIFFRowWriter::GrayRow(const uint8_t* src) {
    const TIEPixelFormat f = bmp_.PixelFormat();
    const uint32_t maxLevel = (1u << bits_) - 1;
    for (int x = 0; x < width_; ++x) {
        uint32_t level;
        if (f == ie16gray) {
            level = IELoadLE16(src + 2 * x);
            // Keeps the top bits, so a 16-bit level written at 8 bits is shifted right by 8.
            if (bits_ != 16) level >>= 16 - bits_;
        } else {
            uint32_t v = f == ie24RGB ? src[3 * x + 2] : src[x];
            if (f == ie8p) v = bmp_.GetPaletteEntry(src[x]).r;
            // 8-bit levels scale to the range written: at 4 bits, 255 becomes 15; at 16 bits, 255
            // times 257 is 65535.
            level = bits_ == 16 ? v * 257 : v * maxLevel / 255;
        }
        Put(x, ctx_.invertGray ? maxLevel - level : level);
    }
}

void TTIFFRowWriter::PaletteRow(const uint8_t* src) {
    if (bmp_.PixelFormat() == ie8p)
        std::copy(src, src + width_, indexes_.begin());
    else
        ctx_.quantizer->MapRow(src, indexes_.data(), width_);
    for (int x = 0; x < width_; ++x) Put(x, bits_ == 16 ? indexes_[x] * 257u : indexes_[x]);
}

// RGB, CMYK (ink: the bitmap's bytes inverted) and CIELab, 8 or 16 bits,
// with the alpha byte appended.
void TTIFFRowWriter::ColourRow(const uint8_t* src, const uint8_t* alpha) {
    const TIEPixelFormat f = bmp_.PixelFormat();
    uint8_t* o = row_.data();
    if (f == ieRGB48) {
        // 48-bit RGB is copied as stored and returns before any alpha byte is appended.
        std::memcpy(o, src, static_cast<size_t>(width_) * 6);
        return;
    }
    for (int x = 0; x < width_; ++x) {
        if (f == ie24RGB) {
            *o++ = src[3 * x + 2];
            *o++ = src[3 * x + 1];
            *o++ = src[3 * x];
        } else if (f == ieCMYK) {
            for (int c = 0; c < 4; ++c) *o++ = static_cast<uint8_t>(255 - src[4 * x + c]);
        } else {  // ieCIELab
            for (int c = 0; c < 3; ++c) *o++ = src[3 * x + c];
        }
        if (ctx_.alpha) *o++ = alpha ? alpha[x] : 255;
    }
}

// One 8-bit colour sample per pixel at the row's start becomes colour,
// alpha pairs.
void TTIFFRowWriter::AppendAlpha(int y) {
    if (!ctx_.alpha) return;
    TIEBitmap* a = bmp_.AlphaChannelOrNull();
    const uint8_t* alpha = a ? a->GetRow(y) : nullptr;
    // Runs right to left so each level at x is read before the pair at 2x and 2x+1 overwrites it.
    for (int x = width_ - 1; x >= 0; --x) {
        // With no alpha channel, every pixel is written opaque as 255.
        row_[2 * static_cast<size_t>(x) + 1] = alpha ? alpha[x] : 255;
        row_[2 * static_cast<size_t>(x)] = row_[static_cast<size_t>(x)];
    }
}

uint8_t* TTIFFRowWriter::Convert(int y) {
    const uint8_t* src = bmp_.GetRow(y);
    if (bmp_.PixelFormat() == ie1g) {
        std::memcpy(row_.data(), src, row_.size());
        // The fax encoders code black as 1; a WhiteIsZero page stores it so.
        if (ctx_.Fax() || ctx_.invertGray)
            for (uint8_t& b : row_) b = static_cast<uint8_t>(~b);
        return row_.data();
    }
    // Only packed rows need this clearing; the 8 and 16-bit paths overwrite every byte.
    if (bits_ < 8) std::fill(row_.begin(), row_.end(), uint8_t{0});
    switch (ctx_.photometric) {
        case TTIFFPhotometricCode::blackIsZero:
        case TTIFFPhotometricCode::whiteIsZero:
            GrayRow(src);
            AppendAlpha(y);
            break;
        case TTIFFPhotometricCode::palette:
            PaletteRow(src);
            AppendAlpha(y);
            break;
        default: {
            TIEBitmap* a = ctx_.alpha ? bmp_.AlphaChannelOrNull() : nullptr;
            ColourRow(src, a ? a->GetRow(y) : nullptr);
        }
    }
    return row_.data();
}
