// Directories with EXIF, GPS and interoperability sub-directories written by
// the directory writer, read by exiftool; and the tags-only layout in which
// the directory comes first and its data block is moved behind it.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIETagsHandler.h"
#include "codecs/tiff/TIFFRelocate.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// Copies the whole stream from its start, whatever its current position, so the file written to
// disk holds every byte written so far.
std::string Bytes(TIEMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), s.Size()); }

// A missing tag yields NaN, which compares unequal to any number, so an EXPECT on an absent tag
// fails instead of passing on a default; a JSON string value starts with a quote, so strtod gives
// 0 for it.
double Num(const std::map<std::string, std::string>& tags, const std::string& key) {
    auto it = tags.find(key);
    return it == tags.end() ? std::nan("") : std::strtod(it->second.c_str(), nullptr);
}

// Values are JSON text, so string tags keep their surrounding quotes, and "<absent>" cannot be
// mistaken for a real value.
std::string Str(const std::map<std::string, std::string>& tags, const std::string& key) {
    auto it = tags.find(key);
    return it == tags.end() ? "<absent>" : it->second;
}

// The sub-directories of a camera file, their data going to `data`; gives
// the positions of the EXIF and GPS directories in it.
std::pair<uint32_t, uint32_t> WriteSubIFDs(TStream& data, const TIETagsHandler* makerNote) {
    // The interoperability directory is written first because the EXIF directory needs its
    // position as the value of its pointer entry.
    TIETIFFIFDWriter interop;
    interop.AddString(data, TTIFFInteropTag::index, "R98");
    const uint32_t interopAt = static_cast<uint32_t>(interop.WriteIFD(data));

    TIETIFFIFDWriter exif;
    exif.AddRational(data, TTIFFTag::exposureTime, 0.004);
    exif.AddRational(data, TTIFFTag::fNumber, 2.8);
    // A negative bias needs the signed rational type; ExpectCameraTags checks that -0.7 comes back
    // as ExposureCompensation.
    exif.AddRational(data, TTIFFTag::exposureBiasValue, -0.7, nullptr, ttSRATIONAL);
    exif.AddShort(TTIFFTag::isoSpeedRatings, 200);
    exif.AddString(data, TTIFFTag::dateTimeOriginal, "2024:01:02 12:30:15");
    const uint8_t version[] = {'0', '2', '3', '0'};
    exif.AddByteArray(data, TTIFFTag::exifVersion, version, ttUNDEFINED);
    // Eight bytes are more than the four-byte value field of an entry holds, so the comment goes
    // to the data stream; the first test checks both its size and that it is not inline.
    const uint8_t comment[] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};  // the code alone
    exif.AddByteArray(data, TTIFFTag::userComment, comment, ttUNDEFINED);
    exif.AddRational(data, TTIFFTag::focalLength, 5.8);
    exif.AddLong(TTIFFTag::interoperabilityIFD, interopAt);
    if (makerNote) {
        // The maker note starts on an even offset. Its own position is passed to WriteMakerNote so
        // the offsets inside it are computed for that place, and the entry is then added by hand
        // with that offset and the returned byte count.
        AlignEven(data, nullptr);
        const int64_t at = data.Position();
        const int64_t n = const_cast<TIETagsHandler*>(makerNote)->WriteMakerNote(data, at);
        EXPECT_GT(n, 0);
        exif.AddEntry(TTIFFTag::makerNote, ttUNDEFINED, static_cast<uint32_t>(at), static_cast<uint32_t>(n));
    }
    // Written after the interop directory and maker note it points to; WriteIFD's result is the
    // directory's position, which IFD0 needs for its pointer.
    const uint32_t exifAt = static_cast<uint32_t>(exif.WriteIFD(data));

    TIETIFFIFDWriter gps;
    const uint8_t gpsVersion[] = {2, 3, 0, 0};
    gps.AddByteArray(data, TTIFFGpsTag::versionID, gpsVersion);
    gps.AddString(data, TTIFFGpsTag::latitudeRef, "N");
    // Degrees, minutes, seconds: exiftool with -n reports 48 + 51.5/60 = 48.858333..., the value
    // ExpectCameraTags checks.
    const double latitude[] = {48, 51.5, 0};
    gps.AddRationalArray(data, TTIFFGpsTag::latitude, latitude);
    // The "W" reference makes exiftool's composite longitude negative: -(10 + 30.5/60) =
    // -10.508333....
    gps.AddString(data, TTIFFGpsTag::longitudeRef, "W");
    const double longitude[] = {10, 30.5, 0};
    gps.AddRationalArray(data, TTIFFGpsTag::longitude, longitude);
    gps.AddByte(TTIFFGpsTag::altitudeRef, 0);
    gps.AddRational(data, TTIFFGpsTag::altitude, 35.5);
    // The seconds carry a fraction, so the time stamp reads back as 12:30:15.25.
    const double time[] = {12, 30, 15.25};
    gps.AddRationalArray(data, TTIFFGpsTag::timeStamp, time);
    gps.AddString(data, TTIFFGpsTag::dateStamp, "2024:01:02");
    const uint32_t gpsAt = static_cast<uint32_t>(gps.WriteIFD(data));
    return {exifAt, gpsAt};
}

