#include "app/umain.h"
#include "codecs/IEInitialize.h"
#include "platform/toolkit/TApplication.h"

int main(int argc, char** argv) {
    IEInitialize();
    Application().Initialize(argc, argv);
    Application().SetTitle(TMainFormTexts::title);
    {
        TMainForm MainForm;
        Application().Run(MainForm);
    }
    Application().Finalize();
    return 0;
}
