/*
 * Decodes one strip or tile block row by row. DecodeRow checks the sizes, has DecodeWithCodec run
 * the codec named by Compression, then undoes a horizontal (2) or floating-point (3) predictor in
 * place, leaving words in the file's byte order. The uncompressed, fax and PackBits paths advance
 * pos_ through data_ themselves. LZW, Deflate and the whole-block codecs keep their progress in
 * state_, which is set on the first row; for LZW the destructor releases it. The free functions
 * let a caller screen a page and its blocks first: a known codec, a predictor that can be undone,
 * a row size the stream could fill, and FillOrder 2 bit reversal before decoding.
 */
#include "codecs/tiff/TIFFRowDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/PackBits.h"
#include "codecs/tiff/TIFFBitReverse.h"
#include "codecs/tiff/TIFFDeflate.h"
#include "codecs/tiff/TIFFJbig.h"
#include "codecs/tiff/TIFFLerc.h"
#include "codecs/tiff/TIFFLzma.h"
#include "codecs/tiff/TIFFWebp.h"
#include "codecs/tiff/TIFFZstd.h"
#include "codecs/tiff/TIFFPredictor.h"

namespace {

using C = TTIFFCompressionCode;

// The Predictor tag counts only for compressions TakesPredictor accepts; DecodeRow and
// TIFFPredictorUnsupported both go through this test.
bool UsesPredictor(const TTIFFImageValues& v) { return TakesPredictor(v.compression); }

// The reader of a block whose codec takes it whole; null for the others, or
// when the page's samples are not the codec's.
std::unique_ptr<TIEStripReader> WholeBlockReader(const TTIFFImageValues& v, const uint8_t* data, int64_t length,
                                                 int64_t pixels, int64_t rowBytes, int rows, bool separatePlane) {
    // A separate-plane block holds one sample per pixel, so every reader is told a depth of 1
    // there.
    const int samples = separatePlane ? 1 : v.samplesPerPixel;
    switch (v.compression) {
        case C::lzma: return std::make_unique<TIELzmaStripReader>(data, length, rowBytes, rows);
        case C::zstd: return std::make_unique<TIEZstdStripReader>(data, length, rowBytes, rows);
        case C::webp:
            // WebP takes only 8-bit chunky rows whose length is exactly pixels × samples, e.g. 100
            // RGB pixels need rowBytes 300; anything else gets null, which DecodeWithCodec reports
            // as unsupported.
            if (v.bitsPerSample != 8 || separatePlane || rowBytes != pixels * samples) return nullptr;
            return std::make_unique<TIEWebpStripReader>(data, length, pixels, samples, rows);
        case C::jbig:
            if (v.bitsPerSample != 1 || samples != 1) return nullptr;
            return std::make_unique<TIEJbigStripReader>(data, length, pixels, rows);
        case C::lerc: {
            TLercLayout l;
            l.pixels = pixels;
            l.rows = rows;
            l.depth = samples;
            l.bits = v.bitsPerSample;
            l.sampleFormat = v.sampleFormat;
            // The tag value is clamped to 3 before the cast; any value above 2 is then refused by
            // the check below.
            l.wrap = TLercWrap(std::min(v.lercAdditional, 3));
            // Lerc needs whole-byte samples and a layout whose row size matches the rowBytes the
            // caller's buffers use.
            if (v.bitsPerSample % 8 != 0 || l.RowBytes() != rowBytes || v.lercAdditional > 2) return nullptr;
            return std::make_unique<TIELercStripReader>(data, length, l);
        }
        default: return nullptr;
    }
}

}  // namespace

bool TIFFRowCodecKnown(TTIFFCompressionCode compression) {
    constexpr C kRowCodecs[] = {C::none,    C::ccittRle, C::ccittT4, C::ccittT6, C::lzw,  C::packBits, C::adobeDeflate,
                                C::deflate, C::lzma,     C::zstd,    C::webp,    C::jbig, C::lerc};
    return std::find(std::begin(kRowCodecs), std::end(kRowCodecs), compression) != std::end(kRowCodecs);
}

