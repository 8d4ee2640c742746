#include "codecs/jpeg/JpegMetadataBlocks.h"

#include <cstring>

#include "codecs/jpeg/JpegPhotoshopSegments.h"
#include "imageio/TIEIPTCInfoList.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"

namespace quillet::detail {

bool StartsWithSignature(const uint8_t* payload, int length, const char* signature) {
    const size_t n = std::strlen(signature) + 1;
    return payload && length >= 0 && static_cast<size_t>(length) >= n && std::memcmp(payload, signature, n) == 0;
}

}  // namespace quillet::detail

TJpegExifCodec& JpegExifCodec() {
    static TJpegExifCodec codec;
    return codec;
}

bool IsExifBlock(const uint8_t* payload, int length) {
    return quillet::detail::StartsWithSignature(payload, length, "Exif");
}

bool IsXmpBlock(const uint8_t* payload, int length) {
    return payload && length >= 30 && std::memcmp(payload, kXmpIdentifier, 24) == 0;
}

bool ReadXmpBlock(const uint8_t* payload, int length, TIOParamsVals& params) {
    if (!IsXmpBlock(payload, length)) return false;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(payload, 0, static_cast<size_t>(length)));
    const uint8_t* start = zero ? zero + 1 : payload + length;
    params.SetXmpPacket(std::string(reinterpret_cast<const char*>(start), payload + length - start));
    return true;
}

std::vector<uint8_t> BuildXmpBlock(const TIOParamsVals& params) {
    constexpr size_t n = sizeof kXmpIdentifier;  // with its zero byte
    std::vector<uint8_t> out(n + params.meta.xmpPacket.size());
    std::memcpy(out.data(), kXmpIdentifier, n);
    if (!params.meta.xmpPacket.empty()) std::memcpy(out.data() + n, params.meta.xmpPacket.data(), params.meta.xmpPacket.size());
    return out;
}

namespace {

constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // 13 characters, then a zero byte

// Offset of the first resolution resource's data (at least 16 bytes) in a
// Photoshop resource block, or -1. The resources are walked (signature, id,
// padded name, size, padded data) rather than searched for: the same bytes
// can occur in a caption or a thumbnail.
long FindResolutionResource(const uint8_t* payload, int length) {
    if (!payload || length <= 0) return -1;
    const long len = length;
    long b = (len >= 14 && std::memcmp(payload, kPhotoshopSignature, 14) == 0) ? 14 : 0;
    while (b + 8 <= len) {
        const bool resolution = std::memcmp(payload + b, "8BIM", 4) == 0 && payload[b + 4] == 0x03 && payload[b + 5] == 0xED;
        b += 6;
        b += (1 + long(payload[b]) + 1) & ~1L;  // the name, padded to an even size
        if (b + 4 > len) return -1;
        const uint32_t size = IELoadBE32(payload + b);
        b += 4;
        if (size > static_cast<uint32_t>(len - b)) return -1;
        if (resolution) return size < 16 ? -1 : b;
        b += long(size) + long(size & 1);
    }
    return -1;
}

// The Photoshop block of the record's APP13 markers, joined when it goes on
// over several; else the first APP13 marker as it is.
struct TResourceBlock {
    TPhotoshopSegments ps;
    uint8_t* data = nullptr;
    int length = 0;
};

TResourceBlock ResourceBlock(TIEMarkerList& m) {
    TResourceBlock r;
    r.ps = FindPhotoshopSegments(m);
    if (r.ps.first >= 0) {
        r.data = r.ps.block.data();
        r.length = static_cast<int>(r.ps.block.size());
    } else if (const int i = m.IndexOfMarker(0xED); i >= 0) {
        r.data = m.MarkerData(i);
        r.length = m.MarkerLength(i);
    }
    return r;
}

}  // namespace

bool UpdateResolutionResourceBytes(uint8_t* payload, int length, int dpiX, int dpiY) {
    const long at = FindResolutionResource(payload, length);
    if (at < 0) return false;
    uint8_t* d = payload + at;
    IEStoreBE32(d, uint32_t(dpiX & 0xFFFF) << 16);
    d[4] = 0, d[5] = 1;  // horizontal unit: pixels per inch
    d[6] = 0, d[7] = 1;  // width unit: inches
    IEStoreBE32(d + 8, uint32_t(dpiY & 0xFFFF) << 16);
    d[12] = 0, d[13] = 1;
    d[14] = 0, d[15] = 1;
    return true;
}

TIOPhotoshopResolution ReadResolutionResourceBytes(const uint8_t* payload, int length) {
    TIOPhotoshopResolution r;
    r.state = TIOBlockState::absent;
    const long at = FindResolutionResource(payload, length);
    if (at < 0) return r;
    const uint8_t* d = payload + at;
    r.state = TIOBlockState::present;
    r.hRes = IELoadBE32(d);
    r.hResUnit = IELoadBE16(d + 4);
    r.widthUnit = IELoadBE16(d + 6);
    r.vRes = IELoadBE32(d + 8);
    r.vResUnit = IELoadBE16(d + 12);
    r.heightUnit = IELoadBE16(d + 14);
    return r;
}

void UpdateResolutionResource(TIOParamsVals& params) {
    TIEMarkerList& m = params.jpeg.jpegMarkers;
    // A block over several APP13 markers is updated joined, then every byte
    // goes back where it came from.
    TResourceBlock r = ResourceBlock(m);
    if (UpdateResolutionResourceBytes(r.data, r.length, params.dpiX, params.dpiY) && r.ps.first >= 0)
        StorePhotoshopSegmentsInPlace(m, r.ps);
}

TIOPhotoshopResolution ReadResolutionResource(const TIEMarkerList& markers) {
    const TPhotoshopSegments ps = FindPhotoshopSegments(markers);
    if (ps.first >= 0) return ReadResolutionResourceBytes(ps.block.data(), static_cast<int>(ps.block.size()));
    const int i = markers.IndexOfMarker(0xED);
    return i >= 0 ? ReadResolutionResourceBytes(markers.MarkerData(i), markers.MarkerLength(i))
                  : ReadResolutionResourceBytes(nullptr, 0);
}
