#pragma once
// Entries of a TIFF page whose values a border moves: where the page lies
// on the sheet, and the range its samples span.
#include <cstdint>
#include <vector>

#include "imaging/IETypes.h"

struct TIOParamsVals;

// XPosition and YPosition of a page that got `left` columns and `top` rows
// in front of it: moved back by what they span in the page's unit, so that
// the old pixels keep their place on the sheet; never below 0.
void ShiftTIFFPagePosition(TIOParamsVals& params, int32_t left, int32_t top);

// MinSampleValue, MaxSampleValue, SMinSampleValue and SMaxSampleValue as the
// page held them, widened to take in the samples of a border of `color`.
void WidenTIFFSampleRange(TIOParamsVals& params, TColor color);

// SMinSampleValue and SMaxSampleValue of the page (their first values);
// false when it has not both.
bool TIFFSignedSampleRange(const TIOParamsVals& params, double& lo, double& hi);

// The same entries widened to take in `values`, one a sample (an entry of
// one value takes in all of them), each clamped to what its type holds.
void WidenTIFFSampleRangeTo(TIOParamsVals& params, const std::vector<double>& values);
