#include "codecs/tiff/TIFFChainInfo.h"

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "imageio/TIEBufferedReadStream.h"
#include "platform/fs/TStream.h"

bool ReadTIFFChainInfo(TStream& stream, TTIFFChainInfo& info) {
    info = {};
    const int64_t at = stream.Position();
    bool ok = false;
    try {
        stream.SetPosition(0);
        TIEBufferedReadStream buf(&stream, 4096, true);
        TIETIFFHeaderInfo h;
        if (ReadTIFFHeader(buf, nullptr, h)) {
            TIETIFFIFDReader ifd;
            ifd.SetHeader(h);
            ifd.stream = &buf;
            int count = 0;
            ok = ifd.ReadIFD(0, h.firstIFD, count);
            info.pages = ok ? count : 0;
            for (int i = 0; ok && i < info.pages; ++i) {
                int n = 0;
                if (i > 0 && !ifd.ReadIFD(i, h.firstIFD, n)) break;
                if (ifd.GetInteger(TTIFFTag::newSubfileType, 0) & 1) info.reducedImages = true;
                if (ifd.FindTag(TTIFFTag::subIFDs) >= 0) info.subIFDs = true;
            }
        }
    } catch (...) {
        ok = false;
    }
    try {
        stream.SetPosition(at);
    } catch (...) {
    }
    return ok;
}
