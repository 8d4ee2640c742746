/*
 * Content tests for TIFF-shaped streams. Each test runs inside Restoring, which records the stream
 * position, turns any exception into a plain false and puts the position back, so a caller can try
 * one test after another on the same stream. Each test reads through a 1024-byte buffered reader
 * over the stream and gets the byte order and first IFD offset from the 8-byte header. It then
 * loads IFD 0 and decides only from which tags it holds and, for raw files, from their types,
 * counts and values.
 */
#include "codecs/tiff/TIFFDetect.h"

#include <initializer_list>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "imageio/TIEBufferedReadStream.h"
#include "imaging/IEByteOrder.h"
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
    // The restore runs even after fn threw, and a failing restore is swallowed so the test's
    // answer still stands.
    try {
        stream.SetPosition(at);
    } catch (...) {
    }
    return r;
}

// False as soon as one tag is missing; an empty list gives true.
bool HasAll(const TIETIFFIFDReader& ifd, std::initializer_list<TTIFFTag> tags) {
    for (TTIFFTag t : tags)
        if (ifd.FindTag(t) < 0) return false;
    return true;
}

}  // namespace

bool IsTIFFStream(TStream& stream) {
    return Restoring(stream, [&] {
        // A stream of 20 bytes or fewer is turned away before any parsing.
        if (stream.Size() <= 20) return false;
        TIEBufferedReadStream buf(&stream, 1024, true);
        TIETIFFHeaderInfo h;
        if (!ReadTIFFHeader(buf, nullptr, h)) return false;
        TIETIFFIFDReader ifd;
        ifd.SetHeader(h);
        ifd.stream = &buf;
        int count = 0;
        if (!ifd.ReadIFD(0, h.firstIFD, count)) return false;
        return HasAll(ifd, {TTIFFTag::imageWidth, TTIFFTag::imageLength});
    });
}

bool IsTIFFRawStream(TStream& stream) {
    return Restoring(stream, [&] {
        TIEBufferedReadStream buf(&stream, 1024, true);
        uint8_t h[8];
        if (buf.Read(h, 8) != 8) return false;
        TIETIFFIFDReader ifd;
        const uint16_t mark = IELoadLE16(h);
        // Only the two byte-order marks are accepted; the version word is not checked here.
        if (mark == IENum(TTIFFByteOrder::littleEndian))
            ifd.littleEndian = true;
        else if (mark == IENum(TTIFFByteOrder::bigEndian))
            ifd.littleEndian = false;
        else
            return false;
        // The first IFD offset is the 32-bit word after mark and version, read in the mark's byte
        // order.
        const uint32_t first = IELoad32(h + 4, ifd.littleEndian);
        ifd.stream = &buf;
        int count = 0;
        if (!ifd.ReadIFD(0, first, count)) return false;
        const int dng = ifd.FindTag(TTIFFTag::dngVersion);
        // A DNGVersion entry of exactly four BYTEs is enough on its own.
        if (dng >= 0 && ifd.EntryAt(dng).type == ttBYTE && ifd.EntryAt(dng).count == 4) return true;
        const int pi = ifd.FindTag(TTIFFTag::photometricInterpretation);
        if (pi >= 0 && ifd.EntryAt(pi).type == ttSHORT && ifd.EntryAt(pi).count == 1) {
            const uint64_t v = ifd.GetElement(pi, 0);
            if (v == IENum(TTIFFPhotometricCode::colorFilterArray) || v == IENum(TTIFFPhotometricCode::linearRaw))
                return true;
        }
        // A TIFF/EP file whose first image is the small preview of a raw one.
        if (HasAll(ifd, {TTIFFTag::subIFDs, TTIFFTag::tiffEPStandardID})) {
            // A missing size reads as 0, so a directory lacking both counts as small.
            const int64_t w = ifd.GetInteger(TTIFFTag::imageWidth, 0);
            const int64_t l = ifd.GetInteger(TTIFFTag::imageLength, 0);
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
        // HD Photo is accepted only with the little-endian mark; the first offset is then read
        // little-endian as well.
        if (IELoadLE16(h) != IENum(TTIFFByteOrder::littleEndian)) return false;
        const uint32_t first = IELoadLE32(h + 4);
        TIETIFFIFDReader ifd;
        ifd.littleEndian = true;
        ifd.stream = &buf;
        int count = 0;
        if (!ifd.ReadIFD(0, first, count)) return false;
        return HasAll(ifd, {TTIFFTag::hdPhotoImageWidth, TTIFFTag::hdPhotoImageHeight, TTIFFTag::hdPhotoPixelFormat,
                            TTIFFTag::hdPhotoImageOffset, TTIFFTag::hdPhotoImageByteCount});
    });
}
