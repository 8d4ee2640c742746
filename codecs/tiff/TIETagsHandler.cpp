/*
 * Keeps a maker-note block as a self-contained copy that can be read by tag and written back
 * elsewhere. ReadMakerNote reads the raw bytes into block_. Rebuild then finds their layout and
 * copies the directory's entries, with the data they point to, into image_, counting offsets from
 * the image's start, and parses that through reader_. WriteMakerNote lays out prefix, header and
 * directory again and turns image offsets back into the device's offset base.
 */
#include "codecs/tiff/TIETagsHandler.h"

#include <algorithm>

#include "codecs/tiff/TIFFFieldTypes.h"
#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

// Larger blocks would not fit the EXIF segment of a JPEG file with the rest.
constexpr size_t kMaxWrittenSize = 65001;
// No camera writes more; a larger count is garbage.
constexpr uint16_t kMaxEntries = 256;

void Flag(bool* aborting) {
    if (aborting) *aborting = true;
}

// Out-of-line data: more than the 4 bytes of a classic value field.
bool OutOfLine(const uint8_t* entry, bool le) {
    return IETIFFDataSize(IELoad16(entry + 2, le), IELoad32(entry + 4, le)) > 4;
}

}  // namespace

void TIETagsHandlerRelocator::Relocate(int64_t entryPosition, bool littleEndian, const uint8_t* entry,
                                       const TIEEXIFMakerNoteDeviceInfo& device) {
    // Offsets that count from inside the block move with it.
    if (device.offsetBase == TIEMakerNoteOffsetBase::embeddedHeader || !OutOfLine(entry, littleEndian)) return;
    // The moved offset is written over the entry's value field in the relocator's stream, which is
    // left positioned just after it.
    uint8_t value[4];
    IEStore32(value, static_cast<uint32_t>(IELoad32(entry + 8, littleEndian) + displacement_), littleEndian);
    stream_.SetPosition(entryPosition + 8);
    if (stream_.Write(value, 4) != 4) Flag(aborting_);
}

TIETagsHandler::TIETagsHandler() { Bind(); }

// The reader reads image_ through this stream, built over its current data and size, so Bind
// follows every change to image_.
void TIETagsHandler::Bind() {
    imageStream_ = TIEMemoryStream(image_.data(), static_cast<int64_t>(image_.size()));
    reader_.stream = &imageStream_;
}

TIETagsHandler::TIETagsHandler(const TIETagsHandler& other) : TIETagsHandler() { *this = other; }

TIETagsHandler& TIETagsHandler::operator=(const TIETagsHandler& other) {
    if (this == &other) return *this;
    block_ = other.block_;
    device_ = other.device_;
    image_ = other.image_;
    // AssignFrom also copies the other reader's stream pointer, so Bind must come after it or this
    // reader would read the other handler's image.
    reader_.AssignFrom(other.reader_);
    Bind();  // over our own copy
    return *this;
}

void TIETagsHandler::Clear() {
    block_.clear();
    device_ = TIEEXIFMakerNoteDeviceInfo{};
    image_.clear();
    reader_.Clear();
    Bind();
}

void TIETagsHandler::ReadMakerNote(TStream& stream, int64_t length, TIETagsHandlerRelocator* relocator, int64_t base,
                                   bool littleEndian) {
    Clear();
    if (length <= 1) return;
    const int64_t position = stream.Position();
    // Never trust the length beyond what the stream holds.
    if (length > stream.Size() - position) return;
    block_.resize(static_cast<size_t>(length));
    // A short read or a block Rebuild rejects leaves the handler empty; the early returns above
    // also leave it cleared, as Clear ran first.
    if (stream.Read(block_.data(), length) != length || !Rebuild(position, base, littleEndian, relocator)) Clear();
}

// Maps a stored offset to a position in block_: a block read at stream position 1000 with
// enclosingStream offsets maps 1030 to 30; an embedded-header block with an 8-byte prefix maps 20
// to 28. A negative result means data before the block.
int64_t TIETagsHandler::DataPosition(uint32_t value, int64_t position, int64_t base) const {
    const int64_t v = value;
    switch (device_.offsetBase) {
        case TIEMakerNoteOffsetBase::enclosingStream: return v - position;
        case TIEMakerNoteOffsetBase::callerBase: return v - base;
        case TIEMakerNoteOffsetBase::embeddedHeader: break;
    }
    // From the start of the block when it names its IFD's place itself,
    // otherwise from the byte after the prefix.
    return device_.headerKind == TIEMakerNoteHeader::ifdOffset ? v : v + static_cast<int64_t>(device_.prefix.size());
}

