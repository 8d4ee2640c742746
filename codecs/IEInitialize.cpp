/*
 * Runs the registrations and the fax table build once per process; later calls return immediately.
 */
#include "codecs/IEInitialize.h"

#include "codecs/tiff/FaxTables.h"
#include "imageio/TIEFileFormatInfo.h"

void IEInitialize() {
    static bool done = false;
    if (done) return;
    done = true;
    IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    BuildFaxTrees();
}
