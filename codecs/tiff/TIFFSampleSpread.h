#pragma once
// Samples of fewer than 8 bits, packed most significant bit first, spread to
// one byte each so the row conversions see whole bytes.
#include <cstdint>

namespace quillet::detail {

// Spreads count samples of bits (2 to 7) from src into dst (count bytes),
// each value in the low bits of its byte. src holds ceil(count x bits / 8)
// bytes and is read no further.
void SpreadSamples(const uint8_t* src, int64_t count, int bits, uint8_t* dst);

// The factor that stretches a gray value of bits to 0..255: 4 bits x 17,
// 2 bits x 85, 7 bits x 2; 1 for the depths whose range is kept.
int GrayScaleFactor(int bits);

}  // namespace quillet::detail
