#include "codecs/tiff/PackBits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/tiff/TIFFBitReverse.h"
#include "platform/fs/TStream.h"

int PackBitsDecodeRow(uint8_t* row, int rowLength, const uint8_t* data, int64_t length, int64_t& pos,
                      int fillOrder) {
    if (!data || rowLength <= 0) return 0;
    const bool rev = fillOrder == 2;
    auto in = [&](int64_t i) { return rev ? quillet::detail::kBitReverse[data[i]] : data[i]; };
    int x = 0;
    while (x < rowLength && pos < length) {
        int n = static_cast<int8_t>(in(pos++));
        if (n >= 0) {
            int64_t count = std::min<int64_t>(n + 1, length - pos);
            int take = static_cast<int>(std::min<int64_t>(count, rowLength - x));
            if (rev) {
                for (int k = 0; k < take; ++k) row[x + k] = in(pos + k);
            } else {
                std::memcpy(row + x, data + pos, static_cast<size_t>(take));
            }
            x += take;
            pos += count;
        } else if (n != -128) {
            if (pos >= length) break;
            uint8_t v = in(pos++);
            int take = std::min(1 - n, rowLength - x);
            std::memset(row + x, v, static_cast<size_t>(take));
            x += take;
        }
    }
    return x;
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
        int run = 1;
        const int limit = std::min(128, rowLength - p);
        while (run < limit && row[p + run] == row[p]) ++run;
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
    if (out.Write(buf.data(), count) != count) aborting = true;
}
