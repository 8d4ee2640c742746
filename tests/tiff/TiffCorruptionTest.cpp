// Damaged files: a camera-like TIFF structure (sub-directories, a maker
// note, arrays, strings) with bytes overwritten at random, read through every
// query. Nothing may crash, hang or allocate beyond the file; with the
// sanitizer build this also checks every access.
#include <gtest/gtest.h>

#include <random>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIETagsHandler.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// Header, a Sony maker note in an EXIF directory, a GPS directory and a
// second image directory, as our writer lays them out.
std::string CameraLikeFile(bool bigEndianNote) {
    TIEMemoryStream s;
    // The first-directory offset is left as zero here and patched at the end, once the main
    // directory's place is known.
    s.Write("II*\0\0\0\0\0", 8);
    TIETIFFIFDWriter exif;
    // The maker note starts on an even offset, and its own offsets are computed from `noteAt`.
    AlignEven(s, nullptr);
    const uint32_t noteAt = static_cast<uint32_t>(s.Position());
    // The byte-order argument is passed negated, so the two runs of the test get notes in opposite
    // byte orders.
    const std::string placed = MakerNoteBlock(kTIEMakerNoteLayouts[1], noteAt, !bigEndianNote);
    s.Write(placed.data(), static_cast<int64_t>(placed.size()));
    exif.AddEntry(TTIFFTag::makerNote, ttUNDEFINED, noteAt, static_cast<uint32_t>(placed.size()));
    exif.AddString(s, TTIFFTag::dateTimeOriginal, "2024:01:02 12:30:15");
    const uint8_t comment[] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'h', 0, 'i', 0};
    exif.AddByteArray(s, TTIFFTag::userComment, comment, ttUNDEFINED);
    // Sub-directories are written before the main one so that their offsets exist when the main
    // directory points at them.
    const uint32_t exifAt = static_cast<uint32_t>(exif.WriteIFD(s));
    TIETIFFIFDWriter gps;
    const double lon[] = {10, 30.5, 0};
    gps.AddRationalArray(s, TTIFFGpsTag::longitude, lon);
    const uint32_t gpsAt = static_cast<uint32_t>(gps.WriteIFD(s));
    TIETIFFIFDWriter second;
    second.AddShort(TTIFFTag::imageWidth, 2);
    const uint32_t secondAt = static_cast<uint32_t>(second.WriteIFD(s));
    TIETIFFIFDWriter main;
    main.AddShort(TTIFFTag::imageWidth, 5);
    const uint16_t bps[] = {8, 8, 8};
    main.AddShortArray(s, TTIFFTag::bitsPerSample, bps);
    const uint32_t strips[] = {8, 9, 10, 11};
    main.AddLongArray(s, TTIFFTag::stripOffsets, strips);
    main.AddRational(s, TTIFFTag::xResolution, 300);
    main.AddString(s, TTIFFTag::make, "SONY");
    main.AddString(s, TTIFFTag::imageDescription, "an image description");
    main.AddUtf16String(s, TTIFFTag::xpTitle, u"title");
    main.AddLong(TTIFFTag::exifIFD, exifAt);
    main.AddLong(TTIFFTag::gpsIFD, gpsAt);
    // `secondAt` becomes the main directory's next-directory link, so directory 1 is the small
    // second directory.
    const int64_t ifd = main.WriteIFD(s, secondAt);
    s.SetPosition(4);
    uint8_t at[4];
    // This patches bytes 4..7 of the header with the main directory's offset.
    IEStoreLE32(at, static_cast<uint32_t>(ifd));
    s.Write(at, 4);
    return std::string(reinterpret_cast<const char*>(s.Memory()), s.Size());
}

