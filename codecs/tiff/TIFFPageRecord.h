#pragma once
// What a TIFF page tells the parameter record beside its pixels: the
// embedded metadata blocks, the page's own fields and the EXIF group.
#include "codecs/tiff/TIFFImageValues.h"

class TIETIFFIFDReader;
class TIOParamsVals;

// IPTC, XMP, Photoshop resources, ImageSourceData, both annotation tags and
// the ICC profile, each into its holder of the record.
void ReadTIFFMetadataBlocks(TIETIFFIFDReader& ifd, TIOParamsVals& params);

// The page's fields (size, layout, texts, page number, predictor...), the
// EXIF group from the page's directory and its sub-directories, the entries
// nobody interprets, the resolution (centimetres become inches), the
// positions and the palette.
void StoreTIFFPageFields(TIETIFFIFDReader& ifd, const TTIFFImageValues& values, int imageCount,
                         TIOParamsVals& params);
