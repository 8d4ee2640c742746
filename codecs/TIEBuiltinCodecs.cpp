// Binds the built-in codecs: each one's row for the front, and the table
// through which they reach one another.
#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegCodec.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "codecs/tiff/ExifBlock.h"
#include "codecs/tiff/TiffCodec.h"
#include "codecs/tiff/TIFFReader.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIECodecEntryPoints.h"

void IERegisterBuiltinCodecs() {
    TIECodecEntryPoints& t = IECodecEntryPoints();
    t.readJpeg = &ReadJpeg;
    t.writeJpeg = &WriteJpeg;
    t.refreshJpegMarkers = &RefreshJpegMarkers;
    t.readTIFF = &ReadTIFF;
    t.writeTIFF = &WriteTIFF;
    // The JPEG codec reads and writes EXIF blocks through the TIFF structure code.
    TJpegExifCodec& exif = JpegExifCodec();
    exif.read = &ReadExifBlock;
    exif.build = &BuildExifBlock;
    exif.keep = &KeepExifBlock;
    RegisterJpegCodecRow();
    RegisterTiffCodecRow();
}
