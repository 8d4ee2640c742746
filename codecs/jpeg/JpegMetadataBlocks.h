#pragma once
// The metadata blocks JPEG markers carry, as far as they need no TIFF
// structure: the Photoshop resolution resource, XMP packets and
// the tests that recognise EXIF blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/TIOResolutionAsRead.h"

class TIOParamsVals;
class TIEMarkerList;

// The XMP namespace identifier that opens an XMP APP1 payload (28 characters).
inline constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";

// True when the payload begins with the zero-terminated string "Exif".
bool IsExifBlock(const uint8_t* payload, int length);

// True when the payload is at least 30 bytes and opens with the first 24
// characters of the XMP identifier.
bool IsXmpBlock(const uint8_t* payload, int length);
// Stores the packet (the bytes after the first zero byte) in the record;
// false when the payload is not an XMP block.
bool ReadXmpBlock(const uint8_t* payload, int length, TIOParamsVals& params);
// The identifier, a zero byte and the record's packet.
std::vector<uint8_t> BuildXmpBlock(const TIOParamsVals& params);

// Writes dpiX and dpiY into the first Photoshop resolution resource (1005)
// of a Photoshop resource block. False when there is none or it is too short.
bool UpdateResolutionResourceBytes(uint8_t* payload, int length, int dpiX, int dpiY);
// The same on the record's first APP13 marker.
void UpdateResolutionResource(TIOParamsVals& params);
// That resource as stored (state absent when there is none or it is too short).
TIOPhotoshopResolution ReadResolutionResourceBytes(const uint8_t* payload, int length);
// The same from the Photoshop block (or first APP13 marker) of a list.
TIOPhotoshopResolution ReadResolutionResource(const TIEMarkerList& markers);

// The EXIF block reader, builder and keeper, which run the TIFF structure
// code over the block (codecs/tiff/ExifBlock.h); bound at start-up, as this
// codec cannot see that code. While unbound, EXIF blocks stay in the marker
// list as they were read.
struct TJpegExifCodec {
    bool (*read)(const uint8_t* payload, int length, TIOParamsVals& params) = nullptr;
    std::vector<uint8_t> (*build)(TIOParamsVals& params, bool withHeader) = nullptr;
    // Brings the loaded block up to date in place (resolution, orientation);
    // false when the record differs from it in more than that, and the
    // block must be rebuilt.
    bool (*keep)(std::vector<uint8_t>& payload, const TIOParamsVals& params) = nullptr;
};
TJpegExifCodec& JpegExifCodec();

namespace quillet::detail {
// Whether a payload opens with a given zero-terminated signature (the zero
// byte included).
bool StartsWithSignature(const uint8_t* payload, int length, const char* signature);
}  // namespace quillet::detail
