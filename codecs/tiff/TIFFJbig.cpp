#include "codecs/tiff/TIFFJbig.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstring>

#include "codecs/tiff/TIFFBitReverse.h"

namespace {

// libtiff stores each BIE byte with its bits reversed in a FillOrder 1
// file (and as is in a FillOrder 2 one, which the block reader has already
// reversed once): the data is the BIE read the other way round.
void Reverse(std::vector<uint8_t>& bytes) {
    for (uint8_t& b : bytes) b = quillet::detail::kBitReverse[b];
}

void Collect(unsigned char* start, size_t length, void* into) {
    auto& out = *static_cast<std::vector<uint8_t>*>(into);
    out.insert(out.end(), start, start + length);
}

}  // namespace

TIEJbigStripReader::TIEJbigStripReader(const uint8_t* input, int64_t count, int64_t pixels, int rows)
    : TIEWholeStripReader(input, count, (pixels + 7) / 8, rows), pixels_(pixels), rows_(rows) {}

TStripResult TIEJbigStripReader::Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) {
    out.clear();
    // The decoder fixes up the header's height in place.
    std::vector<uint8_t> bie(input, input + count);
    Reverse(bie);
    jbg_dec_state d;
    jbg_dec_init(&d);
    jbg_dec_maxsize(&d, static_cast<unsigned long>(pixels_), static_cast<unsigned long>(rows_));
    jbg_newlen(bie.data(), bie.size());
    size_t used = 0;
    const int rc = jbg_dec_in(&d, bie.data(), bie.size(), &used);
    TStripResult r;
    const bool complete = rc == JBG_EOK || rc == JBG_EOK_INTR;
    if (jbg_dec_getwidth(&d) != static_cast<unsigned long>(pixels_) || jbg_dec_getheight(&d) != static_cast<unsigned long>(rows_) ||
        jbg_dec_getplanes(&d) != 1) {
        r = complete ? StripUnusable(kStripBadCode) : StripUnusable(rc == JBG_EAGAIN ? kStripEndedEarly : kStripBadCode);
    } else if (!complete) {
        r = StripUnusable(rc == JBG_EAGAIN ? kStripEndedEarly : kStripBadCode);
    } else {
        const unsigned char* image = jbg_dec_getimage(&d, 0);
        const int64_t size = static_cast<int64_t>(jbg_dec_getsize(&d));
        if (!image || size < wanted) {
            r = StripUnusable(kStripBadCode);
        } else {
            out.assign(image, image + wanted);
            r = StripWhole(wanted);
        }
    }
    jbg_dec_free(&d);
    return r;
}

TIEJbigStripWriter::TIEJbigStripWriter(TStream& out, int pixels, bool& aborting)
    : TIEWholeStripWriter(out, aborting), pixels_(pixels) {}

bool TIEJbigStripWriter::Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) {
    const int64_t rowBytes = (int64_t{pixels_} + 7) / 8;
    if (rowBytes <= 0) return false;
    const int64_t rows = static_cast<int64_t>(strip.size()) / rowBytes;
    if (rows <= 0) return false;
    // The coder reads the plane without changing it, but takes it unconst.
    std::vector<uint8_t> plane(strip.begin(), strip.begin() + rows * rowBytes);
    unsigned char* planes[1] = {plane.data()};
    jbg_enc_state e;
    jbg_enc_init(&e, static_cast<unsigned long>(pixels_), static_cast<unsigned long>(rows), 1, planes, Collect, &coded);
    jbg_enc_out(&e);
    jbg_enc_free(&e);
    Reverse(coded);
    return !coded.empty();
}
