#include "codecs/tiff/TIFFDetect.h"

#include <initializer_list>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "imageio/TIEBufferedReadStream.h"
#include "platform/fs/TStream.h"

namespace {

// Runs fn with the stream's position restored afterwards, whatever happens.
template <class Fn>
bool Restoring(TStream& stream, Fn fn) {
    const int64_t at = stream.Position();
    bool r = false;
    try {
        r = fn();
    } catch (...) {
        r = false;
    }
    try {
        stream.SetPosition(at);
    } catch (...) {
    }
    return r;
}

bool HasAll(const TIETIFFIFDReader& ifd, std::initializer_list<uint16_t> tags) {
    for (uint16_t t : tags)
        if (ifd.FindTag(t) < 0) return false;
    return true;
}

}  // namespace

bool IsTIFFStream(TStream& stream) {
    return Restoring(stream, [&] {
        if (stream.Size() <= 20) return false;
        TIEBufferedReadStream buf(&stream, 1024, true);
        TIETIFFHeaderInfo h;
        if (!ReadTIFFHeader(buf, nullptr, h)) return false;
        TIETIFFIFDReader ifd;
        ifd.SetHeader(h);
        ifd.stream = &buf;
        int count = 0;
        if (!ifd.ReadIFD(0, h.firstIFD, count)) return false;
        return HasAll(ifd, {256, 257});
    });
}

bool IsTIFFRawStream(TStream& stream) {
    return Restoring(stream, [&] {
        TIEBufferedReadStream buf(&stream, 1024, true);
        uint8_t h[8];
        if (buf.Read(h, 8) != 8) return false;
        TIETIFFIFDReader ifd;
        if (h[0] == 'I' && h[1] == 'I')
            ifd.littleEndian = true;
        else if (h[0] == 'M' && h[1] == 'M')
            ifd.littleEndian = false;
        else
            return false;
        uint32_t first = ifd.littleEndian
                             ? (h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24))
                             : ((static_cast<uint32_t>(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7]);
        ifd.stream = &buf;
        int count = 0;
        if (!ifd.ReadIFD(0, first, count)) return false;
        int dng = ifd.FindTag(50706);
        if (dng >= 0 && ifd.EntryAt(dng).type == ttBYTE && ifd.EntryAt(dng).count == 4) return true;
        int pi = ifd.FindTag(262);
        if (pi >= 0 && ifd.EntryAt(pi).type == ttSHORT && ifd.EntryAt(pi).count == 1) {
            uint64_t v = ifd.GetElement(pi, 0);
            if (v == 32803 || v == 34892) return true;
        }
        if (HasAll(ifd, {330, 37398})) {
            int64_t w = ifd.GetInteger(256, 0);
            int64_t l = ifd.GetInteger(257, 0);
            if (w < 200 && l < 200) return true;
        }
        return false;
    });
}

bool IsHDPhotoStream(TStream& stream) {
    return Restoring(stream, [&] {
        if (stream.Size() <= 8) return false;
        TIEBufferedReadStream buf(&stream, 1024, true);
        uint8_t h[8];
        if (buf.Read(h, 8) != 8) return false;
        if (h[0] != 'I' || h[1] != 'I') return false;
        uint32_t first = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24);
        TIETIFFIFDReader ifd;
        ifd.littleEndian = true;
        ifd.stream = &buf;
        int count = 0;
        if (!ifd.ReadIFD(0, first, count)) return false;
        return HasAll(ifd, {48256, 48257, 48129, 48320, 48321});
    });
}
