// Binds the built-in codecs to the front's entry point table.
#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "codecs/tiff/ExifBlock.h"
#include "codecs/tiff/TIFFDetect.h"
#include "codecs/tiff/TIFFLZW.h"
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
    t.isTIFFStream = &IsTIFFStream;
    t.isTIFFRawStream = &IsTIFFRawStream;
    t.isHDPhotoStream = &IsHDPhotoStream;
    t.tiffLzwDecompress = &TIFFLZWDecompress;
    t.tiffLzwCompress = &TIFFLZWCompress;
    // The JPEG codec reads and writes EXIF blocks through the TIFF structure code.
    TJpegExifCodec& exif = JpegExifCodec();
    exif.read = &ReadExifBlock;
    exif.build = &BuildExifBlock;
    exif.keep = &KeepExifBlock;
}