// Tags shared by both layouts; the make is a parameter so that it can match the maker note the
// tags-only test adds.
void AddMainTags(TIETIFFIFDWriter& w, TStream& data, const std::string& make) {
    w.AddString(data, TTIFFTag::make, make);
    w.AddString(data, TTIFFTag::model, "Test Model 1");
    w.AddString(data, TTIFFTag::imageDescription, "A directory with sub-directories");
    w.AddRational(data, TTIFFTag::xResolution, 300);
    w.AddRational(data, TTIFFTag::yResolution, 300);
    w.AddShort(TTIFFTag::resolutionUnit, 2);
    w.AddShort(TTIFFTag::orientation, 6);
    w.AddUtf16String(data, TTIFFTag::xpTitle, u"T\u00eetle");
}

// What exiftool must find in a file made of the pieces above.
void ExpectCameraTags(const std::map<std::string, std::string>& t, const std::string& make) {
    // No warning means exiftool found the directory structure consistent, which the relocated
    // layout must also satisfy.
    EXPECT_EQ(Str(t, "ExifTool:Warning"), "<absent>");
    EXPECT_EQ(Str(t, "IFD0:Make"), "\"" + make + "\"");
    EXPECT_EQ(Str(t, "IFD0:Model"), "\"Test Model 1\"");
    EXPECT_EQ(Str(t, "IFD0:ImageDescription"), "\"A directory with sub-directories\"");
    // With -n, values come back unconverted, so resolution and orientation compare as plain
    // numbers.
    EXPECT_EQ(Num(t, "IFD0:XResolution"), 300);
    EXPECT_EQ(Num(t, "IFD0:Orientation"), 6);
    EXPECT_EQ(Str(t, "IFD0:XPTitle"), "\"T\\u00eetle\"");
    EXPECT_DOUBLE_EQ(Num(t, "ExifIFD:ExposureTime"), 0.004);
    EXPECT_DOUBLE_EQ(Num(t, "ExifIFD:FNumber"), 2.8);
    // ExposureCompensation is exiftool's name for the exposureBiasValue tag.
    EXPECT_DOUBLE_EQ(Num(t, "ExifIFD:ExposureCompensation"), -0.7);
    EXPECT_EQ(Num(t, "ExifIFD:ISO"), 200);
    EXPECT_EQ(Str(t, "ExifIFD:DateTimeOriginal"), "\"2024:01:02 12:30:15\"");
    EXPECT_EQ(Str(t, "ExifIFD:ExifVersion"), "\"0230\"");
    // The ASCII code followed by zero bytes decodes to an empty string.
    EXPECT_EQ(Str(t, "ExifIFD:UserComment"), "\"\"");
    EXPECT_DOUBLE_EQ(Num(t, "ExifIFD:FocalLength"), 5.8);
    EXPECT_EQ(Str(t, "InteropIFD:InteropIndex"), "\"R98\"");
    // The four version bytes come back as space-separated numbers.
    EXPECT_EQ(Str(t, "GPS:GPSVersionID"), "\"2 3 0 0\"");
    EXPECT_EQ(Str(t, "GPS:GPSLatitudeRef"), "\"N\"");
    EXPECT_NEAR(Num(t, "GPS:GPSLatitude"), 48 + 51.5 / 60, 1e-9);
    EXPECT_EQ(Str(t, "GPS:GPSLongitudeRef"), "\"W\"");
    EXPECT_NEAR(Num(t, "GPS:GPSLongitude"), 10 + 30.5 / 60, 1e-9);
    // The composite tag combines the longitude with its "W" reference, hence the minus sign.
    EXPECT_NEAR(Num(t, "Composite:GPSLongitude"), -(10 + 30.5 / 60), 1e-9);
    EXPECT_DOUBLE_EQ(Num(t, "GPS:GPSAltitude"), 35.5);
    EXPECT_EQ(Str(t, "GPS:GPSTimeStamp"), "\"12:30:15.25\"");
    EXPECT_EQ(Str(t, "GPS:GPSDateStamp"), "\"2024:01:02\"");
}

}  // namespace

