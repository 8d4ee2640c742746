#pragma once
// What the last load noted for its caller: per load, so never copied from
// one record to another.
#include <cstdint>

struct TIOLoadNotes {
    int32_t jpegWarningCount = 0;
    int32_t jpegLastMessage = 0;
    // Working fields of the media formats' frame selection.
    int32_t mediaFileFrameWidth = 0;
    int32_t mediaFileFrameHeight = 0;
};