bool TIETagsHandler::Rebuild(int64_t position, int64_t base, bool enclosingLittleEndian,
                             TIETagsHandlerRelocator* relocator) {
    const size_t len = block_.size();
    const TIEMakerNoteLayout& layout = IEFindMakerNoteLayout(block_.data(), len);
    device_.prefix.assign(layout.prefix);
    device_.offsetBase = layout.offsetBase;
    device_.headerKind = layout.header;
    device_.byteOrder = layout.byteOrder;
    bool le = layout.byteOrder == TIEMakerNoteByteOrder::little   ? true
              : layout.byteOrder == TIEMakerNoteByteOrder::big    ? false
                                                                   : enclosingLittleEndian;
    size_t d = layout.prefix.size();
    if (layout.header == TIEMakerNoteHeader::tiffHeader) {
        if (d + 8 > len) return false;
        std::copy_n(block_.data() + d, 8, device_.header);
        if (layout.byteOrder == TIEMakerNoteByteOrder::headerMark)
            le = IELoadLE16(device_.header) == IENum(TTIFFByteOrder::littleEndian);
        // The directory is taken to follow the embedded header; the header's own IFD offset is not
        // consulted.
        d += 8;
    } else if (layout.header == TIEMakerNoteHeader::ifdOffset) {
        if (d + 4 > len) return false;
        // An offset from the block's start replaces d; with neither header kind the directory
        // follows the prefix.
        d = IELoad32(block_.data() + d, le);
    }
    if (d >= len || len - d < 2) return false;
    const uint16_t count = IELoad16(block_.data() + d, le);
    if (count > kMaxEntries || size_t{count} * 12 > len) return false;
    // Only entries that lie wholly inside the block are kept.
    const size_t n = std::min<size_t>(count, (len - d - 2) / 12);
    if (n == 0) return false;

    std::vector<uint8_t> image(2 + 12 * n);
    IEStore16(image.data(), static_cast<uint16_t>(n), le);
    for (size_t k = 0; k < n; ++k) {
        const size_t at = d + 2 + 12 * k;
        uint8_t* out = image.data() + 2 + 12 * k;
        // The relocator sees the block's untouched entry and its position in the enclosing stream.
        if (relocator) relocator->Relocate(position + static_cast<int64_t>(at), le, block_.data() + at, device_);
        std::copy_n(block_.data() + at, 12, out);
        if (!OutOfLine(out, le)) continue;
        const uint64_t size = IETIFFDataSize(IELoad16(out + 2, le), IELoad32(out + 4, le));
        const int64_t from = DataPosition(IELoad32(out + 8, le), position, base);
        if (from < 0 || size > len || static_cast<uint64_t>(from) > len - size) {
            // Data outside the block cannot travel with it.
            IEStore32(out + 4, 0, le);
            // With the count zeroed the data size is 0, so the entry reads as empty and counts as
            // inline on writing.
            IEStore32(out + 8, 0, le);
            continue;
        }
        // The data's new offset is the image's current length, so offsets count from the image's
        // start, matching baseOffset 0.
        IEStore32(out + 8, static_cast<uint32_t>(image.size()), le);
        image.insert(image.end(), block_.begin() + from, block_.begin() + from + static_cast<int64_t>(size));
        if (image.size() % 2) image.push_back(0);
    }
    image_ = std::move(image);
    Bind();
    reader_.littleEndian = le;
    reader_.baseOffset = 0;
    reader_.bigTiff = false;
    reader_.inlineSize = 4;
    return reader_.ReadIFDAt(0);
}

int64_t TIETagsHandler::WriteMakerNote(TStream& stream, int64_t base, bool* aborting) {
    if (Empty()) return 0;
    const int64_t start = stream.Position();
    const bool le = reader_.littleEndian;
    const int64_t prefixSize = static_cast<int64_t>(device_.prefix.size());
    std::vector<uint8_t> out(device_.prefix.begin(), device_.prefix.end());
    if (device_.headerKind == TIEMakerNoteHeader::tiffHeader) {
        uint8_t header[8];
        std::copy_n(device_.header, 8, header);
        IEStore32(header + 4, 8, le);  // the IFD right behind it
        out.insert(out.end(), header, header + 8);
    } else if (device_.headerKind == TIEMakerNoteHeader::ifdOffset) {
        uint8_t at[4];
        IEStore32(at, static_cast<uint32_t>(prefixSize + 4), le);
        out.insert(out.end(), at, at + 4);
    }
    // Entry k is copied from image_ at 2 + 12k; its size and offset come from the reader's
    // EntryAt(k).
    const size_t n = static_cast<size_t>(reader_.EntryCount());
    const size_t ifdAt = out.size();
    out.resize(ifdAt + 2 + 12 * n + 4, 0);  // the next offset stays 0
    IEStore16(out.data() + ifdAt, static_cast<uint16_t>(n), le);
    const uint8_t* image = image_.data();
    const uint64_t imageSize = image_.size();
    for (size_t k = 0; k < n; ++k) {
        uint8_t* entry = out.data() + ifdAt + 2 + 12 * k;
        std::copy_n(image + 2 + 12 * k, 12, entry);
        if (!OutOfLine(entry, le)) continue;
        const uint64_t size = reader_.DataSize(static_cast<int>(k));
        const uint64_t from = reader_.EntryAt(static_cast<int>(k)).offset;
        if (from > imageSize || size > imageSize - from) continue;  // never: the image holds its own data
        const int64_t inBlock = static_cast<int64_t>(out.size());
        int64_t offset = start + inBlock;
        // With a 10-byte prefix, a TIFF header and one out-of-line entry, the directory sits at 18
        // and takes 18 bytes, so the data at block byte 36 is stored as 26 for an embedded header,
        // base + 36 for callerBase and start + 36 otherwise.
        if (device_.offsetBase == TIEMakerNoteOffsetBase::callerBase)
            offset = base + inBlock;
        else if (device_.offsetBase == TIEMakerNoteOffsetBase::embeddedHeader)
            offset = device_.headerKind == TIEMakerNoteHeader::ifdOffset ? inBlock : inBlock - prefixSize;
        IEStore32(entry + 8, static_cast<uint32_t>(offset), le);
        out.insert(out.end(), image + from, image + from + size);
        // Padding goes by the stream position, start + out.size(), not by the block's own length.
        if ((start + static_cast<int64_t>(out.size())) % 2) out.push_back(0);
    }
    // An oversized block is dropped: nothing is written and 0 returned, as for an empty handler.
    if (out.size() >= kMaxWrittenSize) return 0;
    if (stream.Write(out.data(), static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size()))
        Flag(aborting);
    return static_cast<int64_t>(out.size());
}
