#include "app/umain.h"
#include "platform/toolkit/TApplication.h"

int main(int argc, char** argv) {
    Application().Initialize(argc, argv);
    Application().SetTitle(TMainFormTexts::title);
    TMainForm MainForm;
    Application().Run(MainForm);
    return 0;
}
