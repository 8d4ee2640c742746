#pragma once
// The entries of a written TIFF page that do not describe its pixel layout:
// the directory-0 description and resolution (or the EXIF directories), the
// page's texts and position, and the embedded blocks (IPTC, XMP,
// annotations, ICC profile, Photoshop data, ColorMap).
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFWriterContext.h"

class TStream;

// The description and resolution a page carries in directory 0: the EXIF
// group's fields and sub-directories when the record has EXIF data, else
// the page's own.
void AddDescriptionTags(TIETIFFIFDWriter& ifd, TStream& s, TIOParamsVals& params, bool* aborting);

// Directory-0 fields written when the record has no EXIF data: the image
// description and the resolution (as the file stated it while nobody
// changed it).
void AddDirectory0Tags(TIETIFFIFDWriter& ifd, TStream& s, const TIOParamsVals& params);

// Whether the page read held the tag (one of the record's stated tags).
bool TIFFTagStated(const TIOParamsVals& params, TTIFFTag tag);

// FillOrder, PlanarConfiguration and SampleFormat as the data is written,
// for fax data always, otherwise when the page read held them; CleanFaxData
// for fax data.
void AddDataFormTags(TIETIFFIFDWriter& ifd, TStream& s, const TTIFFWriterContext& ctx);

// PageName, XPosition, YPosition, NewSubfileType, PageNumber.
void AddPageTags(TIETIFFIFDWriter& ifd, TStream& s, const TIOParamsVals& params);

// IPTC, XMP, annotations, the ICC profile not yet applied, Photoshop data
// and ImageSourceData.
void AddEmbeddedBlocks(TIETIFFIFDWriter& ifd, TStream& s, const TIOParamsVals& params);

// ColorMap of a palette page: 2^bits entries, the palette's colours first.
void AddColorMap(TIETIFFIFDWriter& ifd, TStream& s, const TTIFFWriterContext& ctx);
