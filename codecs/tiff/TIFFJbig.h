#pragma once
// JBIG strip codec (Compression 34661) over libjbig: each strip one JBIG
// image (BIE) of one bit plane, the strip's width and rows, as libtiff
// writes it. Bits go as stored: 1 is black in JBIG and in a BlackIsZero or
// WhiteIsZero page's own sense alike.
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFWholeStrip.h"

class TStream;

// One strip of `pixels` x `rows` bits. An image of another size or with
// more than one plane is bad data.
class TIEJbigStripReader : public TIEWholeStripReader {
public:
    TIEJbigStripReader(const uint8_t* input, int64_t count, int64_t pixels, int rows);

protected:
    TStripResult Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) override;

private:
    int64_t pixels_;
    int rows_;
};

class TIEJbigStripWriter : public TIEWholeStripWriter {
public:
    TIEJbigStripWriter(TStream& out, int pixels, bool& aborting);

protected:
    bool Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) override;

private:
    int pixels_;
};
