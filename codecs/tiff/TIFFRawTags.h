#pragma once
// The entries of a directory that neither the reader nor the writer
// interprets, carried through the record so that a rewrite loses no
// scanner, GeoTIFF or private tag and none of the newer EXIF fields.
// Entries that describe the image data's layout or point into the file are
// not carried: after a rewrite they would describe data that is not there.
#include <cstdint>

#include "imageio/TIOExifFields.h"
#include "imageio/TIORawTags.h"

class TIETIFFIFDReader;
class TIETIFFIFDWriter;
class TIOParamsVals;
class TStream;

// Whether an entry of the directory is carried raw: its tag is neither
// interpreted nor a layout or pointer tag, and its type is one of the
// fixed-size types of classic TIFF (not IFD, not 64-bit).
bool IsRawTagCarried(TIOExifDirectory directory, uint16_t tag, uint16_t type);

// The carried entries of the directory, values turned little-endian; the
// first of duplicate tags only, as the reader sees them.
TIORawTagList ReadRawTags(TIETIFFIFDReader& reader, TIOExifDirectory directory);

// Adds the entries whose tag the writer does not hold yet: what the writer
// wrote from the record wins over a stale copy.
void AddRawTags(TIETIFFIFDWriter& writer, TStream& stream, const TIORawTagList& entries);

// GeoTIFF georeferencing for an image that got `left` and `top` columns and
// rows in front of it: the raster positions of ModelTiepointTag move by
// them, or the translation of ModelTransformationTag is moved back by what
// they span, so that every old pixel keeps its place on the map.
void ShiftGeoTIFFRaster(TIOParamsVals& params, int32_t left, int32_t top);
