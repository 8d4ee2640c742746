#pragma once
// The widths the user gives are for the edges they see. A file may store its
// picture turned or mirrored and say so in an orientation tag (EXIF or TIFF,
// 1 to 8); the picture is written back as stored, tag and all, so each width
// goes to the stored edge that is shown on the user's side.
#include "app/TBorderComposer.h"

class TIOParamsVals;

// The settings with the four widths moved to the stored edges. An
// orientation outside 1..8 is taken as 1 (as stored); colour and mode stay,
// and uniform settings (the left width for every edge) are not moved.
TBorderSettings BorderOnStoredEdges(const TBorderSettings& shown, int orientation);

// The orientation the loaded file states: a TIFF's own tag, else the EXIF
// one (0, as stored, for a file without).
int StoredOrientation(const TIOParamsVals& params);
