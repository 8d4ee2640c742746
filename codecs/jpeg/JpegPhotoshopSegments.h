#pragma once
// Photoshop image resources in APP13 markers. A block too long for one
// segment goes on in the next APP13 marker, which repeats the
// "Photoshop 3.0" signature: the resources are the bodies joined in order,
// and a resource may straddle two segments.
#include <cstdint>
#include <vector>

#include "imageio/TIEMarkerList.h"

class TIEIPTCInfoList;

struct TPhotoshopSegments {
    int first = -1;  // index of the first marker; -1 when the list has none
    int count = 0;   // consecutive APP13 markers that make up the block
    // The signature, a zero byte and the joined bodies.
    std::vector<uint8_t> block;
};

// True when an APP13 payload opens with "Photoshop 3.0" and a zero byte.
bool IsPhotoshopSegment(const uint8_t* payload, int length);

// The first Photoshop block of the list with the segments that continue it.
TPhotoshopSegments FindPhotoshopSegments(const TIEMarkerList& markers);

// Writes a block of unchanged length back over its own segments, each
// segment keeping its size.
void StorePhotoshopSegmentsInPlace(TIEMarkerList& markers, const TPhotoshopSegments& segments);

// Replaces the segments with a new block (signature included), split over
// as many APP13 markers as it needs; an empty block removes them. With no
// segments (first -1) the new ones are appended.
void ReplacePhotoshopSegments(TIEMarkerList& markers, const TPhotoshopSegments& segments,
                              const std::vector<uint8_t>& block);

// Loads the IPTC records from the APP13 markers in list order, the
// Photoshop block read joined. False when none holds a record.
bool ReadIptcFromMarkers(const TIEMarkerList& markers, TIEIPTCInfoList& list);
