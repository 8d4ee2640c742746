#pragma once
// A camera maker-note block (EXIF tag 37500) kept as a self-contained IFD
// image, so that it survives a load and save although the image data around
// it moves: its entries are rebuilt with their data packed behind them, and
// written back with offsets recomputed for where the block lands.
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFMakerNoteLayouts.h"
#include "imageio/TIEMemoryStream.h"

class TStream;

// The layout of one block, as found by its prefix.
struct TIEEXIFMakerNoteDeviceInfo {
    std::string prefix;  // the bytes that open the block
    TIEMakerNoteOffsetBase offsetBase = TIEMakerNoteOffsetBase::enclosingStream;
    TIEMakerNoteHeader headerKind = TIEMakerNoteHeader::none;
    uint8_t header[8] = {};  // the embedded TIFF header, as read
    TIEMakerNoteByteOrder byteOrder = TIEMakerNoteByteOrder::enclosing;
};

// Adds a displacement to the offsets of a maker note's entries where the
// block lies in a stream, for a block about to move by that much. Offsets
// that count from inside the block stay as they are.
class TIETagsHandlerRelocator {
public:
    TIETagsHandlerRelocator(TStream& stream, int64_t displacement, bool* aborting = nullptr)
        : stream_(stream), displacement_(displacement), aborting_(aborting) {}
    // entry: the 12 bytes at entryPosition, in the block's byte order.
    void Relocate(int64_t entryPosition, bool littleEndian, const uint8_t* entry,
                  const TIEEXIFMakerNoteDeviceInfo& device);

private:
    TStream& stream_;
    int64_t displacement_;
    bool* aborting_;
};

class TIETagsHandler {
public:
    TIETagsHandler();
    TIETagsHandler(const TIETagsHandler& other);
    TIETagsHandler& operator=(const TIETagsHandler& other);

    // Reads the block of `length` bytes at the stream's position. base: the
    // block's offset as its enclosing directory gives it (what offsets of a
    // callerBase layout count from). littleEndian: the enclosing file's order.
    // A block that fails a check leaves the handler empty. The relocator,
    // when given, sees every entry that lies inside the block.
    void ReadMakerNote(TStream& stream, int64_t length, TIETagsHandlerRelocator* relocator, int64_t base,
                       bool littleEndian);
    // Writes the block at the stream's position; base: the offset the
    // enclosing directory will give it. Gives the bytes written: 0 for an
    // empty handler or a block of 65001 bytes or more, which is not written.
    int64_t WriteMakerNote(TStream& stream, int64_t base, bool* aborting = nullptr);
    void Assign(const TIETagsHandler& other) { *this = other; }
    void Clear();

    bool Empty() const { return reader_.EntryCount() == 0; }
    // The block as it was read.
    const std::vector<uint8_t>& Block() const { return block_; }
    const TIEEXIFMakerNoteDeviceInfo& Device() const { return device_; }
    bool LittleEndian() const { return reader_.littleEndian; }
    // The rebuilt IFD, for queries on the note's entries.
    TIETIFFIFDReader& Reader() { return reader_; }
    const TIETIFFIFDReader& Reader() const { return reader_; }

private:
    bool Rebuild(int64_t position, int64_t base, bool enclosingLittleEndian, TIETagsHandlerRelocator* relocator);
    // Position inside the block of an out-of-line value, by the layout.
    int64_t DataPosition(uint32_t value, int64_t position, int64_t base) const;

    std::vector<uint8_t> block_;
    TIEEXIFMakerNoteDeviceInfo device_;
    void Bind();

    std::vector<uint8_t> image_;  // entry count, entries, data; offsets from its start; no next offset
    TIEMemoryStream imageStream_;  // over image_
    TIETIFFIFDReader reader_;
};
