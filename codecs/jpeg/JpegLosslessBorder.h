#pragma once
// Bordering a JPEG without re-encoding its picture. The quantised DCT
// blocks are decoded from the file straight into a larger frame, a whole
// number of MCUs from its top-left corner (one copy of the coefficients in
// memory, no second pass over them); the border is written as flat blocks
// of the colour. Only the blocks at the picture's right and bottom edges
// that mix picture and padding are decoded and encoded again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/EIEJpegException.h"
#include "imageio/TLoadResult.h"
#include "imaging/IETypes.h"

class TStream;
class TIOParamsVals;

struct TJpegBorderWidths {
    int top = 0, left = 0, right = 0, bottom = 0;
};

class TJpegCoefficientImage {
public:
    TJpegCoefficientImage();
    ~TJpegCoefficientImage();
    TJpegCoefficientImage(const TJpegCoefficientImage&) = delete;
    TJpegCoefficientImage& operator=(const TJpegCoefficientImage&) = delete;

    // Reads the header of the datastream that starts at (or shortly after)
    // the stream's position. Gray, YCbCr, RGB, CMYK and YCCK files only;
    // too large under the size cap as a decode would be. The stream must
    // stay open until ReadCoefficients.
    TLoadResult ReadHeader(TStream& source);
    // Reads every scan straight into the bordered frame (the widths must
    // fit), and what follows the end marker. Damaged as the pixel reader
    // would say: corrupt entropy data, an early end, a progressive file
    // missing scans.
    TLoadResult ReadCoefficients(const TJpegBorderWidths& widths);

    int Width() const;
    int Height() const;
    // The MCU in pixels: 8 times the largest horizontal and vertical
    // sampling factors.
    int McuWidth() const;
    int McuHeight() const;
    // The sampling factors as "4:2:0" and the like, or "HxV,HxV,..".
    std::string SamplingText() const;
    // Whether the left and top widths keep the picture's blocks on their grid.
    bool Fits(const TJpegBorderWidths& widths) const;
    const std::vector<uint8_t>& Trailer() const;

    // Writes the bordered datastream: the file's quantisation tables,
    // sampling, colour space, restart interval and progression, the record's
    // density, optimised coding and markers (refreshed by the caller), the
    // border in the colour. A short write sets the result false; library
    // errors raise EIEJpegException. The coefficients are freed afterwards.
    bool Write(TStream& out, TIOParamsVals& params, TColor color);

    void Clear();

private:
    struct TState;
    std::unique_ptr<TState> s_;
};

// The border colour as the values of the file's components (0..255, not
// rounded) in its own colour space: JFIF Y, Cb, Cr; RGB as is; Adobe CMYK
// inverted; YCCK as the Y, Cb, Cr of the inverted C, M, Y and the inverted K.
// jpegColorSpace is libjpeg's J_COLOR_SPACE.
std::vector<double> JpegBorderComponents(TColor color, int jpegColorSpace, bool adobeInverted);
