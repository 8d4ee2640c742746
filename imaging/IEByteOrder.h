#pragma once
// Loads and stores of 16-, 32- and 64-bit unsigned values at unaligned byte
// addresses, in a fixed byte order (LE / BE) or in the order a file declares
// (a runtime "little-endian?" flag, as TIFF headers give it). Compilers turn
// these byte loops into single loads and byte swaps.
#include <cstdint>

// Any width from 1 to 8 bytes; the value is zero-extended.
constexpr uint64_t IELoadLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
constexpr uint64_t IELoadBE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}
constexpr void IEStoreLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void IEStoreBE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

constexpr uint16_t IELoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint16_t IELoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint32_t IELoadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint32_t IELoadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr uint64_t IELoadLE64(const uint8_t* p) { return IELoadLE32(p) | (uint64_t{IELoadLE32(p + 4)} << 32); }
constexpr uint64_t IELoadBE64(const uint8_t* p) { return (uint64_t{IELoadBE32(p)} << 32) | IELoadBE32(p + 4); }

constexpr void IEStoreLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void IEStoreBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void IEStoreLE32(uint8_t* p, uint32_t v) {
    IEStoreLE16(p, static_cast<uint16_t>(v));
    IEStoreLE16(p + 2, static_cast<uint16_t>(v >> 16));
}
constexpr void IEStoreBE32(uint8_t* p, uint32_t v) {
    IEStoreBE16(p, static_cast<uint16_t>(v >> 16));
    IEStoreBE16(p + 2, static_cast<uint16_t>(v));
}
constexpr void IEStoreLE64(uint8_t* p, uint64_t v) {
    IEStoreLE32(p, static_cast<uint32_t>(v));
    IEStoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
constexpr void IEStoreBE64(uint8_t* p, uint64_t v) {
    IEStoreBE32(p, static_cast<uint32_t>(v >> 32));
    IEStoreBE32(p + 4, static_cast<uint32_t>(v));
}

// In the byte order a file declares.
constexpr uint16_t IELoad16(const uint8_t* p, bool littleEndian) { return littleEndian ? IELoadLE16(p) : IELoadBE16(p); }
constexpr uint32_t IELoad32(const uint8_t* p, bool littleEndian) { return littleEndian ? IELoadLE32(p) : IELoadBE32(p); }
constexpr uint64_t IELoad64(const uint8_t* p, bool littleEndian) { return littleEndian ? IELoadLE64(p) : IELoadBE64(p); }
constexpr uint64_t IELoad(const uint8_t* p, int bytes, bool littleEndian) {
    return littleEndian ? IELoadLE(p, bytes) : IELoadBE(p, bytes);
}
constexpr void IEStore16(uint8_t* p, uint16_t v, bool littleEndian) {
    littleEndian ? IEStoreLE16(p, v) : IEStoreBE16(p, v);
}
constexpr void IEStore32(uint8_t* p, uint32_t v, bool littleEndian) {
    littleEndian ? IEStoreLE32(p, v) : IEStoreBE32(p, v);
}
constexpr void IEStore64(uint8_t* p, uint64_t v, bool littleEndian) {
    littleEndian ? IEStoreLE64(p, v) : IEStoreBE64(p, v);
}
constexpr void IEStore(uint8_t* p, uint64_t v, int bytes, bool littleEndian) {
    littleEndian ? IEStoreLE(p, v, bytes) : IEStoreBE(p, v, bytes);
}

// Every sample of `bytes` bytes (1 to 8) in the first n bytes turned round,
// in place: a fixed-width load and store per sample, not a byte loop.
inline void IESwapSamples(uint8_t* p, int64_t n, int bytes) {
    switch (bytes) {
    case 2:
        for (int64_t i = 0; i + 2 <= n; i += 2) IEStoreBE16(p + i, IELoadLE16(p + i));
        break;
    case 4:
        for (int64_t i = 0; i + 4 <= n; i += 4) IEStoreBE32(p + i, IELoadLE32(p + i));
        break;
    case 8:
        for (int64_t i = 0; i + 8 <= n; i += 8) IEStoreBE64(p + i, IELoadLE64(p + i));
        break;
    default:
        if (bytes > 1)
            for (int64_t i = 0; i + bytes <= n; i += bytes) IEStoreBE(p + i, IELoadLE(p + i, bytes), bytes);
        break;
    }
}
