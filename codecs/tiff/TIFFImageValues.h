#pragma once
// How one TIFF page stores its pixels: the directory's layout tags with the
// defaults a file may leave out, read once per page. The pixel loop and the
// row conversions take their values from here, never from the directory.
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/TIFFTags.h"

struct TTIFFImageValues {
    // Pixels to decode: ImageWidth x ImageLength, or one tile's size when a
    // single tile is read.
    int64_t width = 0;
    int64_t height = 0;
    int bitsPerSample = 1;
    int samplesPerPixel = 1;
    TTIFFCompressionCode compression = TTIFFCompressionCode::none;
    // After the bilevel corrections.
    TTIFFPhotometricCode photometric = TTIFFPhotometricCode::rgb;
    int fillOrder = 1;         // 1 or 2
    int planarConfig = 1;      // 1 chunky, 2 separate planes
    int64_t rowsPerStrip = 0;  // at least 1 and at most the image height
    uint32_t t4Options = 0;
    uint32_t t6Options = 0;
    int predictor = 1;
    int sampleFormat = 1;
    int64_t tileWidth = -1;  // 0 or less: the page is in strips
    int64_t tileLength = -1;
    int tileIndex = -1;  // -1 every tile; else only this one, at the top left
    std::vector<uint64_t> stripOffsets, stripByteCounts;
    std::vector<uint64_t> tileOffsets, tileByteCounts;
    std::vector<uint8_t> jpegTables;  // JPEGTables (347), empty when absent
    int jpegProc = 0;
    uint64_t jpegInterchangeFormat = 0;
    uint64_t jpegInterchangeFormatLength = 0;
    int ycbcrSubsampling[2] = {2, 2};
    std::vector<uint16_t> extraSamples;  // at most 10
    std::string software;                // selects the 16-bit gray shift of one old writer
    int orientation = 1;
    std::vector<uint8_t> colorMap;  // B, G, R per entry, 2^bits entries
    bool littleEndian = true;
    // LercParameters: the blobs' codec version and what wraps them (0 none,
    // 1 Deflate, 2 Zstandard).
    int lercVersion = 4;
    int lercAdditional = 0;

    bool Tiled() const { return tileWidth > 0 && tileLength > 0; }
    bool Fax() const { return IsFax(compression); }
    // Samples of the colour model; the rest of a pixel's samples are extra.
    int ColorSamples() const;
    // The ExtraSamples value of each sample past the colour ones: as the tag
    // says, 0 (unspecified) where it says nothing, as libtiff reads it too.
    std::vector<uint16_t> PageExtraSamples() const;
};

class TIETIFFIFDReader;

// The values of the directory the reader holds, with the defaults of the tags
// a file leaves out. tileIndex -1 reads the whole image, 0 or more one tile
// (the image size is then the tile's). Applies the bilevel correction (a
// 1-bit page of at most fax compression without a usable photometric is
// WhiteIsZero). False when the BitsPerSample values differ.
bool FetchTIFFImageValues(TIETIFFIFDReader& ifd, int tileIndex, TTIFFImageValues& values);