bool TIFFPredictorUnsupported(const TTIFFImageValues& values) {
    // No predictor, or predictor 1, leaves nothing to undo.
    if (!UsesPredictor(values) || values.predictor == 1) return false;
    // Predictor 3 needs IEEE float samples of a depth FloatPredictorBits accepts.
    if (values.predictor == 3)
        return values.sampleFormat != IENum(TTIFFSampleFormat::ieeeFloat) || !FloatPredictorBits(values.bitsPerSample);
    // Any value other than 1, 2 or 3 is unsupported, as is 2 at a depth HorizontalPredictorBits
    // rejects.
    return values.predictor != 2 || !HorizontalPredictorBits(values.bitsPerSample);
}

bool TIFFRowFitsStream(int64_t rowBytes, int64_t streamSize) {
    constexpr int64_t kMostBytesPerInputByte = 4096;
    // Decoders take int lengths, hence the INT_MAX bound.
    if (rowBytes <= 0 || rowBytes > INT_MAX) return false;
    // Example: streamSize 100 allows rowBytes up to 413695 (413695 / 4096 = 100); an empty stream
    // counts as 1 byte, allowing up to 8191.
    return rowBytes / kMostBytesPerInputByte <= std::max<int64_t>(streamSize, 1);
}

void TIFFReverseBlockBits(const TTIFFImageValues& values, uint8_t* data, int64_t length) {
    // Fax blocks are left as stored because the fax decoders are handed fillOrder; fill orders
    // other than 2 need nothing.
    if (values.fillOrder != 2 || values.Fax()) return;
    for (int64_t i = 0; i < length; ++i) data[i] = quillet::detail::kBitReverse[data[i]];
}

TTIFFRowDecoder::TTIFFRowDecoder(const TTIFFImageValues& values, TTIFFLZWDecompressFunc lzw, const uint8_t* data,
                                 int64_t length, int64_t pixels, int64_t rowBytes, int64_t rows, bool separatePlane)
    : values_(values),
      lzw_(lzw),
      data_(data),
      length_(std::max<int64_t>(length, 0)),
      pixels_(pixels),
      rowBytes_(rowBytes),
      rows_(rows),
      separatePlane_(separatePlane) {
}

TTIFFRowDecoder::~TTIFFRowDecoder() {
    // The LZW routine keeps its state in the slot; a null input releases it.
    if (values_.compression == C::lzw && lzw_ && state_) (void)lzw_(nullptr, 0, nullptr, 0, state_, 1);
}

TStripResult TTIFFRowDecoder::DecodeRow(uint8_t* row) {
    // DecodeWithCodec casts rowBytes_ and pixels_ to int, so both must lie in 1..INT_MAX.
    if (!row || rowBytes_ <= 0 || rowBytes_ > INT_MAX || pixels_ <= 0 || pixels_ > INT_MAX)
        return StripUnusable(kStripBadParameters);
    TStripResult r = DecodeWithCodec(row);
    // A Whole result that yields no row counts as ended early; other results pass on as the codec
    // gave them.
    if (!r.Whole() || r.count < 1) return r.Whole() ? StripDamaged(0, kStripEndedEarly) : r;
    // The predictor runs on the codec's output; the big-endian flag tells it how to read words
    // still in the file's order.
    if (UsesPredictor(values_) && values_.predictor == 2) {
        // Words are still in the file's byte order here.
        TStripResult p = UndoPredictor(row, static_cast<int>(pixels_), separatePlane_, values_.bitsPerSample,
                                       values_.samplesPerPixel, !values_.littleEndian);
        // A row whose differences cannot be undone is reported as damaged with no rows, so it is
        // not taken as decoded.
        if (!p.Whole()) return StripDamaged(0, kStripUnsupported);
    } else if (UsesPredictor(values_) && values_.predictor == 3) {
        // Left in the file's byte order, as every other row.
        TStripResult p = UndoFloatPredictor(row, static_cast<int>(pixels_), separatePlane_, values_.bitsPerSample,
                                            values_.samplesPerPixel, !values_.littleEndian);
        if (!p.Whole()) return StripDamaged(0, kStripUnsupported);
    }
    return StripWhole(1);
}

