#pragma once
// The EXIF, GPS and interoperability fields of the record as TIFF entries,
// read and written by one walk over the record's field list, so that the
// EXIF block and a TIFF file's own directories carry the same set.
#include <cstdint>

#include "imageio/TIOExifFields.h"

class TIETIFFIFDReader;
class TIETIFFIFDWriter;
class TIOParamsVals;
class TStream;

// Fields of one directory from its entries; a missing tag stores the
// field's absent value. Fields with rules of their own (resolution,
// orientation, user comment, GPS version and altitude reference, maker
// note) are left to the caller.
void ReadExifDirectoryFields(TIETIFFIFDReader& reader, TIOExifDirectory directory, TIOParamsVals& params);
// Entries of one directory for the fields that are not absent (filtered
// fields only when listed in exifPresentTags), with the same exceptions;
// none for a tag the writer already holds.
void AddExifDirectoryFields(TIETIFFIFDWriter& writer, TStream& stream, TIOExifDirectory directory,
                            const TIOParamsVals& params);

// The user comment from its bytes, and back (empty when nothing is written).
void ReadExifUserComment(const std::vector<uint8_t>& bytes, TIOParamsVals& params);
std::vector<uint8_t> BuildExifUserComment(const TIOParamsVals& params);

// Coordinates as a signed whole, split again into degrees, minutes and
// seconds, with the reference letter that goes with the sign.
void NormaliseGpsCoordinates(TIOParamsVals& params);

// Whether two records hold the same values in every field of the list.
bool SameExifFields(const TIOParamsVals& a, const TIOParamsVals& b);
