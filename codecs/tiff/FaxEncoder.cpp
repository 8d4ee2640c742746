// Fax encoders: Modified Huffman, Group 3 one- and two-dimensional, Group 4.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/tiff/FaxBits.h"
#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/TIFFBitReverse.h"
#include "platform/fs/TStream.h"

using quillet::detail::FindB1B2;
using quillet::detail::FindBit;
using quillet::detail::Table;

namespace {

// Collects code bits most significant first into the state's scratch buffer.
class TBitSink {
public:
    // Sizes the scratch at 16 bytes per pixel of width plus 8, plus 64 (27,840 bytes for width
    // 1728), and resumes from the bits the previous sink left pending in the state, so rows that
    // do not end on a byte boundary join without a gap.
    TBitSink(TFaxEncoderState& st, int width) : st_(st) {
        size_t need = 16 * (static_cast<size_t>(std::max(width, 0)) + 8) + 64;
        if (st_.scratch.size() < need) st_.scratch.resize(need);
        p_ = st_.scratch.data();
        acc_ = st_.pendingByte;
        n_ = st_.pendingBits;
    }
    void Put(uint32_t code, int len) {
        // Only the low n_ bits of acc_ are pending; the code must fit in len bits, and the bits
        // shifted above them are never read again.
        acc_ = (acc_ << len) | code;
        n_ += len;
        while (n_ >= 8) {
            n_ -= 8;
            *p_++ = static_cast<uint8_t>(acc_ >> n_);
        }
    }
    void Put(const TFaxRunCode& c) { Put(c.code, c.length); }
    void PutMode(int m) { Put(IEFaxModeCodes[m].code, IEFaxModeCodes[m].length); }
    void PutRun(int black, int n) {
        const TFaxRunCode* t = Table(black);
        while (n >= 64) {
            // Example: n = 3000 gives m = 40 (2560) leaving 440, then m = 6 (384) leaving 56, then
            // the terminating code t[56]; n = 64 ends with t[0].
            int m = n <= 2560 ? n / 64 : 40;  // index 63 + m codes m x 64
            Put(t[63 + m]);
            n -= m * 64;
        }
        Put(t[n]);
    }
    void PadToByte() {
        // Zero bits up to the next byte boundary; nothing when already aligned.
        if (n_ > 0) Put(0, 8 - n_);
    }
    // Writes the whole bytes; keeps the partial byte pending.
    void Finish(TStream& out, int fillOrder, bool& aborting) {
        // The unfinished byte goes back to the state for the next sink; p_ started at the scratch
        // start, so only this sink's bytes are written.
        st_.pendingBits = n_;
        st_.pendingByte = static_cast<uint8_t>(acc_ & ((1u << n_) - 1));
        uint8_t* b = st_.scratch.data();
        size_t count = static_cast<size_t>(p_ - b);
        if (!count) return;
        // The sink always packs most significant bit first, so fill order 2 reverses each byte
        // after coding.
        if (fillOrder == 2)
            for (size_t i = 0; i < count; ++i) b[i] = quillet::detail::kBitReverse[b[i]];
        // A short write sets aborting; nothing here clears it.
        if (out.Write(b, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) aborting = true;
    }

private:
    TFaxEncoderState& st_;
    uint8_t* p_;
    uint64_t acc_;
    int n_;
};

// The row's bytes with the bits past width cleared: the searches read whole
// bytes, and a caller owes nothing in the padding of the last one.
const uint8_t* CleanRow(const uint8_t* row, int width) {
    // thread_local: the returned pointer stays valid only until the next CleanRow on the same
    // thread.
    thread_local std::vector<uint8_t> clean;
    const size_t nbytes = static_cast<size_t>((std::max(width, 0) + 7) / 8);
    clean.assign(row, row + nbytes);
    // Example: width 10 gives 2 bytes, and the mask 0xFF00 >> 2 keeps the top 2 bits of the last
    // byte (0xC0).
    if (width % 8) clean[nbytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
    return clean.data();
}

void Code1D(TBitSink& o, const uint8_t* raw, int width) {
    const uint8_t* row = CleanRow(raw, width);
    int x = 0, black = 0;
    do {
        // e is where the current colour's run ends; the first run always uses Table(0), with
        // length 0 when the row begins with the other colour.
        int e = FindBit(row, x, width, black ^ 1);
        o.PutRun(black, e - x);
        x = e;
        black ^= 1;
    } while (x < width);
}

void Code2D(TBitSink& o, const uint8_t* row, const uint8_t* ref, int width) {
    const uint8_t* cur = CleanRow(row, width);
    int a0 = -1, black = 0;
    while (a0 < width) {
        // a0 = -1 is the imaginary element before the row, so the first search for a1 starts at 0.
        int a1 = FindBit(cur, a0 < 0 ? 0 : a0 + 1, width, black ^ 1);
        int b1, b2;
        FindB1B2(ref, a0, width, black, 0, b1, b2);
        // Pass when b2 lies left of a1; vertical when a1 is within 3 of b1, with fmVert0 + offset
        // relying on the vertical modes being consecutive; otherwise horizontal.
        if (b2 < a1) {
            o.PutMode(fmPass);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            o.PutMode(fmVert0 + (a1 - b1));
            a0 = a1;
            black ^= 1;
        } else {
            int a2 = FindBit(cur, a1 + 1, width, black);
            o.PutMode(fmHorizontal);
            // The first run of a row starts at pixel 0, not at a0 = -1.
            o.PutRun(black, a1 - std::max(a0, 0));
            o.PutRun(black ^ 1, a2 - a1);
            a0 = a2;
        }
    }
}

void SetReference(TFaxEncoderState& st, const uint8_t* row, int width) {
    // Example: width 100 gives 13 bytes and a 16-byte reference whose padding stays zero.
    size_t nbytes = static_cast<size_t>((width + 7) / 8);
    size_t words = (nbytes + 3) / 4 * 4;
    if (st.reference.size() != words) st.reference.assign(words, 0);
    // A null row gives an all-zero reference, which Group 4 uses before its first row.
    if (row)
        std::memcpy(st.reference.data(), CleanRow(row, width), nbytes);
    else
        std::fill(st.reference.begin(), st.reference.end(), 0);
    st.hasReference = true;
}

void EndStrip(TFaxEncoderState& st) {
    st.pendingBits = 0;
    st.pendingByte = 0;
    st.hasReference = false;
    // Swapping with empty vectors releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(st.reference);
    std::vector<uint8_t>().swap(st.scratch);
}

constexpr uint32_t kEOLCode = 0x001;
constexpr int kEOLLength = 12;

}  // namespace

void EncodeMHRow(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state) {
    // Each MH row is padded to a byte, so no bits are pending and closing only resets the state.
    if (!row) {
        EndStrip(state);
        return;
    }
    TBitSink o(state, width);
    Code1D(o, row, width);
    o.PadToByte();
    o.Finish(out, fillOrder, aborting);
}

void EncodeFaxRow1D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state) {
    TBitSink o(state, width);
    // The sink is built first so that closing pads and writes the bits the last row left pending.
    if (!row) {
        o.PadToByte();
        o.Finish(out, fillOrder, aborting);
        EndStrip(state);
        return;
    }
    Code1D(o, row, width);
    o.Finish(out, fillOrder, aborting);
}

void EncodeFaxRow1DEol(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                       TFaxEncoderState& state) {
    // The EOL goes through its own sink; Finish leaves its tail pending for the row's sink to
    // continue.
    if (row) {
        TBitSink o(state, width);
        o.Put(kEOLCode, kEOLLength);
        o.Finish(out, fillOrder, aborting);
    }
    EncodeFaxRow1D(row, width, out, fillOrder, aborting, state);
}

void EncodeFaxRow2D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state) {
    TBitSink o(state, width);
    if (!row) {
        o.Put(kEOLCode, kEOLLength);
        o.PadToByte();
        o.Finish(out, fillOrder, aborting);
        EndStrip(state);
        return;
    }
    o.Put(kEOLCode, kEOLLength);
    // Only the strip's first row, with no reference yet, is tagged 1 and coded one-dimensionally;
    // every later row is tagged 0 and coded against the previous row.
    if (!state.hasReference) {
        o.Put(1, 1);
        Code1D(o, row, width);
    } else {
        o.Put(0, 1);
        Code2D(o, row, state.reference.data(), width);
    }
    SetReference(state, row, width);
    o.Finish(out, fillOrder, aborting);
}

