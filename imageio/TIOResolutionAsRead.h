#pragma once
// How the loaded file stated its resolution, block by block and exactly as
// stored, so that a save puts each block back as it was while nothing has
// changed the resolution since the load. dpiX and dpiY stay the program's
// view of the resolution (whole dots per inch, 300 when the file has none);
// these values are only for writing the file's own blocks back.
//
// Who fills which block (each reader runs inside a TIOParamsVals::TLoadScope):
//   jfif       the JPEG reader, from the JFIF APP0 header it takes out of the
//              marker list (the writer makes that header anew);
//   photoshop  the JPEG reader, from the resolution resource (1005) of the
//              first Photoshop block of the APP13 markers;
//   exif       the EXIF block reader (ReadExifBlock), from IFD0 of the block it
//              accepts (XResolution 282, YResolution 283, ResolutionUnit 296):
//              state present or absent, the unit and both RATIONALs as stored.
//              It fills the record inside a load scope; CopyExifGroup carries
//              this part from its temporary record.
// Who uses them:
//   the JPEG writer writes the JFIF header as read, or none when the file had
//   none; the marker refresh leaves the Photoshop resource alone; the EXIF
//   block builder, for a block it rebuilds, writes the RATIONALs and unit as
//   read (and none when they were absent). All of them do so only while
//   TIOParamsVals::ResolutionChanged() is false. Once it is true, every block
//   the file has gets dpiX and dpiY in dots per inch (EXIF unit 2); only a
//   file with no block that could carry it gets a JFIF header it did not have.
//
// A block left unknown was looked for by no reader (the record did not come
// from a JPEG file, or the block's reader is missing): the writers then write
// what dpiX and dpiY say, as for an image that never had a file.
#include <cstdint>

enum class TIOBlockState : uint8_t {
    unknown,  // no reader looked for the block
    absent,   // the file had no such block, or the block held no resolution
    present,  // the fields are the block's own values
};

// The JFIF APP0 header.
struct TIOJfifDensity {
    TIOBlockState state = TIOBlockState::unknown;
    uint8_t unit = 0;  // 0 aspect ratio only, 1 dots per inch, 2 dots per centimetre
    uint16_t x = 0;    // Xdensity as stored
    uint16_t y = 0;    // Ydensity as stored
    bool operator==(const TIOJfifDensity&) const = default;
};

// A TIFF RATIONAL as stored: no conversion, no reduction.
struct TIORational {
    uint32_t num = 0;
    uint32_t den = 0;
    bool operator==(const TIORational&) const = default;
};

// IFD0 of the EXIF block.
struct TIOExifResolution {
    // present: the directory had XResolution or YResolution (a missing one
    // of the two stays {0, 0}); absent: it had neither; unknown: no EXIF
    // block was read.
    TIOBlockState state = TIOBlockState::unknown;
    uint16_t unit = 2;  // ResolutionUnit as stored (1 none, 2 inch, 3 cm); 2 when the tag is missing
    TIORational x;
    TIORational y;
    bool operator==(const TIOExifResolution&) const = default;
};

// Photoshop's ResolutionInfo resource (1005), its first 16 bytes.
struct TIOPhotoshopResolution {
    TIOBlockState state = TIOBlockState::unknown;
    uint32_t hRes = 0;        // 16.16 fixed point, as stored
    uint16_t hResUnit = 0;    // 1 pixels per inch, 2 pixels per centimetre
    uint16_t widthUnit = 0;
    uint32_t vRes = 0;
    uint16_t vResUnit = 0;
    uint16_t heightUnit = 0;
    bool operator==(const TIOPhotoshopResolution&) const = default;
};

struct TIOResolutionAsRead {
    TIOJfifDensity jfif;
    TIOExifResolution exif;
    TIOPhotoshopResolution photoshop;
    bool operator==(const TIOResolutionAsRead&) const = default;
};
