/*
 * Codes and decodes PackBits one row at a time, and wraps that in strip reader and writer objects.
 * The reader keeps its byte position across ReadRows calls, so each call resumes in the strip
 * where the last one stopped. It fills with zeros any row the data cannot finish. The writer codes
 * each row as it is written, so Close has nothing left to add.
 */
#include "codecs/tiff/PackBits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/tiff/TIFFBitReverse.h"
#include "platform/fs/TStream.h"

TStripResult PackBitsDecodeRow(uint8_t* row, int rowLength, const uint8_t* data, int64_t length, int64_t& pos,
                               int fillOrder) {
    if (!row || rowLength <= 0 || length < 0 || (!data && length > 0) || pos < 0)
        return StripUnusable(kStripBadParameters);
    // With fillOrder 2 every byte goes through the bit-reverse table, control bytes included, so
    // the stored bytes come out in normal bit order.
    const bool rev = fillOrder == 2;
    auto in = [&](int64_t i) { return rev ? quillet::detail::kBitReverse[data[i]] : data[i]; };
    int x = 0;
    while (x < rowLength && pos < length) {
        // Read as signed: 0..127 is a literal of n+1 bytes, -1..-127 repeats the next byte 1-n
        // times (2..128), and -128 is skipped.
        int n = static_cast<int8_t>(in(pos++));
        if (n >= 0) {
            int64_t count = std::min<int64_t>(n + 1, length - pos);  // a literal may be cut short
            int take = static_cast<int>(std::min<int64_t>(count, rowLength - x));
            if (rev) {
                for (int k = 0; k < take; ++k) row[x + k] = in(pos + k);
            } else {
                std::memcpy(row + x, data + pos, static_cast<size_t>(take));
            }
            x += take;
            // pos moves past the whole literal even when the row takes fewer bytes. With n = 5 and
            // 4 bytes of row left, 4 bytes are stored and 2 are skipped, so the next row starts at
            // the next control byte.
            pos += count;
        } else if (n != -128) {
            // A repeat whose value byte is missing leaves the row short.
            if (pos >= length) break;
            uint8_t v = in(pos++);
            int take = std::min(1 - n, rowLength - x);
            std::memset(row + x, v, static_cast<size_t>(take));
            x += take;
        }
    }
    if (x == rowLength) return StripWhole(x);
    return StripDamaged(x, kStripEndedEarly);
}

void PackBitsEncodeRow(const uint8_t* row, int rowLength, TStream& out, bool& aborting) {
    if (!row || rowLength <= 0) return;
    // Worst case: a control byte for every 128 literal bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(rowLength) + rowLength / 128 + 2);
    uint8_t* o = buf.data();
    int litStart = 0, litLen = 0;
    auto flushLiteral = [&] {
        if (!litLen) return;
        *o++ = static_cast<uint8_t>(litLen - 1);
        std::memcpy(o, row + litStart, static_cast<size_t>(litLen));
        o += litLen;
        litLen = 0;
    };
    int p = 0;
    while (p < rowLength) {
        // Counts equal bytes from p, capped at 128 and at the row end.
        int run = 1;
        const int limit = std::min(128, rowLength - p);
        while (run < limit && row[p + run] == row[p]) ++run;
        // Runs of 2 or 3 go into the literal one byte at a time, and the next pass rescans from
        // p+1. For example, "AAAAAB" gives FC 41 for the run of five, then 00 42 for the literal
        // B.
        if (run < 4) {
            if (litLen == 128) flushLiteral();
            if (!litLen) litStart = p;
            ++litLen;
            ++p;
        } else {
            flushLiteral();
            *o++ = static_cast<uint8_t>(1 - run);
            *o++ = row[p];
            p += run;
        }
    }
    flushLiteral();
    int64_t count = o - buf.data();
    // aborting is only ever set here, never cleared.
    if (out.Write(buf.data(), count) != count) aborting = true;
}

void TIEPackBitsStripWriter::Write(const uint8_t* row, int64_t length) {
    PackBitsEncodeRow(row, static_cast<int>(length), out_, aborting_);
}

TIEPackBitsStripReader::TIEPackBitsStripReader(const uint8_t* data, int64_t length, int rowLength, int fillOrder)
    : data_(data), length_(length), rowLength_(rowLength), fillOrder_(fillOrder) {}

TStripResult TIEPackBitsStripReader::ReadRows(uint8_t* dst, int rows) {
    if (!dst || rows < 0 || rowLength_ <= 0 || length_ < 0 || (!data_ && length_ > 0))
        return StripUnusable(kStripBadParameters);
    int64_t done = 0;
    const char* why = nullptr;
    for (int r = 0; r < rows; ++r, dst += rowLength_) {
        TStripResult row = PackBitsDecodeRow(dst, rowLength_, data_, length_, pos_, fillOrder_);
        // Stays set for the whole strip, so a fault after any output reports damaged rather than
        // unusable.
        producedAny_ = producedAny_ || row.count > 0;
        if (row.Whole()) {
            ++done;
            continue;
        }
        // The rest of a short row is zeroed. Later rows in the same call still run and come out
        // all zero once the data is used up; why keeps the last reason.
        std::memset(dst + row.count, 0, static_cast<size_t>(rowLength_ - row.count));
        why = row.reason;
    }
    if (!why) return StripWhole(done);
    return StripFault(producedAny_, done, why);
}
