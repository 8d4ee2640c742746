// Binds the built-in codecs linked into this program to the front's entry
// point table. TIFF images have no codec bound yet: their loads and saves fail
// cleanly until one is.
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imageio/TIECodecEntryPoints.h"

void IERegisterBuiltinCodecs() {
    TIECodecEntryPoints& t = IECodecEntryPoints();
    t.readJpeg = &ReadJpeg;
    t.writeJpeg = &WriteJpeg;
    t.refreshJpegMarkers = &RefreshJpegMarkers;
}
