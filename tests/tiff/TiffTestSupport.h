#pragma once
// Test helpers for the TIFF container layer: TIFF structures built byte by
// byte, exiftool's reading of a file, and libtiff with private tags of every
// field type.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/tiff/TIFFMakerNoteLayouts.h"
#include "imaging/IEByteOrder.h"

namespace quillet::test {

// Bytes in one byte order, appended or patched in place.
struct TByteBuilder {
    explicit TByteBuilder(bool littleEndian = true) : le(littleEndian) {}
    bool le;
    std::string bytes;

    size_t Size() const { return bytes.size(); }
    TByteBuilder& U8(uint8_t v) { return Raw(std::string(1, static_cast<char>(v))); }
    TByteBuilder& U16(uint16_t v) {
        uint8_t b[2];
        IEStore16(b, v, le);
        return Raw(std::string_view(reinterpret_cast<char*>(b), 2));
    }
    TByteBuilder& U32(uint32_t v) {
        uint8_t b[4];
        IEStore32(b, v, le);
        return Raw(std::string_view(reinterpret_cast<char*>(b), 4));
    }
    TByteBuilder& U64(uint64_t v) {
        uint8_t b[8];
        IEStore64(b, v, le);
        return Raw(std::string_view(reinterpret_cast<char*>(b), 8));
    }
    TByteBuilder& Raw(std::string_view s) {
        bytes.append(s);
        return *this;
    }
    // One classic entry; the value field as given (left-justified bytes).
    TByteBuilder& Entry(uint16_t tag, uint16_t type, uint32_t count, std::string_view field) {
        U16(tag).U16(type).U32(count);
        std::string f(field.substr(0, 4));
        f.resize(4, '\0');
        return Raw(f);
    }
    // An entry whose value field is one 32-bit value (an offset or a LONG).
    TByteBuilder& Entry32(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return U16(tag).U16(type).U32(count).U32(value);
    }
    // An entry holding one SHORT, left-justified.
    TByteBuilder& EntryShort(uint16_t tag, uint16_t value) { return U16(tag).U16(3).U32(1).U16(value).U16(0); }
    void Set32(size_t at, uint32_t v) { IEStore32(reinterpret_cast<uint8_t*>(bytes.data() + at), v, le); }
    void Set16(size_t at, uint16_t v) { IEStore16(reinterpret_cast<uint8_t*>(bytes.data() + at), v, le); }
    void PadTo(size_t n, char c = '\0') {
        if (bytes.size() < n) bytes.resize(n, c);
    }
};

// exiftool -j -G1 -n of a file as "Group:Tag" -> the value's JSON text
// (strings keep their quotes). Extra options go before the file name.
std::map<std::string, std::string> ExiftoolJson(const std::filesystem::path& file, const std::string& options = "");
// The tags of one group ("Sony", "ExifIFD"...), keyed without the group.
std::map<std::string, std::string> Group(const std::map<std::string, std::string>& tags, const std::string& group);

// A maker-note block of the layout as a camera writes it at `position` (its
// offset from the enclosing TIFF header) in a file of the given byte order:
// entries 0x7f01 SHORT 513 (inline), 0x7f02 ASCII "Hello maker", 0x7f03 LONG
// 70000 2 3 and 0x7f04 RATIONAL 7/2, their data behind the IFD in reverse order.
std::string MakerNoteBlock(const TIEMakerNoteLayout& layout, uint32_t position, bool fileLittleEndian);
// What exiftool decodes from MakerNoteBlock in a file, as Group() gives it;
// tagPrefix: exiftool's name stem for unknown tags of that maker ("Sony_").
std::map<std::string, std::string> MakerNoteBlockTags(const std::string& tagPrefix);

// A TIFF file whose IFD0 holds Make and an EXIF pointer and whose EXIF IFD
// holds a maker note: block(position) gives the block for its position,
// which lies `gap` bytes behind the EXIF IFD. notePosition receives it.
// A model, when given, follows the make.
template <class BlockFn>
std::string TiffWithMakerNote(const std::string& make, bool le, size_t gap, BlockFn block,
                              uint32_t* notePosition = nullptr, const std::string& model = "") {
    TByteBuilder b(le);
    b.Raw(le ? "II" : "MM").U16(42).U32(8);
    auto padded = [](const std::string& s) { return s.size() % 2 ? s + '\0' : s + std::string(2, '\0'); };
    const std::string makeBytes = padded(make), modelBytes = model.empty() ? "" : padded(model);
    const uint16_t entries = model.empty() ? 2 : 3;
    const uint32_t makeAt = 8 + 2 + 12 * entries + 4;
    const uint32_t modelAt = makeAt + static_cast<uint32_t>(makeBytes.size());
    const uint32_t exifAt = modelAt + static_cast<uint32_t>(modelBytes.size());
    const uint32_t noteAt = exifAt + 18 + static_cast<uint32_t>(gap);
    const std::string note = block(noteAt);
    b.U16(entries).Entry32(271, 2, static_cast<uint32_t>(make.size() + 1), makeAt);
    if (!model.empty()) b.Entry32(272, 2, static_cast<uint32_t>(model.size() + 1), modelAt);
    b.Entry32(34665, 4, 1, exifAt).U32(0);
    b.Raw(makeBytes).Raw(modelBytes);
    b.U16(1).Entry32(37500, 7, static_cast<uint32_t>(note.size()), noteAt).U32(0);
    b.Raw(std::string(gap, '\xEE'));
    b.Raw(note);
    if (notePosition) *notePosition = noteAt;
    return b.bytes;
}

// Private tags 65000 + field type, each registered with libtiff as a
// counted array of that type, for libtiff to write and read any type.
uint16_t PrivateTag(uint16_t type);
// Makes libtiff know the private tags in every file it opens from now on.
void RegisterPrivateTags();

}  // namespace quillet::test
