#pragma once
// JPEG encoding over libjpeg: the encoder glue the save front and the TIFF
// writer call, and the marker refresh the save front runs before it.
#include "codecs/jpeg/EIEJpegException.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Writes one JPEG datastream at the stream's position, with the record's
// settings and markers (ICC chunks rebuilt from inputProfile, list sorted).
// An ieCMYK bitmap bound for a CMYK or YCCK file gives its samples as they
// are; any other input is encoded from a 24-bit copy. The bitmap is not
// changed. A short write or an abort request sets the abort flag; library
// errors set it and raise EIEJpegException.
void WriteJpeg(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Brings the record's marker list up to date with its metadata before a
// JPEG save: resolution resource, IPTC, EXIF, XMP, annotations.
void RefreshJpegMarkers(TIOParamsVals& params);
