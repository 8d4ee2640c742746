#pragma once
// Test helper: code streams written and read by hand, so a test can state the
// exact bits a decoder is fed or an encoder must give.
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

// LZW codes packed most significant bit first with the TIFF width rule (9 bits
// after a Clear, one more as the next free code reaches 511, 1023 and 2047).
std::string PackLzwCodes(const std::vector<int>& codes);
// The codes of an LZW strip up to and including EndOfInformation; sets
// trailingBits to the bits left after it.
std::vector<int> UnpackLzwCodes(const std::string& data, int* trailingBits);

// A string of '0' and '1' packed into bytes, first bit most significant, the
// last byte padded with 0 bits.
std::string BitsToBytes(const std::string& bits);
// The bits of coded bytes in coding order.
std::string BytesToBits(const std::string& bytes, int fillOrder = 1);

// A zlib stream made by zlib itself: finished (flush Z_FINISH) or only
// flushed (Z_SYNC_FLUSH: every byte, no final block), optionally with a
// preset dictionary.
std::string ZlibStream(const std::vector<uint8_t>& data, int flush, const std::string& dictionary = "");

}  // namespace quillet::test
