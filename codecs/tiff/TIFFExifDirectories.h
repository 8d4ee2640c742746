#pragma once
// The EXIF, GPS and interoperability sub-directories of a TIFF structure and
// the image fields of its first directory, read into the record and written
// from it: what an EXIF block holds, and what a TIFF file carries beside its
// image.
#include <cstdint>

class TIETIFFIFDReader;
class TIETIFFIFDWriter;
class TIOParamsVals;
class TStream;

// The fields of the first directory (resolution as read included, converted
// to dots per inch once when stored in centimetres), and the sub-directories
// it points at with the entries of theirs nobody interprets; sets hasExif
// when it has an EXIF sub-directory.
void ReadExifDirectories(TIETIFFIFDReader& ifd0, TIOParamsVals& params);
// Writes the EXIF sub-directory (with the maker note and the
// interoperability sub-directory) and, when the record has a GPS version,
// the GPS sub-directory into the stream, each with its raw entries, and
// adds to the first directory its fields, the resolution, the orientation
// and the pointers.
void WriteExifDirectories(TIETIFFIFDWriter& ifd0, TStream& stream, TIOParamsVals& params, bool* aborting);

// The resolution into the first directory: as the loaded file stored it
// (unit and exact fractions; none when it had none) while nothing changed
// it, else dpiX and dpiY in inches.
void AddResolution(TIETIFFIFDWriter& ifd0, TStream& stream, const TIOParamsVals& params);

// The entries of the first directory nobody interprets (GeoTIFF keys, a
// scanner's private tags) into the record's list for it.
void ReadImageDirectoryRawTags(TIETIFFIFDReader& ifd0, TIOParamsVals& params);
// Adds to a file's image directory every field of the EXIF group's first
// directory that the record holds (Make, Model, Software, DateTime, Artist,
// Copyright and the rest; the resolution and orientation are the caller's)
// and the raw entries of that directory. A tag the writer already holds is
// not added again, so a caller's own entries win and this may follow
// WriteExifDirectories.
void WriteImageDirectoryFields(TIETIFFIFDWriter& ifd0, TStream& stream, const TIOParamsVals& params);
