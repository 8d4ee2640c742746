#pragma once
// Basic types shared by the imaging layer, its codecs and the window.
#include <cstdint>

// Pixel format: a one-byte code; the value indexes the bits/channels table.
enum TIEPixelFormat : uint8_t {
    ieNone = 0,
    ie1g = 1,       // 1 bit, 1 white, 0 black, MSB first
    ie8p = 2,       // palette index
    ie8g = 3,       // gray 0..255
    ie16gray = 4,   // 16-bit gray, little-endian
    ie24RGB = 5,    // bytes B, G, R
    ie32f = 6,      // float gray
    ieCMYK = 7,     // bytes C, M, Y, K, stored inverted
    ieRGB48 = 8,    // 16-bit R, G, B, little-endian
    ieCIELab = 9,   // L*2.55, a, b signed
    ie32RGBX = 10,  // bytes B, G, R, X
};

// How a palette is chosen when an image must fit fewer colours.
enum TIEQuantizerMethod : uint8_t {
    iqmAuto = 0,  // median cut below 128 colours, octree from 128 on
    iqmMedianCut = 1,
    iqmOctree = 2,
};

// Where a bitmap keeps its pixels.
enum TIELocation : uint8_t {
    ieInMemory = 0,
    ieTempFile = 1,
    ieTBitmap = 2,
};

// Colour value: red in the low byte, then green, then blue; a top byte of
// 0xFF names a system colour.
using TColor = uint32_t;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBlack = 0x00000000;

// One pixel of an ie24RGB row, in memory order.
struct TRGB {
    uint8_t b, g, r;
};
static_assert(sizeof(TRGB) == 3);

// System colours resolved to RGB (the colours of a classic light desktop
// theme); ordinary colours pass through with the top byte cleared.
inline TColor IEResolveColor(TColor c) {
    if ((c & 0xFF000000u) != 0xFF000000u) return c & 0x00FFFFFFu;
    switch (c & 0xFFu) {
        case 0x05: return 0x00FFFFFF;  // window
        case 0x08: return 0x00000000;  // window text
        case 0x0F: return 0x00F0F0F0;  // button face: 240, 240, 240
        case 0x10: return 0x00A0A0A0;  // button shadow
        case 0x12: return 0x00000000;  // button text
        case 0x14: return 0x00FFFFFF;  // button highlight
        default: return 0x00F0F0F0;
    }
}

inline uint8_t IEColorRed(TColor c) { return static_cast<uint8_t>(IEResolveColor(c)); }
inline uint8_t IEColorGreen(TColor c) { return static_cast<uint8_t>(IEResolveColor(c) >> 8); }
inline uint8_t IEColorBlue(TColor c) { return static_cast<uint8_t>(IEResolveColor(c) >> 16); }
inline TRGB IEColorToRGB(TColor c) { return TRGB{IEColorBlue(c), IEColorGreen(c), IEColorRed(c)}; }