void EncodeG4Row(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state) {
    TBitSink o(state, width);
    if (!row) {
        // Two EOLs end the Group 4 data, then padding to a byte.
        o.Put(kEOLCode, kEOLLength);
        o.Put(kEOLCode, kEOLLength);
        o.PadToByte();
        o.Finish(out, fillOrder, aborting);
        EndStrip(state);
        return;
    }
    if (!state.hasReference) SetReference(state, nullptr, width);
    Code2D(o, row, state.reference.data(), width);
    SetReference(state, row, width);
    o.Finish(out, fillOrder, aborting);
}

TIEFaxStripWriter::TIEFaxStripWriter(TStream& out, TFaxCoding coding, int width, int fillOrder, bool& aborting)
    : out_(out), coding_(coding), width_(width), fillOrder_(fillOrder), aborting_(aborting) {}

void TIEFaxStripWriter::Encode(const uint8_t* row) {
    switch (coding_) {
    case fcModifiedHuffman: EncodeMHRow(row, width_, out_, fillOrder_, aborting_, state_); break;
    case fcGroup3OneD: EncodeFaxRow1D(row, width_, out_, fillOrder_, aborting_, state_); break;
    case fcGroup3TwoD: EncodeFaxRow2D(row, width_, out_, fillOrder_, aborting_, state_); break;
    case fcGroup4: EncodeG4Row(row, width_, out_, fillOrder_, aborting_, state_); break;
    }
}

void TIEFaxStripWriter::Write(const uint8_t* row, int64_t) {
    // Null rows and rows after Close are ignored; only Close sends the null that ends the strip.
    if (row && !closed_) Encode(row);
}

void TIEFaxStripWriter::Close() {
    // Close runs once; its null row flushes the pending bits and releases the state.
    if (closed_) return;
    closed_ = true;
    Encode(nullptr);
}
