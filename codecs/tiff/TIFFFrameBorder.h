#pragma once
// The border of a page kept in its own samples (a sample frame): the colour
// expressed in the page's sample space, and the page enlarged by it.
#include <cstdint>
#include <vector>

#include "imaging/IETypes.h"

struct TIOParamsVals;
struct TIESampleLayout;
class TIESampleFrame;

// The raw value of every sample of a border of `color` on a page of this
// record (photometric, extra samples, SMin/SMaxSampleValue) and layout; the
// same values as numbers in `values` when given. Empty when the colour has
// no expression in the page's samples (a colour on a gray page: the page
// must first become RGB).
std::vector<uint64_t> TIFFFrameBorderSamples(const TIOParamsVals& params, const TIESampleLayout& layout, TColor color,
                                             std::vector<double>* values = nullptr);

// Whether a border can be expressed in the samples of a page of this record
// (its photometric, samples, extra samples, bits and sample format).
bool TIFFFrameColourable(const TIOParamsVals& params);

// Whether the page must become RGB of the same samples to take the colour.
bool TIFFFrameNeedsRGB(const TIOParamsVals& params, TColor color);
