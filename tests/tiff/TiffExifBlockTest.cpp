// The EXIF block code on structures no camera writes: damaged blocks never
// crash a load, and GPS coordinates are normalised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/ExifBlock.h"
#include "codecs/tiff/TIFFExifTags.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// Builds an EXIF payload: the six-byte signature "Exif" plus two zero bytes, then the TIFF bytes.
// The length 6 must be given because the literal holds NULs, and without it the string would stop
// after "Exif".
std::string Exif(const std::string& tiff) {
    std::string payload("Exif\0\0", 6);
    payload.append(tiff);
    return payload;
}

// IFD0 with Make, an EXIF pointer and a GPS pointer at the given offsets,
// and a next-directory offset.
std::string Ifd0(uint32_t exifAt, uint32_t gpsAt, uint32_t next) {
    // Header "II", 42, first directory at 8, so the directory follows the header directly. Three
    // entries take 2 + 3*12 + 4 = 42 bytes, so the structure ends at offset 50.
    TByteBuilder b(true);
    b.Raw("II").U16(42).U32(8);
    // Make is ASCII (type 2) with count 4, so its bytes sit in the value field and nothing follows
    // the directory.
    b.U16(3).Entry32(271, 2, 4, 0x656D6341 /* "Acme" as its four bytes */);
    // Tags 34665 and 34853 are the EXIF and GPS sub-directory pointers, both LONG. The
    // next-directory offset ends IFD0.
    b.Entry32(34665, 4, 1, exifAt).Entry32(34853, 4, 1, gpsAt).U32(next);
    return b.bytes;
}

}  // namespace

TEST(ExifBlockDamage, EveryDamagedBlockIsTakenAndBuildsAgain) {
    // Both sub-directory pointers at 8 lead back to IFD0 itself, and no thumbnail directory
    // follows.
    const std::string good = Ifd0(8, 8, 0);
    struct Case {
        const char* what;
        std::string payload;
    } cases[] = {
        {"only the signature", std::string("Exif\0\0", 6)},
        {"unknown byte order", Exif("XX*\0\x08\0\0\0")},
        {"first directory past the end", Exif(std::string("II*\0\xff\xff\0\0", 8))},
        {"sub-directories pointing at the first", Exif(good)},
        {"sub-directories past the end", Exif(Ifd0(0xFFFFFF, 0xFFFFFFF0, 0))},
        {"thumbnail directory past the end", Exif(Ifd0(8, 8, 0xFFFFFF))},
        {"thumbnail directory is the first", Exif(Ifd0(8, 8, 8))},
        {"cut inside the directory", Exif(good.substr(0, 20))},
    };
    // Each damaged payload must still be accepted and leave no non-empty thumbnail. Rebuilding
    // must then give at least 14 bytes (6 signature plus 8 header), starting with a little-endian
    // header whatever the input said.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto* data = reinterpret_cast<const uint8_t*>(c.payload.data());
        TIOParamsVals params;
        EXPECT_TRUE(ReadExifBlock(data, static_cast<int>(c.payload.size()), params));
        EXPECT_TRUE(params.exif.hasExif);
        EXPECT_TRUE(!params.exif.exifThumbnail || params.exif.exifThumbnail->IsEmpty());
        const std::vector<uint8_t> built = BuildExifBlock(params, true);
        ASSERT_GE(built.size(), 14u);
        EXPECT_EQ(std::string(built.begin(), built.begin() + 10), std::string("Exif\0\0II*\0", 10));
        std::vector<uint8_t> kept(c.payload.begin(), c.payload.end());
        // The result isn't checked; the call only has to return.
        KeepExifBlock(kept, params);  // either answer; no crash
    }
    TIOParamsVals params;
    // Three bytes are too short for the signature, and "JFIF" is the wrong one. Both are rejected
    // and leave hasExif false.
    EXPECT_FALSE(ReadExifBlock(reinterpret_cast<const uint8_t*>("Exi"), 3, params));
    EXPECT_FALSE(ReadExifBlock(reinterpret_cast<const uint8_t*>("JFIF\0\0"), 6, params));
    EXPECT_FALSE(params.exif.hasExif);
}

TEST(ExifBlockGps, CoordinatesAreSplitAgainByTheirSign) {
    TIOParamsVals p;
    p.exif.gpsLongitudeRef.push_back('W');
    p.exif.gpsLongitude = {10, 30.5, 0};
    p.exif.gpsLatitudeRef.push_back('N');
    p.exif.gpsLatitude = {-1, 30, 0};  // a negative stored value flips the reference
    // Longitude 10°30.5'W splits into 10°, 30' and 30", since 0.5 minute is 30 seconds. Latitude
    // -1° + 30' is -0.5°, so the reference flips to S and the value becomes 0°30'.
    NormaliseGpsCoordinates(p);
    EXPECT_EQ(p.exif.gpsLongitudeRef, "W");
    EXPECT_DOUBLE_EQ(p.exif.gpsLongitude[0], 10);
    EXPECT_DOUBLE_EQ(p.exif.gpsLongitude[1], 30);
    EXPECT_NEAR(p.exif.gpsLongitude[2], 30, 1e-9);
    EXPECT_EQ(p.exif.gpsLatitudeRef, "S");
    EXPECT_DOUBLE_EQ(p.exif.gpsLatitude[0], 0);
    EXPECT_DOUBLE_EQ(p.exif.gpsLatitude[1], 30);
    // Missing pairs become 0 with the positive letter.
    EXPECT_EQ(p.exif.gpsDestLatitudeRef, "N");
    EXPECT_EQ(p.exif.gpsDestLongitudeRef, "E");
    // The destination pairs were never set and come out as zero.
    EXPECT_EQ(p.exif.gpsDestLongitude, (TIOReals<3>{0, 0, 0}));
}
