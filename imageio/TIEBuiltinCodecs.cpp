// Binds the built-in JPEG and TIFF codecs linked into this program to the
// front's entry point table.
#include "imageio/TIECodecEntryPoints.h"

#if __has_include("codecs/jpeg/JpegReader.h")
#include "codecs/jpeg/JpegReader.h"
#define QUILLET_HAVE_JPEG_READER 1
#endif
#if __has_include("codecs/jpeg/JpegWriter.h")
#include "codecs/jpeg/JpegWriter.h"
#define QUILLET_HAVE_JPEG_WRITER 1
#endif
#if __has_include("codecs/tiff/TIFFReader.h")
#include "codecs/tiff/TIFFReader.h"
#define QUILLET_HAVE_TIFF_READER 1
#endif
#if __has_include("codecs/tiff/TIFFWriter.h")
#include "codecs/tiff/TIFFWriter.h"
#define QUILLET_HAVE_TIFF_WRITER 1
#endif

void IERegisterBuiltinCodecs() {
    TIECodecEntryPoints& t = IECodecEntryPoints();
#ifdef QUILLET_HAVE_JPEG_READER
    t.readJpeg = &ReadJpeg;
#endif
#ifdef QUILLET_HAVE_JPEG_WRITER
    t.writeJpeg = &WriteJpeg;
    t.refreshJpegMarkers = &RefreshJpegMarkers;
#endif
#ifdef QUILLET_HAVE_TIFF_READER
    t.readTIFF = &ReadTIFF;
#endif
#ifdef QUILLET_HAVE_TIFF_WRITER
    t.writeTIFF = &WriteTIFF;
#endif
    (void)t;
}