TEST(TiffSubIfds, ExiftoolReadsTheDirectoriesTheWriterWrites) {
    TempDir dir;
    TIEMemoryStream s;
    // A little-endian header with a zero IFD0 offset, which is patched at bytes 4 to 7 once IFD0's
    // position is known.
    s.Write("II*\0\0\0\0\0", 8);
    // The pixels sit at offset 8, matching stripOffsets 8 and stripByteCounts 3 for a 3x1 image of
    // 8-bit samples.
    const uint8_t pixels[] = {1, 2, 3};
    s.Write(pixels, 3);
    // The sub-directories go before IFD0 so that IFD0 can hold their positions.
    const auto [exifAt, gpsAt] = WriteSubIFDs(s, nullptr);
    TIETIFFIFDWriter w;
    w.AddShort(TTIFFTag::imageWidth, 3);
    w.AddShort(TTIFFTag::imageLength, 1);
    w.AddShort(TTIFFTag::bitsPerSample, 8);
    w.AddShort(TTIFFTag::photometricInterpretation, 1);
    w.AddLong(TTIFFTag::stripOffsets, 8);
    w.AddLong(TTIFFTag::stripByteCounts, 3);
    AddMainTags(w, s, "Canon");
    w.AddLong(TTIFFTag::exifIFD, exifAt);
    w.AddLong(TTIFFTag::gpsIFD, gpsAt);
    const uint32_t ifd = static_cast<uint32_t>(w.WriteIFD(s));
    // Patches the header's first-IFD offset in little-endian order, matching "II".
    s.SetPosition(4);
    uint8_t at[4];
    IEStoreLE32(at, ifd);
    s.Write(at, 4);
    WriteFileBytes(dir / "camera.tif", Bytes(s));
    ExpectCameraTags(ExiftoolJson(dir / "camera.tif"), "Canon");

    // Our reader agrees on the GPS rationals.
    TIETIFFIFDReader gps;
    // ReadIFD is given the GPS directory's offset directly instead of following IFD0.
    gps.stream = &s;
    int count = 0;
    ASSERT_TRUE(gps.ReadIFD(0, gpsAt, count));
    // 30.5 is the minutes, the second of the three longitude rationals.
    EXPECT_DOUBLE_EQ(gps.GetRational(TTIFFGpsTag::longitude, 1, 0), 30.5);
    EXPECT_EQ(gps.GetString(TTIFFGpsTag::longitudeRef, true), "W");
    TIETIFFIFDReader exif;
    exif.stream = &s;
    ASSERT_TRUE(exif.ReadIFD(0, exifAt, count));
    EXPECT_EQ(exif.GetBytes(TTIFFTag::userComment).size(), 8u);
    EXPECT_FALSE(exif.IsInline(exif.FindTag(TTIFFTag::userComment)));
}

TEST(TiffSubIfds, TagsOnlyLayoutMovesEveryOffsetIntoTheDataBlock) {
    TempDir dir;
    // A Sony maker note as read from a camera file.
    const TIEMakerNoteLayout& sony = kTIEMakerNoteLayouts[1];
    uint32_t notePos = 0;
    // The block is built for the position where TiffWithMakerNote places it, 10 bytes behind the
    // EXIF directory, and notePos receives that position.
    const std::string camera = TiffWithMakerNote("SONY", true, 10, [&](uint32_t p) { return MakerNoteBlock(sony, p, true); },
                                                 &notePos);
    TIEMemoryStream cs(camera.data(), static_cast<int64_t>(camera.size()));
    // The note runs to the end of the camera file, so its byte count is everything from notePos
    // on.
    const std::string noteBytes = camera.substr(notePos);
    cs.SetPosition(notePos);
    TIETagsHandler note;
    note.ReadMakerNote(cs, static_cast<int64_t>(noteBytes.size()), nullptr, notePos, true);
    // The note must have parsed into entries, or the Sony group check below would have nothing to
    // compare.
    ASSERT_FALSE(note.Empty());

    // The directory goes right behind the header; its data and the
    // sub-directories go to a block that is placed behind the directory.
    TIEMemoryStream data;
    // With this prefix no real offset in the block is 0, a value RelocateIFD leaves unchanged, as
    // the last test shows.
    data.Write("block", 5);  // the block's own offsets do not start at 0
    // Passing the note makes WriteSubIFDs write it into the block, with offsets for its place in
    // the block.
    const auto [exifAt, gpsAt] = WriteSubIFDs(data, &note);
    TIETIFFIFDWriter w;
    AddMainTags(w, data, "SONY");
    w.AddLong(TTIFFTag::exifIFD, exifAt);
    w.AddLong(TTIFFTag::gpsIFD, gpsAt);
    TIEMemoryStream file;
    // The header points at offset 8, where IFD0 is written right behind it.
    file.Write("II*\0\x08\0\0\0", 8);
    bool aborting = false;
    // IFD0's entries still hold positions within the data block, not within the file.
    const int64_t ifd = w.WriteIFD(file);
    ASSERT_EQ(ifd, 8);
    // The block starts at the next even offset, and that offset becomes the displacement added to
    // each offset.
    AlignEven(file, &aborting);
    const int64_t displacement = file.Position();
    // Shifts the offsets of IFD0 and of the directories it reaches by the displacement; only then
    // is the block copied to that place.
    RelocateIFD(file, data, displacement, ifd, &aborting);
    file.SetPosition(displacement);
    file.Write(data.Memory(), data.Size());
    EXPECT_FALSE(aborting);
    WriteFileBytes(dir / "tagsonly.tif", Bytes(file));
    // -u makes exiftool list unknown tags, so the maker note's 0x7f entries appear under the Sony
    // group.
    const auto tags = ExiftoolJson(dir / "tagsonly.tif", "-u");
    ExpectCameraTags(tags, "SONY");
    // The maker note's values read back only if the offsets inside it were shifted too.
    EXPECT_EQ(Group(tags, "Sony"), MakerNoteBlockTags("Sony_"));
}