TStripResult TTIFFRowDecoder::DecodeWithCodec(uint8_t* row) {
    // DecodeRow has already bounded both values to INT_MAX, so these casts keep them.
    const int width = static_cast<int>(pixels_);
    const int rowLength = static_cast<int>(rowBytes_);
    switch (values_.compression) {
        case C::none: {
            // Example: length 250, pos_ 200, rowBytes 100 gives have 50; the other 50 bytes are
            // zeroed and the row is damaged. With pos_ past the end, have is 0.
            const int64_t have = std::clamp<int64_t>(length_ - pos_, 0, rowBytes_);
            if (have > 0) std::memcpy(row, data_ + pos_, static_cast<size_t>(have));
            if (have < rowBytes_) std::memset(row + have, 0, static_cast<size_t>(rowBytes_ - have));
            pos_ += have;
            return have == rowBytes_ ? StripWhole(1) : StripDamaged(0, kStripEndedEarly);
        }
        case C::ccittRle: {
            int64_t used = 0;
            const int64_t left = std::max<int64_t>(length_ - pos_, 0);
            // The pointer is clamped to the block's end, so a pos_ past it still points within
            // bounds with 0 bytes left; used says how far the row reached.
            TStripResult r = DecodeMHRow(row, width, data_ + std::min(pos_, length_), left, values_.fillOrder, used);
            pos_ += used;
            return r;
        }
        case C::ccittT4:
            if (values_.t4Options & IENum(TTIFFT4Option::twoDimensional))
                return DecodeFaxRow2D(row, faxReference_, width, data_, length_, pos_, values_.fillOrder, true);
            return DecodeFaxRow1D(row, width, data_, length_, pos_, values_.fillOrder);
        case C::ccittT6:
            // T6 is always two-dimensional; the fillBits option is passed as the flag T4 2D passes
            // as true.
            return DecodeFaxRow2D(row, faxReference_, width, data_, length_, pos_, values_.fillOrder,
                                  (values_.t4Options & IENum(TTIFFT4Option::fillBits)) != 0);
        case C::lzw:
            // Without an LZW routine nothing can decode the block.
            if (!lzw_) return StripUnusable(kStripBadParameters);
            return lzw_(data_, length_, row, rowLength, state_, 1);
        case C::adobeDeflate:
        case C::deflate:
            // The Deflate reader is made on the first row; its row count is capped at INT_MAX /
            // rowBytes so rows × rowBytes fits an int.
            if (!state_) state_ = std::make_unique<TIEDeflateStripReader>(data_, length_, rowBytes_,
                                                                          static_cast<int>(std::min<int64_t>(rows_, INT_MAX / rowBytes_)));
            return state_->ReadRows(row, 1);
        case C::lzma:
        case C::zstd:
        case C::webp:
        case C::jbig:
        case C::lerc:
            if (!state_) {
                // A tile's data holds all its rows, those past the image too.
                const int64_t held = values_.Tiled() ? std::max(rows_, values_.tileLength) : rows_;
                const int rows = static_cast<int>(std::min<int64_t>(held, INT_MAX / rowBytes_));
                state_ = WholeBlockReader(values_, data_, length_, pixels_, rowBytes_, rows, separatePlane_);
                // A null reader means the page's samples do not suit the codec; state_ stays null,
                // so every later call reports the same.
                if (!state_) return StripUnusable(kStripUnsupported);
            }
            return state_->ReadRows(row, 1);
        case C::packBits: {
            const int64_t before = pos_;
            TStripResult r = PackBitsDecodeRow(row, rowLength, data_, length_, pos_, 1);
            // A failure that consumed no input is reported as ended early; failures after progress
            // pass on as PackBitsDecodeRow gave them.
            if (pos_ == before && !r.Whole()) return StripDamaged(0, kStripEndedEarly);
            return r;
        }
        // Codes not in TIFFRowCodecKnown's list end here.
        default: return StripUnusable(kStripUnsupported);
    }
}
