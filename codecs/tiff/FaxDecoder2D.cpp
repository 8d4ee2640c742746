// Two-dimensional fax rows (Group 3 with two-dimensional coding, Group 4),
// decoded against the previous row's changing elements. Decoding never stops
// at bad data; it notes the first damage of each row.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/tiff/FaxBits.h"
#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/FaxRowDecoding.h"

using namespace quillet::detail;

namespace {

// The black runs of the row being decoded, as begin/end pairs in order.
// Runs that touch are merged, so the pairs are also the row's changing
// elements.
class TRunList {
public:
    explicit TRunList(std::vector<int32_t>& v) : v_(v), p_(v.data()), cap_(v.size()) {}
    int Count() const { return static_cast<int>(n_); }

    void Black(int x, int y) {
        if (x >= y) return;
        if (n_ > 0 && p_[n_ - 1] == x) {
            p_[n_ - 1] = y;
            return;
        }
        if (n_ + 2 > cap_) Grow();
        p_[n_] = x;
        p_[n_ + 1] = y;
        n_ += 2;
    }

private:
    void Grow() {
        v_.resize(std::max<size_t>(64, v_.size() * 2));
        p_ = v_.data();
        cap_ = v_.size();
    }

    std::vector<int32_t>& v_;
    int32_t* p_;
    size_t cap_;
    size_t n_ = 0;  // not an int, so the compiler knows stores to the runs leave it alone
};

constexpr int kSentinels = 4;  // b2 is read at most two past the first one

// Ends `changes` with its sentinels: `count` elements stay.
void Seal(TFaxReferenceRow& r, std::vector<int32_t>& changes, int count, int width) {
    if (count > 0 && changes[size_t(count) - 1] >= width) --count;  // a run to the end changes nothing there
    if (changes.size() < size_t(count) + kSentinels) changes.resize(size_t(count) + kSentinels);
    std::fill_n(changes.begin() + count, kSentinels, width);
    r.count = count;
    r.width = width;
}

// The reference made from a row of pixels.
void LoadReference(TFaxReferenceRow& r, const uint8_t* row, int width) {
    std::vector<int32_t>& v = r.changes;
    v.clear();
    for (int x = 0, bit = 0;; bit ^= 1) {
        x = quillet::detail::FindBit(row, x, width, bit);
        if (x >= width) break;
        v.push_back(x);
    }
    Seal(r, v, int(v.size()), width);
}

// Pixels from the black runs (ascending, apart, each at least one pixel),
// built 64 at a time in a word that is stored once the runs move past it.
class TRowPainter {
public:
    TRowPainter(uint8_t* row, int width)
        : row_(row), bytes_(FaxRowBytes(width)), wholeWords_(bytes_ / 8) {}

    void Paint(const int32_t* runs, int n) {
        for (int i = 0; i < n; i += 2) {
            const size_t x = size_t(runs[i]), last = size_t(runs[i + 1]) - 1;
            MoveTo(x >> 6, ~0ULL);
            const uint64_t head = ~0ULL >> (x & 63), tail = ~0ULL << (63 - (last & 63));
            if ((last >> 6) == word_) {
                acc_ &= ~(head & tail);
            } else {
                acc_ &= ~head;
                MoveTo(last >> 6, 0);
                acc_ = ~tail;
            }
        }
        MoveTo(wholeWords_ + 1, ~0ULL);
    }

private:
    // Stores the current word, fills the words up to `word` with `fill` and
    // starts that one white.
    void MoveTo(size_t word, uint64_t fill) {
        if (word == word_) return;
        Store(word_, acc_);
        const size_t from = (word_ + 1) * 8, to = std::min(word * 8, bytes_);
        if (to > from) std::memset(row_ + from, int(fill & 0xFF), to - from);
        word_ = word;
        acc_ = ~0ULL;
    }
    void Store(size_t word, uint64_t v) {
        if (word < wholeWords_) {
            IEStoreBE64(row_ + word * 8, v);
            return;
        }
        for (size_t b = word * 8; b < bytes_; ++b, v <<= 8) row_[b] = uint8_t(v >> 56);
    }

    uint8_t* row_;
    size_t bytes_, wholeWords_;
    size_t word_ = 0;
    uint64_t acc_ = ~0ULL;
};

void PaintRow(uint8_t* row, int width, const int32_t* runs, int n) { TRowPainter(row, width).Paint(runs, n); }

// One row being decoded two-dimensionally against the reference's changing
// elements. a0 only moves right, so the search for b1 resumes where the last
// one stopped.
class TRow2D {
public:
    TRow2D(uint8_t* row, TFaxReferenceRow& ref, int width, const TBitSource& src, bool g3, const TFaxLookups& L)
        : row_(row), ref_(ref), width_(width), src_(src), g3_(g3), L_(L), runs_(ref.runs), b_(ref.changes.data()) {}
    TRowOutcome Decode(int64_t pos);

private:
    int Start() const { return std::max(a0_, 0); }
    bool Common();
    void Horizontal();
    void Uncompressed();
    bool Tag(int mode);
    void EndOfLine(int mode);

