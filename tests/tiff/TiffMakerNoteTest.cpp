// Camera maker notes: a block of every known layout, built byte by byte as
// the camera writes it, and the Canon note of a real photo, each read into
// the handler and written back at another offset; exiftool must decode the
// same maker-note tags from the result as from the original. Then the blocks
// a hostile file can hold, and the size limit.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "codecs/tiff/ExifBlock.h"
#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIETagsHandler.h"
#include "codecs/tiff/TIFFRelocate.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// What exiftool needs to decode a layout, and what it calls the result.
struct TCamera {
    std::string_view prefix;
    const char* make;
    const char* group;      // exiftool's group of the maker-note tags
    const char* tagPrefix;  // its name stem for tags it does not know
    bool bigEndianFile;     // exiftool decodes the layout inside a big-endian file
};

const TCamera kCameras[] = {
    {kTIEMakerNoteLayouts[0].prefix, "SONY", "Sony", "Sony_", true},
    {kTIEMakerNoteLayouts[1].prefix, "SONY", "Sony", "Sony_", true},
    {kTIEMakerNoteLayouts[2].prefix, "NIKON CORPORATION", "Nikon", "Nikon_", true},
    {kTIEMakerNoteLayouts[3].prefix, "CASIO COMPUTER CO.,LTD.", "Casio", "Casio_Type2_", true},
    {kTIEMakerNoteLayouts[4].prefix, "SEIKO EPSON CORP.", "Olympus", "Olympus_", true},
    // exiftool reads this old Nikon layout as little-endian whatever the file says
    {kTIEMakerNoteLayouts[5].prefix, "NIKON", "Nikon", "Nikon_Type2_", false},
    {kTIEMakerNoteLayouts[6].prefix, "Panasonic", "Panasonic", "Panasonic_", true},
    {kTIEMakerNoteLayouts[7].prefix, "FUJIFILM", "FujiFilm", "FujiFilm_", true},
    {kTIEMakerNoteLayouts[8].prefix, "Leica Camera AG", "Leica", "Panasonic_Leica2_", true},
    {kTIEMakerNoteLayouts[9].prefix, "OLYMPUS OPTICAL CO.,LTD", "Olympus", "Olympus_", true},
    {kTIEBareMakerNote.prefix, "Canon", "Canon", "Canon_", true},
};

const TIEMakerNoteLayout& LayoutOf(const TCamera& c) {
    for (const TIEMakerNoteLayout& l : kTIEMakerNoteLayouts)
        if (l.prefix == c.prefix) return l;
    return kTIEBareMakerNote;
}

std::string Bytes(TIEMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), s.Size()); }

// The maker note of a TIFF structure (a file, or the payload of an EXIF
// segment), read into a handler the way the image reader does it.
struct TFoundNote {
    uint32_t offset = 0, count = 0;
    bool le = true;
};

std::optional<TFoundNote> FindMakerNote(TStream& s) {
    TIETIFFHeaderInfo h;
    s.SetPosition(0);
    if (!ReadTIFFHeader(s, nullptr, h)) return std::nullopt;
    TIETIFFIFDReader ifd0;
    ifd0.SetHeader(h);
    ifd0.stream = &s;
    int count = 0;
    if (!ifd0.ReadIFD(0, h.firstIFD, count)) return std::nullopt;
    TIETIFFIFDReader exif;
    exif.SetHeader(h);
    exif.stream = &s;
    if (!exif.ReadIFD(0, static_cast<uint64_t>(ifd0.GetInteger(TTIFFTag::exifIFD, 0)), count)) return std::nullopt;
    const int e = exif.FindTag(TTIFFTag::makerNote);
    if (e < 0) return std::nullopt;
    return TFoundNote{static_cast<uint32_t>(exif.EntryAt(e).offset), static_cast<uint32_t>(exif.EntryAt(e).count),
                      h.littleEndian};
}

TIETagsHandler ReadNote(TStream& s, const TFoundNote& n) {
    TIETagsHandler note;
    s.SetPosition(n.offset);
    note.ReadMakerNote(s, n.count, nullptr, n.offset, n.le);
    return note;
}

// The handler's block written at position p of a stream, as its bytes.
std::string WrittenAt(TIETagsHandler& note, uint32_t p) {
    TIEMemoryStream m;
    m.SetSize(p);
    m.SetPosition(p);
    const int64_t n = note.WriteMakerNote(m, p);
    EXPECT_GT(n, 0);
    return Bytes(m).substr(p);
}

