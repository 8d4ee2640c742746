#pragma once
// A JPEG TIFF page bordered without re-encoding its picture: the quantised
// blocks of every strip or tile are set into one frame of the bordered size,
// the border made of flat blocks of the colour, and the frame is cut again
// into the new strips or tiles, each a datastream with the page's own
// quantisation tables and sampling.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/jpeg/JpegLosslessBorder.h"
#include "imaging/IETypes.h"

class TStream;

class TJpegBlockMosaic {
public:
    TJpegBlockMosaic();
    ~TJpegBlockMosaic();
    TJpegBlockMosaic(const TJpegBlockMosaic&) = delete;
    TJpegBlockMosaic& operator=(const TJpegBlockMosaic&) = delete;

    // The page's size in pixels, the widths, the colour, and libjpeg's
    // colour space of its blocks (gray, YCbCr, RGB or CMYK as ink).
    void Begin(int width, int height, const TJpegBorderWidths& widths, TColor color, int jpegColorSpace);
    // One stored block (after the page's tables, which may be empty) whose
    // first pixel is at (left, top) of the page. False when it cannot be
    // read, differs from the first block in sampling, colour space or
    // tables, or does not start on the MCU grid.
    bool Add(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& data, int left, int top);
    // The MCU of the blocks added, in pixels; 0 before the first.
    int McuWidth() const;
    int McuHeight() const;
    // Writes the frame's rectangle (on the MCU grid) as a complete
    // datastream; false when it cannot.
    bool Write(TStream& out, int left, int top, int width, int rows) const;

private:
    struct TState;
    std::unique_ptr<TState> s_;
};
