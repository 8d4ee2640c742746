#pragma once
// The camera maker-note layouts this codec knows: how a maker-note block
// (EXIF tag 37500) opens, where its IFD starts, what its offsets count from
// and which byte order it uses. A block that matches no prefix is a bare IFD
// with offsets into the enclosing file (Canon and most others).
#include <cstddef>
#include <cstdint>
#include <string_view>

// What the offsets inside the block count from.
enum class TIEMakerNoteOffsetBase : uint8_t {
    enclosingStream = 0,  // positions in the enclosing stream
    embeddedHeader = 1,   // the byte after the prefix (the embedded header, or the IFD)
    callerBase = 2,       // the enclosing file's origin: the block's own offset is the caller's base
};

// What follows the prefix.
enum class TIEMakerNoteHeader : uint8_t {
    none = 0,        // the IFD
    tiffHeader = 1,  // an 8-byte TIFF header, then the IFD it points to
    ifdOffset = 2,   // a 4-byte offset of the IFD from the start of the block
};

enum class TIEMakerNoteByteOrder : uint8_t {
    enclosing = 0,   // that of the enclosing file
    headerMark = 1,  // the embedded header's mark
    little = 2,
    big = 3,
};

struct TIEMakerNoteLayout {
    std::string_view prefix;
    TIEMakerNoteOffsetBase offsetBase;
    TIEMakerNoteHeader header;
    TIEMakerNoteByteOrder byteOrder;
};

#define IE_LAYOUT(prefix, base, header, order) \
    {std::string_view(prefix, sizeof(prefix) - 1), TIEMakerNoteOffsetBase::base, TIEMakerNoteHeader::header, TIEMakerNoteByteOrder::order}
// Tried in this order.
inline constexpr TIEMakerNoteLayout kTIEMakerNoteLayouts[] = {
    IE_LAYOUT("SONY CAM \0\0\0", enclosingStream, none, enclosing),
    IE_LAYOUT("SONY DSC \0\0\0", enclosingStream, none, enclosing),
    IE_LAYOUT("Nikon\0\x02\x10\0\0", embeddedHeader, tiffHeader, headerMark),
    IE_LAYOUT("QVC\0\0\0", enclosingStream, none, big),
    IE_LAYOUT("EPSON\0\x01\0", enclosingStream, none, enclosing),
    IE_LAYOUT("Nikon\0\x01\0", enclosingStream, none, enclosing),
    IE_LAYOUT("Panasonic\0\0\0", enclosingStream, none, enclosing),
    IE_LAYOUT("FUJIFILM", embeddedHeader, ifdOffset, little),
    IE_LAYOUT("LEICA\0\0\0", embeddedHeader, none, enclosing),
    IE_LAYOUT("OLYMP\0\x02\0", callerBase, none, enclosing),
};
#undef IE_LAYOUT

inline constexpr TIEMakerNoteLayout kTIEBareMakerNote = {
    std::string_view(), TIEMakerNoteOffsetBase::enclosingStream, TIEMakerNoteHeader::none, TIEMakerNoteByteOrder::enclosing};

// The first layout whose prefix equals the block over min(block length,
// prefix length) bytes, or the bare layout.
inline const TIEMakerNoteLayout& IEFindMakerNoteLayout(const uint8_t* block, size_t length) {
    for (const TIEMakerNoteLayout& l : kTIEMakerNoteLayouts) {
        const size_t n = length < l.prefix.size() ? length : l.prefix.size();
        if (std::string_view(reinterpret_cast<const char*>(block), n) == l.prefix.substr(0, n)) return l;
    }
    return kTIEBareMakerNote;
}
