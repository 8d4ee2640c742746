#pragma once
// The JPEG codec as the rest of the program sees it: its row (registered at
// start-up), and the few calls a run's lossless border and its quality
// options make. Nothing above the codecs includes another JPEG header.
#include "codecs/jpeg/JpegBlockMosaic.h"
#include "codecs/jpeg/JpegLosslessBorder.h"

class TStream;
class TIOParamsVals;
struct TIOJpegSourceTables;

// Registers the JPEG row with the front (start-up).
void RegisterJpegCodecRow();

// The quantisation tables and sampling of the datastream at (or shortly
// after) the stream's position, for a save that keeps them; false, tables
// emptied, for anything that is not a JPEG header.
bool ReadJpegSourceTables(TStream& stream, TIOJpegSourceTables& tables);

// Brings the record's marker list up to date with its metadata before a
// datastream is written from it.
void RefreshJpegMarkers(TIOParamsVals& params);
