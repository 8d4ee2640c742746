#pragma once
// Rows of samples packed most significant bit first (bilevel rows, 12 or
// 24-bit samples): reading, writing and copying runs of bits.
#include <cstdint>

// The `bits` bits (1 to 64) from bit position `bit` of row, as a number.
uint64_t IEGetBits(const uint8_t* row, int64_t bit, int bits);
// Stores the low `bits` bits (1 to 64) of value at bit position `bit` of row.
void IEPutBits(uint8_t* row, int64_t bit, int bits, uint64_t value);
// Copies count bits from bit position sx of src to position dx of dst
// (distinct rows); the bits of dst around them stay.
void IECopyBits(const uint8_t* src, int64_t sx, uint8_t* dst, int64_t dx, int64_t count);
