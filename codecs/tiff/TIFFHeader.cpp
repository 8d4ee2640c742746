#include "codecs/tiff/TIFFHeader.h"

#include <algorithm>

#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

bool ReadExact(TStream& s, void* buf, int64_t n) { return s.Read(buf, n) == n; }

// The first directory offset of a header at the stream's position; false
// when the header is cut short or is a malformed BigTIFF header.
bool ReadFirstOffset(TStream& stream, uint16_t& mark, TIETIFFHeaderInfo& out) {
    uint8_t h[16];
    if (!ReadExact(stream, h, 4)) return false;
    mark = IELoadLE16(h);
    out.littleEndian = mark == IENum(TTIFFByteOrder::littleEndian);
    const uint16_t version = IELoad16(h + 2, out.littleEndian);
    if (version == IENum(TTIFFVersion::bigTiff)) {
        // Offset byte size 8, then a reserved 0.
        if (!ReadExact(stream, h + 4, 12)) return false;
        if (IELoad16(h + 4, out.littleEndian) != 8 || IELoad16(h + 6, out.littleEndian) != 0) return false;
        out.bigTiff = true;
        out.inlineSize = 8;
        out.firstIFD = IELoad64(h + 8, out.littleEndian);
        return true;
    }
    // Writers do put other numbers than 42 here; the layout is still classic.
    if (!ReadExact(stream, h + 4, 4)) return false;
    out.firstIFD = IELoad32(h + 4, out.littleEndian);
    return true;
}

}  // namespace

bool ReadTIFFHeader(TStream& stream, const TIETIFFHeader* preparsed, TIETIFFHeaderInfo& out) {
    out = TIETIFFHeaderInfo{};
    const int64_t base = stream.Position();
    uint16_t mark = 0;
    if (preparsed) {
        mark = preparsed->byteOrder;
        out.littleEndian = mark == IENum(TTIFFByteOrder::littleEndian);
        uint8_t raw[4];
        IEStoreLE32(raw, preparsed->firstIFD);
        out.firstIFD = IELoad32(raw, out.littleEndian);
    } else {
        if (!ReadFirstOffset(stream, mark, out)) return false;
        if (out.firstIFD == 0) return false;
    }
    if (mark != IENum(TTIFFByteOrder::littleEndian) && mark != IENum(TTIFFByteOrder::bigEndian)) return false;
    // Offsets count from the header, so the room they have is what follows it.
    const uint64_t room = static_cast<uint64_t>(std::max<int64_t>(stream.Size() - base, 0));
    return out.firstIFD < room;
}
