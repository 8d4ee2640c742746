#pragma once
// What the last load noted for its caller: per load, so never copied from
// one record to another.
#include <cstdint>
#include <string>

struct TIOLoadNotes {
    int32_t jpegWarningCount = 0;
    int32_t jpegLastMessage = 0;
    // Set by the last decode when the data was not whole (rows patched over).
    bool loadDamaged = false;
    // Why the last load refused the image before allocating it; empty otherwise.
    std::string loadTooLarge;
    // Asked before a load: stop decoding at the first sign of damage.
    bool loadStopOnDamage = false;
    // Working fields of the media formats' frame selection.
    int32_t mediaFileFrameWidth = 0;
    int32_t mediaFileFrameHeight = 0;
};