// Every query on every entry; a checksum so that nothing is optimised away.
uint64_t QueryAll(TIETIFFIFDReader& r) {
    uint64_t sum = 0;
    for (int k = 0; k < r.EntryCount(); ++k) {
        const uint16_t tag = r.EntryAt(k).tag;
        // GetElement is also asked for indexes beyond each entry's count, which exercises the
        // out-of-range path on every entry.
        sum += r.DataSize(k) + r.IsInline(k);
        for (uint64_t i = 0; i < 4; ++i) sum += r.GetElement(k, i);
        sum += static_cast<uint64_t>(r.GetInteger(tag, 0, 1));
        const double real = r.GetRational(tag, 0, 0);
        // A NaN is not equal to itself, so it adds 2. Any rational value still changes the sum.
        sum += real == real ? 1 : 2;
        sum += r.GetIntegerArray(tag).size() + r.GetBytes(tag).size() + r.GetString(tag, false).size() +
               r.GetUtf16String(tag).size();
        std::vector<uint8_t> block;
        sum += r.GetBlock(tag, block);
    }
    return sum;
}

uint64_t ReadEverything(const std::string& bytes) {
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIETIFFHeaderInfo h;
    // If the header is unreadable the file yields 0. Only the intact file is required to give
    // more.
    if (!ReadTIFFHeader(s, nullptr, h)) return 0;
    uint64_t sum = 0;
    TIETIFFIFDReader main;
    main.SetHeader(h);
    main.stream = &s;
    int count = 0;
    // Indexes 0 and 1 exist in the intact file. Index 2 tries the link beyond them, which damage
    // can make point anywhere.
    for (int index = 0; index < 3; ++index) {
        if (!main.ReadIFD(index, h.firstIFD, count)) continue;
        sum += QueryAll(main);
        for (TTIFFTag pointer : {TTIFFTag::exifIFD, TTIFFTag::gpsIFD}) {
            TIETIFFIFDReader sub;
            // The sub-reader takes over the main reader's settings before reading the directory a
            // pointer names. A missing pointer gives offset 0.
            sub.AssignFrom(main);
            const int64_t at = main.GetInteger(pointer, 0);
            if (!sub.ReadIFD(0, static_cast<uint64_t>(at), count)) continue;
            sum += QueryAll(sub);
            const int e = sub.FindTag(TTIFFTag::makerNote);
            if (e < 0) continue;
            s.SetPosition(static_cast<int64_t>(sub.EntryAt(e).offset));
            TIETagsHandler note;
            // The note length is capped at 1 MiB, so a damaged count cannot make the read ask for
            // more.
            note.ReadMakerNote(s, static_cast<int64_t>(std::min<uint64_t>(sub.EntryAt(e).count, 1u << 20)), nullptr,
                               static_cast<int64_t>(sub.EntryAt(e).offset), h.littleEndian);
            sum += QueryAll(note.Reader());
            TIEMemoryStream out;
            // The maker note is also written back out, so the writer sees whatever the damaged
            // read produced.
            sum += static_cast<uint64_t>(note.WriteMakerNote(out, 0));
        }
    }
    return sum;
}

}  // namespace

TEST(TiffCorruption, RandomlyDamagedStructuresAreReadWithoutHarm) {
    for (bool bigEndianNote : {false, true}) {
        const std::string good = CameraLikeFile(bigEndianNote);
        // The intact file must give a non-zero sum. Otherwise the damaged runs would prove
        // nothing.
        ASSERT_GT(ReadEverything(good), 0u);
        // Fixed seeds make each run damage the same bytes, so a failure can be reproduced.
        std::mt19937 random(bigEndianNote ? 7 : 3);
        for (int round = 0; round < 3000; ++round) {
            std::string bad = good;
            // Each round damages between 1 and 6 bytes.
            const int damage = 1 + static_cast<int>(random() % 6);
            for (int d = 0; d < damage; ++d) {
                const size_t at = random() % bad.size();
                // Mostly the extremes a broken count or offset takes.
                const uint32_t kind = random() % 4;
                // Three of the four kinds write 0xFF, 0x00 or 0x80; the fourth writes a random
                // byte.
                bad[at] = static_cast<char>(kind == 0 ? 0xFF : kind == 1 ? 0x00 : kind == 2 ? 0x80 : random());
            }
            // About every tenth round also cuts the file to a random length below its size,
            // possibly zero.
            if (round % 10 == 0) bad.resize(random() % bad.size());  // and a cut file now and then
            // Only the absence of crashes, hangs and bad accesses is tested; the sum from damaged
            // input is ignored.
            ReadEverything(bad);
        }
    }
}
