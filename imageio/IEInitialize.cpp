/*
 * A static flag, set before any step runs, makes every later call return at once. The steps then
 * fill the LZW routine slots in the shared settings and build the registries and fax trees in a
 * fixed order.
 */
#include "imageio/IEInitialize.h"

#include "codecs/tiff/FaxTables.h"
#include "codecs/tiff/TIFFLZW.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEGlobalSettings.h"

void IEInitialize() {
    static bool done = false;
    if (done) return;
    done = true;
    TIEGlobalSettings& s = IEGlobalSettings();
    s.tiffLzwDecompress = &TIFFLZWDecompress;
    s.tiffLzwCompress = &TIFFLZWCompress;
    IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    BuildFaxTrees();
}
