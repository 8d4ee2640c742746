/*
 * Runs exiftool and turns its JSON into a map from "Group:Tag" to the value's JSON text, which
 * Group() filters down to one group. MakerNoteBlock builds a four-entry maker-note IFD whose
 * out-of-line data follows it, with offsets in whichever base the layout names, and
 * MakerNoteBlockTags gives what exiftool should decode from that block. RegisterPrivateTags
 * installs a libtiff tag extender, once, that adds a private tag for each field type and then
 * calls any extender installed before it.
 */
#include "tests/tiff/TiffTestSupport.h"

#include <sstream>
#include <tiffio.h>

#include "tests/support/Shell.h"

namespace quillet::test {

// json.dumps escapes newlines inside values, so each tag takes one line; lines without a tab are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ExiftoolJson(const std::filesystem::path& file, const std::string& options) {
    // One line per tag: the key, a tab, the value as JSON.
    const std::string flatten =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin)[0]; "
        "print(\"\\n\".join(k+\"\\t\"+json.dumps(v) for k,v in d.items()))'";
    const std::string out = RunCommand("exiftool -j -G1 -n " + options + " " + Quote(file) + " | " + flatten);
    std::map<std::string, std::string> tags;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) tags[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return tags;
}

std::map<std::string, std::string> Group(const std::map<std::string, std::string>& tags, const std::string& group) {
    std::map<std::string, std::string> out;
    const std::string prefix = group + ":";
    for (const auto& [key, value] : tags)
        if (key.compare(0, prefix.size(), prefix) == 0) out[key.substr(prefix.size())] = value;
    return out;
}

std::string MakerNoteBlock(const TIEMakerNoteLayout& layout, uint32_t position, bool fileLittleEndian) {
    bool le = fileLittleEndian;
    // A layout with a fixed byte order overrides the file's byte order.
    if (layout.byteOrder == TIEMakerNoteByteOrder::little) le = true;
    if (layout.byteOrder == TIEMakerNoteByteOrder::big) le = false;
    TByteBuilder b(le);
    b.Raw(layout.prefix);
    const uint32_t prefix = static_cast<uint32_t>(layout.prefix.size());
    // The TIFF-header variant's 8 points at the IFD right behind that header; the ifdOffset
    // variant points just past its own four bytes.
    if (layout.header == TIEMakerNoteHeader::tiffHeader) b.Raw(le ? "II" : "MM").U16(42).U32(8);
    if (layout.header == TIEMakerNoteHeader::ifdOffset) b.U32(prefix + 4);
    // Data right behind the IFD (exiftool checks that for some makers), last entry's first.
    const std::string text("Hello maker\0", 12);
    TByteBuilder longs(le), rational(le);
    // 70000 does not fit in 16 bits, so it must come back from a LONG.
    longs.U32(70000).U32(2).U32(3);
    rational.U32(7).U32(2);
    const uint32_t ifdAt = static_cast<uint32_t>(b.Size());
    // A two-byte count, four 12-byte entries and a four-byte next pointer come to 54 bytes; with
    // an empty prefix and no header, the rational is at 54, the longs at 62 and the text at 74.
    const uint32_t rationalAt = ifdAt + 2 + 4 * 12 + 4;
    const uint32_t longsAt = rationalAt + 8;
    const uint32_t textAt = longsAt + 12;
    // Offsets are either file positions (position plus the in-block offset) or relative to the
    // block: from its start after an ifdOffset header, otherwise from just after the prefix.
    auto offset = [&](uint32_t inBlock) -> uint32_t {
        switch (layout.offsetBase) {
            case TIEMakerNoteOffsetBase::enclosingStream:
            case TIEMakerNoteOffsetBase::callerBase: return position + inBlock;
            case TIEMakerNoteOffsetBase::embeddedHeader: break;
        }
        return layout.header == TIEMakerNoteHeader::ifdOffset ? inBlock : inBlock - prefix;
    };
    b.U16(4);
    b.EntryShort(0x7f01, 513);
    b.Entry32(0x7f02, 2, 12, offset(textAt));
    b.Entry32(0x7f03, 4, 3, offset(longsAt));
    b.Entry32(0x7f04, 5, 1, offset(rationalAt));
    b.U32(0);
    b.Raw(rational.bytes).Raw(longs.bytes).Raw(text);
    return b.bytes;
}

std::map<std::string, std::string> MakerNoteBlockTags(const std::string& tagPrefix) {
    return {{tagPrefix + "0x7f01", "513"},
            {tagPrefix + "0x7f02", "\"Hello maker\""},
            {tagPrefix + "0x7f03", "\"70000 2 3\""},
            {tagPrefix + "0x7f04", "3.5"}};
}

uint16_t PrivateTag(uint16_t type) { return static_cast<uint16_t>(65000 + type); }

namespace {

TIFFExtendProc gParent = nullptr;

// Passcount 1 makes libtiff take a count with each value, so an array of any length of the type
// can be set.
#define PRIVATE(type, name) \
    {static_cast<ttag_t>(65000 + type), TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, const_cast<char*>(name)}
const TIFFFieldInfo kPrivate[] = {
    PRIVATE(TIFF_BYTE, "PrivateByte"),         PRIVATE(TIFF_ASCII, "PrivateAscii"),
    PRIVATE(TIFF_SHORT, "PrivateShort"),       PRIVATE(TIFF_LONG, "PrivateLong"),
    PRIVATE(TIFF_RATIONAL, "PrivateRational"), PRIVATE(TIFF_SBYTE, "PrivateSByte"),
    PRIVATE(TIFF_UNDEFINED, "PrivateUndef"),   PRIVATE(TIFF_SSHORT, "PrivateSShort"),
    PRIVATE(TIFF_SLONG, "PrivateSLong"),       PRIVATE(TIFF_SRATIONAL, "PrivateSRational"),
    PRIVATE(TIFF_FLOAT, "PrivateFloat"),       PRIVATE(TIFF_DOUBLE, "PrivateDouble"),
    PRIVATE(TIFF_LONG8, "PrivateLong8"),       PRIVATE(TIFF_SLONG8, "PrivateSLong8"),
};
#undef PRIVATE

void Extend(TIFF* tif) {
    TIFFMergeFieldInfo(tif, kPrivate, sizeof kPrivate / sizeof kPrivate[0]);
    // Chains to the extender that was in place before, so its tags are still added.
    if (gParent) gParent(tif);
}

}  // namespace

void RegisterPrivateTags() {
    static const bool once = [] {
        // The static guard makes this run once; a second TIFFSetTagExtender call would return
        // Extend itself as the parent, and Extend would then call itself without end.
        gParent = TIFFSetTagExtender(Extend);
        return true;
    }();
    (void)once;
}

}  // namespace quillet::test
