/*
 * Writes and reads TIFF LZW code streams one bit at a time, converts between '0'/'1' strings and
 * bytes, and makes zlib streams with zlib. PackLzwCodes and UnpackLzwCodes each step one TLzwWidth
 * per code, so both change width at the same code.
 */
#include "tests/tiff/CodeBits.h"

#include <zlib.h>

#include <cstdint>

namespace quillet::test {
namespace {

// The code width both ends of a test stream follow.
struct TLzwWidth {
    // next is the next free table code; the first code after a Clear adds no entry, so it leaves
    // next alone.
    int width = 9, next = 258;
    bool afterClear = true;
    void After(int code) {
        if (code == 256) {
            *this = TLzwWidth();
            return;
        }
        if (!afterClear) {
            ++next;
            // After a Clear, code 254 brings next to 511, so code 255 is the first one at 10 bits.
            width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        }
        afterClear = false;
    }
};

}  // namespace

std::string PackLzwCodes(const std::vector<int>& codes) {
    std::string out;
    uint64_t acc = 0;
    int n = 0;
    TLzwWidth w;
    for (int code : codes) {
        // Each code must fit in the current width; fewer than 8 bits are pending before it, so 12
        // more fit in 64.
        acc = (acc << w.width) | uint64_t(code);
        n += w.width;
        while (n >= 8) {
            n -= 8;
            out += char(uint8_t(acc >> n));
        }
        w.After(code);
    }
    // The leftover bits go to the top of a last byte, with zeros below.
    if (n) out += char(uint8_t(acc << (8 - n)));
    return out;
}

std::vector<int> UnpackLzwCodes(const std::string& data, int* trailingBits) {
    std::vector<int> codes;
    int64_t pos = 0, total = int64_t(data.size()) * 8;
    TLzwWidth w;
    while (pos + w.width <= total) {
        int code = 0;
        for (int k = 0; k < w.width; ++k)
            code = (code << 1) | ((uint8_t(data[(pos + k) / 8]) >> (7 - (pos + k) % 8)) & 1);
        pos += w.width;
        codes.push_back(code);
        // 257 is EndOfInformation: the loop ends before After, and the bits past it count as
        // trailing.
        if (code == 257) break;
        w.After(code);
    }
    *trailingBits = int(total - pos);
    return codes;
}

std::string BitsToBytes(const std::string& bits) {
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] = char(uint8_t(out[i / 8]) | (0x80 >> (i % 8)));
    return out;
}

std::string BytesToBits(const std::string& bytes, int fillOrder) {
    std::string s;
    for (unsigned char c : bytes)
        for (int b = 0; b < 8; ++b) s += char('0' + ((c >> (fillOrder == 2 ? b : 7 - b)) & 1));
    return s;
}

std::string ZlibStream(const std::vector<uint8_t>& data, int flush, const std::string& dictionary) {
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // One deflate call with the chosen flush; the resize then keeps only the bytes written.
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace quillet::test