// Runs check on every layout's fixture: a TIFF file in each byte order the
// camera writes, its maker note 10 bytes in.
template <class Check>
void ForEachMakerNoteFile(Check check) {
    for (const TCamera& cam : kCameras) {
        const TIEMakerNoteLayout& layout = LayoutOf(cam);
        for (bool le : {true, false}) {
            if (!le && !cam.bigEndianFile) continue;
            SCOPED_TRACE(std::string(cam.make) + (le ? " in II" : " in MM"));
            check(cam, layout,
                  TiffWithMakerNote(cam.make, le, 10, [&](uint32_t p) { return MakerNoteBlock(layout, p, le); }));
        }
    }
}

}  // namespace

TEST(TiffMakerNote, EveryLayoutSurvivesAReadAndAWriteAtAnotherOffset) {
    ASSERT_EQ(std::size(kCameras), std::size(kTIEMakerNoteLayouts) + 1);  // a test row for every layout
    TempDir dir;
    ForEachMakerNoteFile([&](const TCamera& cam, const TIEMakerNoteLayout& layout, const std::string& original) {
        WriteFileBytes(dir / "original.tif", original);
        const auto before = ExiftoolJson(dir / "original.tif", "-u");
        ASSERT_EQ(before.count("ExifTool:Warning"), 0u) << before.at("ExifTool:Warning");
        // The fixture is what exiftool takes for this camera's note.
        ASSERT_EQ(Group(before, cam.group), MakerNoteBlockTags(cam.tagPrefix));

        TIEMemoryStream os(original.data(), static_cast<int64_t>(original.size()));
        const auto found = FindMakerNote(os);
        ASSERT_TRUE(found);
        TIETagsHandler note = ReadNote(os, *found);
        ASSERT_FALSE(note.Empty());
        EXPECT_EQ(note.Device().prefix, std::string(layout.prefix));
        TIETIFFIFDReader& r = note.Reader();
        EXPECT_EQ(r.GetInteger(0x7f01, 0), 513);
        EXPECT_EQ(r.GetString(0x7f02, true), "Hello maker");
        EXPECT_EQ(r.GetIntegerArray(0x7f03), (std::vector<int64_t>{70000, 2, 3}));
        EXPECT_DOUBLE_EQ(r.GetRational(0x7f04, 0, 0), 3.5);

        // Written back into a little-endian file, 26 bytes further on.
        const std::string rewritten =
            TiffWithMakerNote(cam.make, true, 36, [&](uint32_t p) { return WrittenAt(note, p); });
        WriteFileBytes(dir / "rewritten.tif", rewritten);
        const auto after = ExiftoolJson(dir / "rewritten.tif", "-u");
        EXPECT_EQ(after.count("ExifTool:Warning"), 0u) << after.at("ExifTool:Warning");
        EXPECT_EQ(Group(after, cam.group), Group(before, cam.group));
    });
}

TEST(TiffMakerNote, EveryLayoutSurvivesTheTagsOnlyLayoutsRelocation) {
    TempDir dir;
    for (const TCamera& cam : kCameras) {
        SCOPED_TRACE(cam.make);
        const TIEMakerNoteLayout& layout = LayoutOf(cam);
        const std::string original =
            TiffWithMakerNote(cam.make, true, 10, [&](uint32_t p) { return MakerNoteBlock(layout, p, true); });
        TIEMemoryStream os(original.data(), static_cast<int64_t>(original.size()));
        TIETagsHandler note = ReadNote(os, *FindMakerNote(os));
        ASSERT_FALSE(note.Empty());

        // Directory first, then its data block, which holds the EXIF
        // directory and the maker note at their block positions.
        TIEMemoryStream data;
        data.Write("data", 4);
        TIETIFFIFDWriter exif;
        const int64_t at = data.Position();
        const int64_t n = note.WriteMakerNote(data, at);
        ASSERT_GT(n, 0);
        exif.AddEntry(TTIFFTag::makerNote, ttUNDEFINED, static_cast<uint32_t>(at), static_cast<uint32_t>(n));
        const uint32_t exifAt = static_cast<uint32_t>(exif.WriteIFD(data));
        TIETIFFIFDWriter main;
        main.AddString(data, TTIFFTag::make, cam.make);
        main.AddLong(TTIFFTag::exifIFD, exifAt);
        TIEMemoryStream file;
        file.Write("II*\0\x08\0\0\0", 8);
        main.WriteIFD(file);
        file.Write("pad", 3);
        AlignEven(file, nullptr);
        const int64_t displacement = file.Position();
        RelocateIFD(file, data, displacement, 8);
        file.Write(data.Memory(), data.Size());
        WriteFileBytes(dir / "tagsonly.tif", Bytes(file));
        const auto tags = ExiftoolJson(dir / "tagsonly.tif", "-u");
        EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags.at("ExifTool:Warning");
        EXPECT_EQ(Group(tags, cam.group), MakerNoteBlockTags(cam.tagPrefix));
    }
}

