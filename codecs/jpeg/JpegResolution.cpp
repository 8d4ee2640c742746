/*
 * Reads the JFIF density from an APP0 payload and decides what the save writes back for the JFIF
 * header and the Photoshop resolution resource. ChooseJfifHeader keeps the header as it was read
 * while the record's resolution is unchanged. Otherwise it writes dots per inch, using the global
 * default for a zero density. A file read without a JFIF header gets one back only when the change
 * could go in no EXIF block or Photoshop resolution resource.
 */
#include "codecs/jpeg/JpegResolution.h"

#include <cstring>

#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEGlobalSettings.h"

namespace {

// Identifier, version, unit, two densities, two thumbnail sizes.
constexpr int kJfifHeaderSize = 14;

// A block other than the JFIF header that the save writes a changed
// resolution into.
bool OtherBlockCarriesResolution(const TIOParamsVals& params) {
    const TIEMarkerList& m = params.jpeg.jpegMarkers;
    for (int i = 0; i < m.Count(); ++i)
        if (m.MarkerType(i) == 0xE1 && IsExifBlock(m.MarkerData(i), m.MarkerLength(i))) return true;
    return ReadResolutionResource(m).state == TIOBlockState::present;
}

uint16_t DensityOrDefault(int32_t dpi, int32_t fallback) { return static_cast<uint16_t>(dpi != 0 ? dpi : fallback); }

}  // namespace

bool ReadJfifHeader(const uint8_t* payload, int length, TIOJfifDensity& out) {
    // The five-byte compare also requires the zero byte after "JFIF". Bytes 5 and 6 (the version)
    // are skipped, the unit is byte 7, and the densities are big-endian at 8 and 10.
    if (!payload || length < kJfifHeaderSize || std::memcmp(payload, "JFIF", 5) != 0) return false;
    out.state = TIOBlockState::present;
    out.unit = payload[7];
    out.x = IELoadBE16(payload + 8);
    out.y = IELoadBE16(payload + 10);
    return true;
}

TJfifHeaderChoice ChooseJfifHeader(const TIOParamsVals& params) {
    const TIOJfifDensity& read = params.resolutionAsRead.jfif;
    const bool changed = params.ResolutionChanged();
    TJfifHeaderChoice c;
    if (read.state == TIOBlockState::present && !changed) {
        c.unit = read.unit;
        c.x = read.x;
        c.y = read.y;
        return c;
    }
    c.unit = 1;
    c.x = DensityOrDefault(params.dpiX, IEGlobalSettings().defaultDpiX);
    c.y = DensityOrDefault(params.dpiY, IEGlobalSettings().defaultDpiY);
    // A JFIF state that is neither present nor absent leaves write at its default, true.
    if (read.state == TIOBlockState::absent) c.write = changed && !OtherBlockCarriesResolution(params);
    return c;
}

bool RefreshesResolutionResource(const TIOParamsVals& params) {
    return params.resolutionAsRead.photoshop.state == TIOBlockState::unknown || params.ResolutionChanged();
}
