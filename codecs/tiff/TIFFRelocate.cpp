/*
 * Walks a little-endian classic IFD entry by entry and adds a fixed displacement to each offset
 * that leads out of the entry. It recurses into EXIF, GPS and interoperability directories read
 * from the source stream, and hands maker notes to the tag handler's relocator. A TRelocation
 * shared by every level carries the source, the displacement, the optional abort flag and the set
 * of directories already rewritten. That set keeps a directory that is referenced twice, or a
 * loop, from being shifted more than once.
 */
#include "codecs/tiff/TIFFRelocate.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "codecs/tiff/TIETagsHandler.h"
#include "codecs/tiff/TIFFFieldTypes.h"
#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

// EXIF inside IFD0, interoperability inside EXIF: two levels are all there is.
constexpr int kMaxDepth = 4;

struct TRelocation {
    TStream& source;
    int64_t displacement;
    // May be null. It is only ever set to true, when an entry write comes up short.
    bool* aborting;
    std::set<std::pair<const TStream*, int64_t>> done;  // a directory moved twice would move too far
};

bool IsSubIFDPointer(uint16_t tag) {
    return tag == IENum(TTIFFTag::exifIFD) || tag == IENum(TTIFFTag::gpsIFD) ||
           tag == IENum(TTIFFTag::interoperabilityIFD);
}

void RelocateMakerNote(TRelocation& r, int64_t at, uint64_t length) {
    // A maker note that starts outside the source, or that is longer than the whole stream, is
    // left alone.
    if (at < 0 || at >= r.source.Size() || length > static_cast<uint64_t>(r.source.Size())) return;
    r.source.SetPosition(at);
    TIETagsHandlerRelocator relocator(r.source, r.displacement, r.aborting);
    TIETagsHandler note;
    // Our directories are little-endian; the block's offset is its own base.
    note.ReadMakerNote(r.source, static_cast<int64_t>(length), &relocator, at, true);
}

void Relocate(TRelocation& r, TStream& target, int64_t position, int depth) {
    // Recursion stops past kMaxDepth, at a negative position, or at a (stream, position) pair
    // already handled.
    if (depth > kMaxDepth || position < 0 || !r.done.insert({&target, position}).second) return;
    const int64_t size = target.Size();
    // At least the two-byte entry count must lie inside the stream.
    if (position > size - 2) return;
    const int64_t keep = target.Position();
    target.SetPosition(position);
    uint8_t countBytes[2];
    target.Read(countBytes, 2);
    // The count is clipped to the 12-byte entries that fit. A count of 500 with 100 bytes left
    // keeps (100 - 2) / 12 = 8.
    const int64_t count = std::min<int64_t>(IELoadLE16(countBytes), (size - position - 2) / 12);
    std::vector<uint8_t> entries(static_cast<size_t>(count) * 12);
    target.Read(entries.data(), static_cast<int64_t>(entries.size()));
    for (int64_t k = 0; k < count; ++k) {
        uint8_t* e = entries.data() + 12 * k;
        const uint16_t tag = IELoadLE16(e);
        const uint32_t n = IELoadLE32(e + 4);
        const uint32_t value = IELoadLE32(e + 8);
        const uint64_t dataSize = IETIFFDataSize(IELoadLE16(e + 2), n);
        // Values of four bytes or fewer sit in the entry itself, so there is no offset to move.
        const bool inLine = dataSize <= 4;
        if (tag == IENum(TTIFFTag::makerNote) && !inLine)
            RelocateMakerNote(r, value, dataSize);
        else if (inLine && n == 1 && IsSubIFDPointer(tag) && value != 0)
            Relocate(r, r.source, value, depth + 1);
        else if (inLine)
            continue;  // a value, or a pointer to nothing
        // Every maker note, sub-IFD pointer and out-of-line value reaches this line, and the sum
        // is kept to 32 bits.
        IEStoreLE32(e + 8, static_cast<uint32_t>(value + r.displacement));
    }
    target.SetPosition(position + 2);
    if (target.Write(entries.data(), static_cast<int64_t>(entries.size())) != static_cast<int64_t>(entries.size()) &&
        r.aborting)
        *r.aborting = true;
    // Restores the position so that the caller's own reading or writing continues where it was.
    target.SetPosition(keep);
}

}  // namespace

void RelocateIFD(TStream& target, TStream& source, int64_t displacement, int64_t position, bool* aborting) {
    TRelocation r{source, displacement, aborting, {}};
    Relocate(r, target, position, 0);
}