TEST(TiffMakerNote, TheCanonNoteOfARealPhotoSurvives) {
    TempDir dir;
    const std::string jpeg = ReadFileBytes(TestDataDir() / "pillow/flower.jpg");
    ASSERT_FALSE(jpeg.empty());
    // The EXIF segment: APP1 starting with "Exif" and two zero bytes.
    std::string payload;
    for (size_t p = 2; p + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[p]) == 0xFF;) {
        const uint8_t marker = static_cast<uint8_t>(jpeg[p + 1]);
        const size_t length = IELoadBE16(reinterpret_cast<const uint8_t*>(jpeg.data() + p + 2));
        if (marker == 0xE1 && jpeg.compare(p + 4, 6, std::string("Exif\0\0", 6)) == 0) {
            payload = jpeg.substr(p + 10, length - 8);
            break;
        }
        p += 2 + length;
    }
    ASSERT_FALSE(payload.empty());
    TIEMemoryStream ps(payload.data(), static_cast<int64_t>(payload.size()));
    const auto found = FindMakerNote(ps);
    ASSERT_TRUE(found);
    TIETagsHandler note = ReadNote(ps, *found);
    ASSERT_FALSE(note.Empty());
    EXPECT_TRUE(note.Device().prefix.empty());  // Canon: a bare IFD
    EXPECT_EQ(note.Reader().EntryCount(), 12);

    const std::string rewritten = TiffWithMakerNote(
        "Canon", true, 101 + 1, [&](uint32_t p) { return WrittenAt(note, p); }, nullptr, "Canon PowerShot S40");
    WriteFileBytes(dir / "canon.tif", rewritten);
    const auto before = Group(ExiftoolJson(TestDataDir() / "pillow/flower.jpg", "-u"), "Canon");
    const auto afterAll = ExiftoolJson(dir / "canon.tif", "-u");
    EXPECT_EQ(afterAll.count("ExifTool:Warning"), 0u) << afterAll.at("ExifTool:Warning");
    const auto after = Group(afterAll, "Canon");
    EXPECT_GT(before.size(), 40u);
    EXPECT_EQ(after, before);
}

namespace {

// A block read from 100 bytes into a stream (its offsets count from the stream).
TIETagsHandler ReadBlock(const std::string& block, int64_t length = -1) {
    const std::string bytes = std::string(100, 'x') + block;
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(100);
    TIETagsHandler note;
    note.ReadMakerNote(s, length < 0 ? static_cast<int64_t>(block.size()) : length, nullptr, 100, true);
    return note;
}

// A bare little-endian block: the entries given, then `tail`.
std::string Bare(uint16_t count, std::initializer_list<std::array<uint32_t, 4>> entries, const std::string& tail) {
    TByteBuilder b(true);
    b.U16(count);
    for (const auto& e : entries)
        b.U16(static_cast<uint16_t>(e[0])).U16(static_cast<uint16_t>(e[1])).U32(e[2]).U32(e[3]);
    return b.bytes + tail;
}

}  // namespace

