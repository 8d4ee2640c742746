#pragma once
// CCITT fax row codecs for TIFF Compressions 2 (Modified Huffman), 3 (T.4,
// one- or two-dimensional) and 4 (T.6).
//
// Decoded rows: one bit per pixel, most significant bit leftmost, white = 1,
// black = 0; bits past the width in the last byte are left white (1).
// Rows given to the encoders use the opposite convention: 0 white, 1 black.
// FillOrder 1 packs code bits most significant first, FillOrder 2 least
// significant first; both decoders and encoders handle either directly.
#include <cstdint>
#include <vector>

#include "codecs/tiff/FaxTables.h"
#include "codecs/tiff/StripCodec.h"

class TStream;

// The row decoders give 1 row when the row reached its width from its own
// codes, else 0 rows, damaged; a row is also damaged when it needed an
// invalid code, a run past its width or a vertical step outside it. Every row
// is written whatever happens: bad bits are skipped one at a time, a premature
// EOL ends the row and is left for the next one, running out of data ends the
// row with the rest white (black when the last run was black). A strip's
// rows need no end code after them (EOL, RTC or EOFB). Unusable: a width
// below 1 or missing buffers.

// Compression 2. Decodes one row starting at the first bit of `data`; sets
// bytesUsed to the whole bytes used, so the next row starts on a byte boundary.
TStripResult DecodeMHRow(uint8_t* row, int width, const uint8_t* data, int64_t length, int fillOrder,
                         int64_t& bytesUsed);

// Compression 3 without two-dimensional coding. Decodes one row from bit
// `bitPos` of the strip and moves bitPos after it. EOLs before a row are
// skipped.
TStripResult DecodeFaxRow1D(uint8_t* row, int width, const uint8_t* data, int64_t length, int64_t& bitPos,
                            int fillOrder);

// Compression 3 with two-dimensional coding (g3Mode true) and Compression 4
// (g3Mode false). `refRow` is the previous decoded row, all white (0xFF) at the
// start of a strip; it is replaced by the decoded row. Moves bitPos after the
// row. In Compression 4 an EOL is the end-of-block mark: nothing follows it.
TStripResult DecodeFaxRow2D(uint8_t* row, uint8_t* refRow, int width, const uint8_t* data, int64_t length,
                            int64_t& bitPos, int fillOrder, bool g3Mode);

// The reference row of a two-dimensional strip kept as its changing elements
// (where each black run begins and ends), so a row is decoded against it
// without scanning pixels. A new one, or one made for another width, is an
// all-white row.
struct TFaxReferenceRow {
    int width = 0;
    int count = 0;                 // changing elements, ascending, below the width
    std::vector<int32_t> changes;  // those, then copies of the width
    std::vector<int32_t> runs;     // the row being decoded: its black runs
};

// The same decoding against a reference row kept between calls: the strip
// loops use this one.
TStripResult DecodeFaxRow2D(uint8_t* row, TFaxReferenceRow& ref, int width, const uint8_t* data, int64_t length,
                            int64_t& bitPos, int fillOrder, bool g3Mode);

// The fax codings of TIFF.
enum TFaxCoding : uint8_t {
    fcModifiedHuffman,  // Compression 2
    fcGroup3OneD,       // Compression 3 without two-dimensional coding
    fcGroup3TwoD,       // Compression 3 with two-dimensional coding
    fcGroup4,           // Compression 4
};

// One fax strip of rows `width` pixels wide ((width + 7) / 8 bytes), with its
// bit position and reference row. Rows past the data are white.
class TIEFaxStripReader : public TIEStripReader {
public:
    TIEFaxStripReader(const uint8_t* data, int64_t length, TFaxCoding coding, int width, int fillOrder);
    TStripResult ReadRows(uint8_t* dst, int rows) override;

private:
    TStripResult ReadRow(uint8_t* row);

    const uint8_t* data_;
    int64_t length_;
    TFaxCoding coding_;
    int width_;
    int fillOrder_;
    int64_t bitPos_ = 0;
    TFaxReferenceRow ref_;  // the previous row; all white at the strip's start
    bool producedAny_ = false;
};

// Per-strip state of the encoders: the pending partial byte and, for the
// two-dimensional codings, the reference row. Starts empty; the flush call
// (row == nullptr) writes what is pending and empties it again.
struct TFaxEncoderState {
    int pendingBits = 0;       // bits held in pendingByte (0..7), most significant first
    uint8_t pendingByte = 0;
    bool hasReference = false;
    std::vector<uint8_t> reference;  // previous row, rounded up to 32-bit words
    std::vector<uint8_t> scratch;    // coded bytes of the current row
};

// Each encoder codes one row of `width` pixels and writes every whole byte to
// `out`; called with row == nullptr it flushes the strip. A short write sets
// `aborting`.
//   EncodeMHRow: Compression 2, every row padded with 0 bits to a byte.
//   EncodeFaxRow1D: Compression 3 one-dimensional, no EOLs.
//   EncodeFaxRow2D: Compression 3 two-dimensional (EOL + tag bit per row, K unbounded;
//                   the flush writes one more EOL).
//   EncodeG4Row: Compression 4 (the flush writes EOFB).
void EncodeMHRow(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state);
void EncodeFaxRow1D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state);
// Compression 3 one-dimensional with an EOL before every row, as T.4 and
// the TIFF readers of other software expect.
void EncodeFaxRow1DEol(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                       TFaxEncoderState& state);
void EncodeFaxRow2D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state);
void EncodeG4Row(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state);

// One fax strip being written with one of the encoders above.
class TIEFaxStripWriter : public TIEStripWriter {
public:
    TIEFaxStripWriter(TStream& out, TFaxCoding coding, int width, int fillOrder, bool& aborting);
    // `length` is the row's bytes; the width given at construction rules.
    void Write(const uint8_t* row, int64_t length) override;
    void Close() override;

private:
    void Encode(const uint8_t* row);

    TStream& out_;
    TFaxCoding coding_;
    int width_;
    int fillOrder_;
    bool& aborting_;
    bool closed_ = false;
    TFaxEncoderState state_;
};
