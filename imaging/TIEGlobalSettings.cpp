#include "imaging/TIEGlobalSettings.h"

TIEGlobalSettings::TIEGlobalSettings() = default;
TIEGlobalSettings::~TIEGlobalSettings() = default;

TIEGlobalSettings& IEGlobalSettings() {
    // Never destroyed: objects freed during static destruction may still
    // consult it.
    static TIEGlobalSettings* settings = new TIEGlobalSettings();
    return *settings;
}
