#include <csignal>

#include "app/umain.h"
#include "codecs/IEInitialize.h"
#include "platform/toolkit/TApplication.h"

int main(int argc, char** argv) {
    // Beyond a file-size limit a write should fail and the save with it, not
    // end the whole run.
    std::signal(SIGXFSZ, SIG_IGN);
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
