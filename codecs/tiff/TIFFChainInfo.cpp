#include "codecs/tiff/TIFFChainInfo.h"

#include <utility>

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
            TIETIFFChain chain;
            ifd.WalkChain(h.firstIFD, kMaxTIFFPages, chain);
            info.damaged = chain.damaged;
            info.tooManyPages = chain.tooLong;
            // A file refused whole, too long or damaged, is not worth reading further.
            ok = info.tooManyPages || info.damaged || !chain.offsets.empty();
            info.pages = static_cast<int>(chain.offsets.size());
            for (size_t i = 0; !info.tooManyPages && !info.damaged && i < chain.offsets.size(); ++i) {
                if (!ifd.ReadIFDAt(chain.offsets[i])) {
                    info.damaged = true;
                    break;
                }
                if (ifd.GetInteger(TTIFFTag::newSubfileType, 0) & 1) info.reducedImages = true;
                if (ifd.FindTag(TTIFFTag::subIFDs) >= 0) info.subIFDs = true;
            }
            info.offsets = std::move(chain.offsets);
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