    uint8_t* row_;
    TFaxReferenceRow& ref_;
    int width_;
    const TBitSource& src_;
    bool g3_;
    const TFaxLookups& L_;
    TRunList runs_;
    const int32_t* b_;  // the reference's changing elements and sentinels
    size_t bi_ = 0;     // first element right of a0
    TRowOutcome o_;
    int a0_ = -1, black_ = 0;
    bool stopped_ = false;  // an EOL or the end-of-block mark ended the row
};

TRowOutcome TRow2D::Decode(int64_t pos) {
    o_.pos = pos;
    bool first = true;
    for (;;) {
        if (Common()) first = false;
        if (a0_ >= width_ || stopped_ || o_.pos >= src_.bits) break;
        uint32_t w = src_.Peek(o_.pos);
        int mode = L_.mode[w >> 20];
        if (mode == fmFill && (w >> 20) != 0) o_.Note(kStripBadCode);  // no mode code matches
        if (mode == fmExt2D || mode == fmExt1D) {
            o_.pos += IEFaxModeCodes[mode].length;
            Uncompressed();
        } else if (g3_ && first) {  // fill or EOL
            if (!Tag(mode)) continue;  // still the first code of the row
            TRowOutcome one = Decode1D(row_, width_, src_, o_.pos, L_);
            if (o_.damage) one.damage = o_.damage;
            LoadReference(ref_, row_, width_);
            return one;
        } else {
            EndOfLine(mode);
        }
        first = false;
    }
    if (a0_ < width_ && black_) runs_.Black(Start(), width_);
    o_.complete = a0_ >= width_ && !stopped_ && o_.pos <= src_.bits;
    if (!o_.complete) o_.Note(kStripEndedEarly);
    PaintRow(row_, width_, ref_.runs.data(), runs_.Count());
    std::swap(ref_.changes, ref_.runs);
    Seal(ref_, ref_.changes, runs_.Count(), width_);
    return o_;
}

// Vertical, pass and horizontal codes, nearly all of a row, with the state
// held in locals. Stops at any other code or the row's end; true when it
// took a code.
bool TRow2D::Common() {
    const TBitSource src = src_;
    const int width = width_;
    const int32_t* const b = b_;
    int64_t pos = o_.pos;
    int a0 = a0_, black = black_;
    size_t bi = bi_;
    bool took = false;
    // The data from bit `at` on; a code is read from it while it holds 12
    // more bits past pos.
    int64_t at = pos;
    uint64_t window = src.Peek64(pos);
    while (a0 < width && pos < src.bits) {
        if (pos - at > 45) {
            at = pos;
            window = src.Peek64(pos);
        }
        const uint32_t next = static_cast<uint32_t>((window << (pos - at)) >> 52);
        const int mode = L_.mode[next];
        if (mode < fmPass || mode > fmVertR3) break;
        took = true;
        const int length = L_.modeLength[next];
        // b1: the first changing element right of a0 whose colour is the
        // opposite of a0's; elements at even indexes begin black runs.
        while (b[bi] <= a0) ++bi;
        const size_t b1 = bi + ((bi ^ size_t(black)) & 1);
        const int s = std::max(a0, 0);
        if (mode >= fmVertL3) {
            const int64_t step = int64_t{b[b1]} + (mode - fmVert0);
            int a1 = static_cast<int>(step);
            if (step < s || step > width) [[unlikely]] {  // a step outside the row or back past a0
                o_.Note(kStripBadCode);
                a1 = static_cast<int>(std::clamp<int64_t>(step, s, width));
            }
            if (black) runs_.Black(s, a1);
            a0 = a1;
            black ^= 1;
            pos += length;
        } else if (mode == fmPass) {
            const int b2 = b[b1 + 1];
            if (black) runs_.Black(s, b2);
            a0 = b2;
            pos += length;
        } else {
            a0_ = a0;
            black_ = black;
            o_.pos = pos;
            Horizontal();
            a0 = a0_;
            pos = o_.pos;
        }
    }
    a0_ = a0;
    black_ = black;
    bi_ = bi;
    o_.pos = pos;
    return took;
}

void TRow2D::Horizontal() {
    int64_t p = o_.pos + IEFaxModeCodes[fmHorizontal].length;
    int r1 = DecodeRun(src_, p, black_, L_, o_);
    int r2 = r1 >= 0 ? DecodeRun(src_, p, black_ ^ 1, L_, o_) : r1;
    if (r2 < 0) {
        // The pair is dropped; an EOL stays for the loop to see.
        o_.pos = r2 == kRunEnd ? src_.bits : p;
        return;
    }
    int s = Start();
    if (int64_t(s) + r1 + r2 > width_) o_.Note(kStripBadCode);  // runs past the row
    int e1 = static_cast<int>(std::min<int64_t>(width_, int64_t(s) + r1));
    int e2 = static_cast<int>(std::min<int64_t>(width_, int64_t(e1) + r2));
    if (black_)
        runs_.Black(s, e1);
    else
        runs_.Black(e1, e2);
    a0_ = e2;
    o_.pos = p;
}

// Uncompressed mode (T.4 Annex): words of z zeros and a 1.
void TRow2D::Uncompressed() {
    int64_t x = Start();  // 64 bits: a step may pass the largest widths
    while (o_.pos < src_.bits) {
        uint32_t w = src_.Peek(o_.pos);
        int z = w ? std::countl_zero(w) : 32;
        if (z <= 4) {  // z white pixels, then one black
            const int64_t bx = x + z;
            if (bx < width_) runs_.Black(static_cast<int>(bx), static_cast<int>(bx) + 1);
            x = std::min<int64_t>(width_, bx + 1);
            o_.pos += z + 1;
        } else if (z == 5) {  // five white pixels
            x = std::min<int64_t>(width_, x + 5);
            o_.pos += 6;
        } else if (z <= 10) {  // exit: z - 6 white pixels, then the colour of the next run
            x = std::min<int64_t>(width_, x + (z - 6));
            o_.pos += z + 1;
            black_ = static_cast<int>(src_.Peek(o_.pos) >> 31);
            ++o_.pos;
            break;
        } else {
            o_.Note(kStripBadCode);  // not a word of this mode: leave it
            break;
        }
    }
    a0_ = static_cast<int>(x);
}

// An EOL (or fill and EOL) before a Group 3 row: skips it and reads the tag
// bit after it; true when the row is coded one-dimensionally.
bool TRow2D::Tag(int mode) {
    o_.pos = mode == fmEOL ? o_.pos + 12 : SkipToOne(src_, o_.pos);
    if (o_.pos >= src_.bits) return false;
    int tag = static_cast<int>(src_.Peek(o_.pos) >> 31);
    ++o_.pos;
    return tag != 0;
}

// Fill or an EOL inside a row.
void TRow2D::EndOfLine(int mode) {
    if (!g3_ && mode == fmFill) {  // no fill in Group 4 data
        o_.Note(kStripBadCode);
        o_.pos += 12;
        return;
    }
    stopped_ = true;
    if (!g3_) {
        // An EOL in T.6 data is the end-of-block mark: nothing follows.
        o_.Note(kStripEndedEarly);
        o_.pos = src_.bits;
        return;
    }
    // The next row's EOL: this row ends early, the EOL stays.
    o_.Note(kStripBadCode);
}

}  // namespace

