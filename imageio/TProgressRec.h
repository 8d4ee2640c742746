#pragma once
// What every reader and writer receives beside its stream, bitmap and record.
#include <cstdint>

class TObject;  // the sender (the TImageIO); opaque to codecs

// Progress handler: code and data (the data is the handler's own object).
using TIEProgressEvent = void (*)(void* data, TObject* sender, int percent);

struct TProgressRec {
    TIEProgressEvent fOnProgress = nullptr;
    void* fOnProgressData = nullptr;
    TObject* Sender = nullptr;
    int32_t val = 0;        // work units done, kept by the codec
    int32_t tot = 0;        // codec working storage
    double per1 = 0;        // percentage one unit is worth, set by the codec
    int32_t lastPercent = -1;  // codec working storage: last percentage reported
    bool* Aborting = nullptr;  // the front's abort flag

    bool Aborted() const { return Aborting && *Aborting; }
    void Abort() {
        if (Aborting) *Aborting = true;
    }
    // Reports val * per1 when the integer percentage changed.
    void Report() {
        if (!fOnProgress) return;
        int p = static_cast<int>(val * per1);
        if (p != lastPercent) {
            lastPercent = p;
            fOnProgress(fOnProgressData, Sender, p);
        }
    }
};
