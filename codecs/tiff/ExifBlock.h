#pragma once
// The EXIF block of a JPEG APP1 marker: "Exif", two zero bytes and a TIFF
// structure whose first directory holds the image fields, with the EXIF,
// GPS and interoperability sub-directories and a thumbnail as the second.
// Bound to the JPEG codec's EXIF hook at start-up.
#include <cstdint>
#include <vector>

class TIOParamsVals;

// Parses an APP1 EXIF payload into the record's EXIF group and thumbnail;
// false when the payload is not an EXIF block. A damaged structure leaves
// the fields as far as they were read.
bool ReadExifBlock(const uint8_t* payload, int length, TIOParamsVals& params);
// A new block from the record's fields; withHeader puts "Exif" and two zero
// bytes in front of the TIFF structure.
std::vector<uint8_t> BuildExifBlock(TIOParamsVals& params, bool withHeader);
// Keeps a loaded block for a record that differs from it at most in
// resolution and orientation, writing those into the block's own entries.
// False when the block cannot carry the record and must be rebuilt.
bool KeepExifBlock(std::vector<uint8_t>& payload, const TIOParamsVals& params);