TEST(TiffSubIfds, RelocationMovesEachDirectoryOnceAndEndsOnLoops) {
    TIEMemoryStream data;
    // One byte plus the 20-byte date string end on an odd offset, so AlignEven pads before the
    // directory.
    data.Write("x", 1);
    TIETIFFIFDWriter exif;
    exif.AddString(data, TTIFFTag::dateTimeOriginal, "2024:01:02 12:30:15");
    AlignEven(data, nullptr);
    // WriteIFD writes the directory at the current position, so exifAt can be taken before
    // writing; the ASSERT below confirms it.
    const uint32_t exifAt = static_cast<uint32_t>(data.Position());
    // The EXIF directory points at itself twice, and IFD0 points at it twice.
    exif.AddLong(TTIFFTag::exifIFD, exifAt);
    exif.AddLong(TTIFFTag::interoperabilityIFD, exifAt);
    ASSERT_EQ(exif.WriteIFD(data), exifAt);
    TIETIFFIFDWriter w;
    w.AddLong(TTIFFTag::exifIFD, exifAt);
    // IFD0 also points at that directory twice, so relocation must recognise it as already moved.
    w.AddLong(TTIFFTag::gpsIFD, exifAt);
    w.AddString(data, TTIFFTag::software, "the software");
    TIEMemoryStream file;
    file.Write("II*\0\x08\0\0\0", 8);
    w.WriteIFD(file);
    // The block goes at 1000, and the file is grown to that size so the gap between IFD0 and the
    // block exists.
    const int64_t displacement = 1000;
    RelocateIFD(file, data, displacement, 8);
    file.SetSize(displacement);
    file.SetPosition(displacement);
    file.Write(data.Memory(), data.Size());
    TIETIFFIFDReader main;
    main.stream = &file;
    int count = 0;
    ASSERT_TRUE(main.ReadIFD(0, 8, count));
    EXPECT_EQ(main.GetString(TTIFFTag::software, true), "the software");
    // Both pointers gain exactly 1000, once, although they name the same directory.
    EXPECT_EQ(main.GetInteger(TTIFFTag::exifIFD, 0), exifAt + displacement);
    EXPECT_EQ(main.GetInteger(TTIFFTag::gpsIFD, 0), exifAt + displacement);
    TIETIFFIFDReader sub;
    sub.stream = &file;
    // The self-pointers also gain 1000 only once, and relocation ended despite the loop.
    ASSERT_TRUE(sub.ReadIFDAt(exifAt + displacement));
    EXPECT_EQ(sub.GetString(TTIFFTag::dateTimeOriginal, true), "2024:01:02 12:30:15");
    EXPECT_EQ(sub.GetInteger(TTIFFTag::exifIFD, 0), exifAt + displacement);
    EXPECT_EQ(sub.GetInteger(TTIFFTag::interoperabilityIFD, 0), exifAt + displacement);

    // Pointers to nowhere and a directory cut short are left alone.
    TIEMemoryStream broken;
    TIETIFFIFDWriter b;
    b.AddLong(TTIFFTag::exifIFD, 0);
    // 5000 lies past the end of the stream, and 0 names no directory.
    b.AddLong(TTIFFTag::gpsIFD, 5000);
    b.WriteIFD(broken);
    TIEMemoryStream empty;
    // The directory sits at offset 0 of broken, with an empty block and a displacement of 100.
    RelocateIFD(broken, empty, 100, 0);
    TIETIFFIFDReader br;
    br.stream = &broken;
    ASSERT_TRUE(br.ReadIFDAt(0));
    // A zero pointer stays 0, while the out-of-range one is still shifted by 100 to 5100 but not
    // followed.
    EXPECT_EQ(br.GetInteger(TTIFFTag::exifIFD, -1), 0);
    EXPECT_EQ(br.GetInteger(TTIFFTag::gpsIFD, -1), 5100);
    RelocateIFD(broken, empty, 100, broken.Size() - 1);  // no room for a count: nothing happens
}