TEST(TiffMakerNote, BlocksThatFailACheckAreDroppedAndBrokenEntriesEmptied) {
    const std::string sony(kTIEMakerNoteLayouts[1].prefix);
    struct Case {
        const char* name;
        std::string block;
        int entries;            // -1: dropped
        int emptiedEntry = -1;  // an entry kept with count 0
        int64_t length = -1;
    } cases[] = {
        {"empty", "", -1},
        {"one byte", "\x01", -1},
        {"no entries", Bare(0, {}, std::string(40, '\0')), -1},
        {"257 entries", Bare(257, {}, std::string(257 * 12 + 4, '\0')), -1},
        {"entries longer than the block", Bare(3, {{1, 3, 1, 5}, {2, 3, 1, 6}}, "1234"), -1},
        {"last entry cut off", sony + Bare(2, {{1, 3, 1, 5}}, "123456"), 1},
        {"data before the block", Bare(1, {{1, 2, 8, 90}}, std::string(4, '\0')), 1, 0},
        {"data past the block", Bare(1, {{1, 2, 8, 100 + 20}}, std::string(10, '\0')), 1, 0},
        {"four billion LONGs", Bare(1, {{1, 4, 0xFFFFFFFF, 118}}, std::string(40, '\0')), 1, 0},
        {"Nikon without its header", std::string(kTIEMakerNoteLayouts[2].prefix) + "\x01\x00", -1},
        {"Fuji IFD beyond the block", "FUJIFILM\xF0\xFF\xFF\xFF" + std::string(30, '\0'), -1},
        {"Fuji IFD inside its prefix", std::string("FUJIFILM\x02\0\0\0", 12) + std::string(30, '\0'), -1},
        {"longer than the stream", Bare(1, {{1, 3, 1, 5}}, std::string(4, '\0')), -1, -1, 5000},
    };
    for (const Case& c : cases) {
        TIETagsHandler note = ReadBlock(c.block, c.length);
        if (c.entries < 0) {
            EXPECT_TRUE(note.Empty()) << c.name;
            TIEMemoryStream out;
            EXPECT_EQ(note.WriteMakerNote(out, 0), 0) << c.name;
            EXPECT_EQ(out.Size(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(note.Reader().EntryCount(), c.entries) << c.name;
        if (c.emptiedEntry >= 0) {
            EXPECT_EQ(note.Reader().EntryAt(c.emptiedEntry).count, 0u) << c.name;
            EXPECT_EQ(note.Reader().EntryAt(c.emptiedEntry).tag, 1) << c.name;
        }
    }
}

TEST(TiffMakerNote, ABlockOf65001BytesOrMoreIsNotWritten) {
    for (uint32_t dataSize : {64982u, 64983u}) {  // written sizes 65000 and 65001
        const std::string block = Bare(1, {{1, 7, dataSize, 100 + 18}}, std::string(4, '\0') + std::string(dataSize, 'd'));
        TIETagsHandler note = ReadBlock(block);
        ASSERT_FALSE(note.Empty());
        TIEMemoryStream out;
        out.Write("ab", 2);
        const int64_t n = note.WriteMakerNote(out, 2);
        const bool fits = dataSize + 18 < 65001;
        EXPECT_EQ(n, fits ? 65000 : 0) << dataSize;
        EXPECT_EQ(out.Size(), fits ? 65002 : 2) << dataSize;  // nothing at all when too large
        EXPECT_EQ(out.Position(), fits ? 65002 : 2) << dataSize;
    }
}

TEST(TiffMakerNote, CopiesStandOnTheirOwn) {
    const TIEMakerNoteLayout& nikon = kTIEMakerNoteLayouts[2];
    TIETagsHandler note = ReadBlock(MakerNoteBlock(nikon, 100, false));
    ASSERT_FALSE(note.Empty());
    EXPECT_FALSE(note.LittleEndian());
    const std::string written = WrittenAt(note, 50);
    TIETagsHandler copy(note);
    note.Clear();
    EXPECT_TRUE(note.Empty());
    EXPECT_TRUE(note.Block().empty());
    EXPECT_EQ(WrittenAt(copy, 50), written);
    TIETagsHandler assigned;
    assigned.Assign(copy);
    copy = TIETagsHandler();
    EXPECT_EQ(WrittenAt(assigned, 50), written);
    EXPECT_EQ(assigned.Reader().GetString(0x7f02, true), "Hello maker");
    EXPECT_EQ(assigned.Block().size(), MakerNoteBlock(nikon, 100, false).size());
}

TEST(TiffMakerNote, EveryLayoutSurvivesARebuiltExifBlock) {
    TempDir dir;
    ForEachMakerNoteFile([&](const TCamera& cam, const TIEMakerNoteLayout&, const std::string& original) {
        const std::string payload = std::string("Exif\0\0", 6) + original;
        TIOParamsVals params;
        ASSERT_TRUE(ReadExifBlock(reinterpret_cast<const uint8_t*>(payload.data()), int(payload.size()), params));
        EXPECT_EQ(params.exif.exifMake, cam.make);
        // The block as the JPEG writer rebuilds it: little-endian, the
        // note elsewhere than it was read.
        const std::vector<uint8_t> built = BuildExifBlock(params, false);
        WriteFileBytes(dir / "rebuilt.tif", std::string(built.begin(), built.end()));
        const auto after = ExiftoolJson(dir / "rebuilt.tif", "-u");
        EXPECT_EQ(after.count("ExifTool:Warning"), 0u) << after.at("ExifTool:Warning");
        EXPECT_EQ(Group(after, cam.group), MakerNoteBlockTags(cam.tagPrefix));
    });
}
