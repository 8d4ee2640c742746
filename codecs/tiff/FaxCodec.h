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

class TStream;

// Compression 2. Decodes one row starting at the first bit of `data`; gives
// the number of whole bytes used, so the next row starts on a byte boundary.
int64_t DecodeMHRow(uint8_t* row, int width, const uint8_t* data, int64_t length, int fillOrder);

// Compression 3 without two-dimensional coding. Decodes one row from bit
// `bitPos` of the strip; gives the bit position after it. EOLs before a row
// are skipped. Never fails: bad bits are skipped, a premature EOL ends the
// row (and is left for the next one), rows past the data are white.
int64_t DecodeFaxRow1D(uint8_t* row, int width, const uint8_t* data, int64_t length, int64_t bitPos,
                       int fillOrder);

// Compression 3 with two-dimensional coding (g3Mode true) and Compression 4
// (g3Mode false). `refRow` is the previous decoded row, all white (0xFF) at the
// start of a strip; it is replaced by the decoded row. Gives the new bit position.
int64_t DecodeFaxRow2D(uint8_t* row, uint8_t* refRow, int width, const uint8_t* data, int64_t length,
                       int64_t bitPos, int fillOrder, bool g3Mode);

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
void EncodeFaxRow2D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state);
void EncodeG4Row(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state);
