#include "app/umain.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "platform/toolkit/TApplication.h"

int main(int argc, char** argv) {
    // The format registry and the codecs, before any load.
    IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    Application().Initialize(argc, argv);
    Application().SetTitle(TMainFormTexts::title);
    TMainForm MainForm;
    Application().Run(MainForm);
    return 0;
}
