#pragma once
// Whether a page's directory can be laid out at all: every layout tag holds
// as many values as its tag allows, and no entry's data lies outside the
// file. A page that fails is unusable; nothing of it is read.
class TIETIFFIFDReader;
struct TTIFFImageValues;

// values: what FetchTIFFImageValues read from the same directory (for the
// counts that follow the samples, planes and strips or tiles).
bool TIFFEntryCountsValid(TIETIFFIFDReader& ifd, const TTIFFImageValues& values);
