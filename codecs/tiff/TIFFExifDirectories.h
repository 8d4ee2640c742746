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
// it points at; sets hasExif when it has an EXIF sub-directory.
void ReadExifDirectories(TIETIFFIFDReader& ifd0, TIOParamsVals& params);
// Writes the EXIF sub-directory (with the maker note and the
// interoperability sub-directory) and, when the record has a GPS version,
// the GPS sub-directory into the stream, and adds to the first directory
// its fields, the resolution, the orientation and the pointers.
void WriteExifDirectories(TIETIFFIFDWriter& ifd0, TStream& stream, TIOParamsVals& params, bool* aborting);
