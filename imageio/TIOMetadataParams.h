#pragma once
// The metadata holders of the parameter record: blocks carried from load to
// save that the program does not interpret.
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/TIEAnnotationBlock.h"
#include "imageio/TIECopyPtr.h"
#include "imageio/TIEIPTCInfoList.h"
#include "imageio/TIORawTags.h"

struct TIOMetadataParams {
    TIEIPTCInfoList iptcRecords;
    TIEAnnotationBlock annotationBlock;
    // Imaging (Wang) annotations, tag 32932; null when the image has none.
    TIECopyPtr<std::vector<uint8_t>> imagingAnnotations;
    std::string xmpPacket;  // write through the record's SetXmpPacket
    // Entries nobody interprets, per directory. ClearExif empties the EXIF,
    // GPS and interoperability lists (they belong to the EXIF group);
    // ClearMetadata and the reset empty all four.
    TIORawTags rawTags;
};