TStripResult DecodeFaxRow2D(uint8_t* row, TFaxReferenceRow& ref, int width, const uint8_t* data, int64_t length,
                            int64_t& bitPos, int fillOrder, bool g3Mode) {
    if (BadArguments(row, width, data, length) || bitPos < 0) return StripUnusable(kStripBadParameters);
    try {
        if (ref.width != width) Seal(ref, ref.changes, 0, width);
        TBitSource src = MakeSource(data, length, fillOrder);
        TRowOutcome o = TRow2D(row, ref, width, src, g3Mode, FaxLookups()).Decode(bitPos);
        bitPos = o.pos;
        return RowResult(o);
    } catch (const std::bad_alloc&) {
        std::memset(row, 0xFF, FaxRowBytes(width));
        ref.width = 0;  // all white again
        return StripDamaged(0, kStripNoMemory);
    }
}

TStripResult DecodeFaxRow2D(uint8_t* row, uint8_t* refRow, int width, const uint8_t* data, int64_t length,
                            int64_t& bitPos, int fillOrder, bool g3Mode) {
    if (BadArguments(row, width, data, length) || !refRow || bitPos < 0) return StripUnusable(kStripBadParameters);
    TFaxReferenceRow ref;
    try {
        LoadReference(ref, refRow, width);
        TStripResult r = DecodeFaxRow2D(row, ref, width, data, length, bitPos, fillOrder, g3Mode);
        std::memcpy(refRow, row, FaxRowBytes(width));
        return r;
    } catch (const std::bad_alloc&) {
        return StripDamaged(0, kStripNoMemory);
    }
}

