#pragma once
// What a JPEG file holds after its end-of-image marker: captions that photo
// agencies append (AFCP, FotoStation, Photo Mechanic), a motion photo's
// video, and the further pictures of a multi-picture file (MPF), which a
// rewritten file cannot carry: a gain map or depth map made for the old
// picture would not fit the new one, and the index that locates them is
// not written back.
#include <cstdint>
#include <vector>

#include "platform/fs/TStream.h"

struct TByteRange {
    int64_t start = 0;
    int64_t length = 0;
};

// The pictures a multi-picture index (an APP2 payload "MPF", a zero byte
// and a TIFF structure) points to, as offsets from the index's TIFF header;
// the primary picture (offset 0) is not among them. Empty for anything
// that is not a readable index.
std::vector<TByteRange> MultiPictureRanges(const uint8_t* payload, size_t length);

// Reads the stream from trailerStart (just past the end-of-image marker of
// the datastream that begins at jpegStart) to its end, less the pictures
// the datastream's multi-picture index points to. Stream errors are raised.
std::vector<uint8_t> ReadJpegTrailer(TStream& source, int64_t jpegStart, int64_t trailerStart);
