#pragma once
// The JPEG group of the parameter record: how a JPEG is read and written, and
// the markers and trailer a JPEG file carried from load to save.
#include <cstdint>
#include <vector>

#include "imageio/TIEMarkerList.h"

enum TIOJPEGColorSpace : uint8_t { jcRgb = 0, jcGray = 1, jcYCbCr = 2, jcCmyk = 3, jcYcck = 4 };
enum TIOJPEGDctMethod : uint8_t { jdAccurate = 0, jdFast = 1, jdFloat = 2 };
enum TIOJPEGChromaSubsampling : uint8_t { jsH2V1 = 0, jsH2V2 = 1, jsH1V1 = 2 };
enum TIOJPEGScale : uint8_t { jscAuto = 0, jscFull = 1, jscHalf = 2, jscQuarter = 3, jscEighth = 4 };

// The quantisation tables and sampling factors a JPEG file was written
// with, for a save that keeps them instead of the quality and subsampling
// settings. No load fills it; whoever wants it sets it before the save.
struct TIOJpegSourceTables {
    int components = 0;  // 0: none; else the file's component count
    TIOJPEGColorSpace space = jcYCbCr;
    bool present[4] = {};
    uint16_t tables[4][64] = {};  // natural order
    uint8_t tableOf[4] = {};      // each component's table
    uint8_t h[4] = {}, v[4] = {};
};

struct TIOJpegParams {
    TIOJPEGColorSpace jpegColorSpace = jcYCbCr;
    int32_t jpegQuality = 80;
    TIOJPEGDctMethod jpegDctMethod = jdAccurate;
    TIOJPEGChromaSubsampling jpegChromaSubsampling = jsH2V2;
    bool jpegOptimalHuffman = false;
    int32_t jpegSmoothing = 0;
    bool jpegProgressive = false;
    TIOJPEGScale jpegScale = jscFull;
    TIEMarkerList jpegMarkers;
    TIOJpegSourceTables jpegSourceTables;
    // What the file held after its end-of-image marker (captions of photo
    // agencies, a motion photo's video), less the pictures a multi-picture
    // index points to; written back after the end marker. Per-file metadata.
    std::vector<uint8_t> jpegTrailer;
    int32_t jpegScaleUsed = 1;
    bool jpegAutoRotate = false;
};
