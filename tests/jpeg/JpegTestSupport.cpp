/*
 * Test helpers that work on JPEG bytes. They load and save through the codec in a memory stream,
 * walk a file's marker segments, splice new segments in, build Photoshop, IPTC and multi-picture
 * payloads, and call the cjpeg and djpeg tools. JpegSegments is the base of HasJfifHeader and
 * JpegFrame, and SegmentBytes is the base of both insert helpers. SaveJpegBytes calls
 * RefreshJpegMarkers on the params before WriteJpeg.
 */
#include "tests/jpeg/JpegTestSupport.h"

#include <cstdio>
#include <sstream>

#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/support/TempDir.h"

namespace quillet::test {

// The result's rows are what ReadJpeg returns, and aborted is the progress record's abort flag as
// it stands after the read.
TJpegLoad LoadJpegBytes(const std::string& bytes, TIEBitmap& bitmap, TIOParamsVals& params, bool parametersOnly) {
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    // Metadata in the params is cleared first, so a params object reused across loads does not
    // carry blocks from an earlier file.
    params.ClearMetadata();
    TJpegLoad r;
    TJpegReadOptions options;
    options.nativePixelFormat = params.nativePixelFormat;
    options.parametersOnly = parametersOnly;
    r.rows = ReadJpeg(s, bitmap, options, rec, params);
    r.aborted = abort;
    return r;
}

std::string SaveJpegBytes(TIEBitmap& bitmap, TIOParamsVals& params, bool* aborted) {
    TIEMemoryStream s;
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    RefreshJpegMarkers(params);
    WriteJpeg(s, bitmap, params, rec);
    // The caller's flag is written only when a pointer is given; the bytes are copied from the
    // stream's Memory() and Size().
    if (aborted) *aborted = abort;
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Starts at byte 2, just past SOI. A length field counts its own two bytes, so the payload is
// len-2 bytes from i+4 and the next marker is at i+2+len. For example, FF E0 00 10 gives a 14-byte
// payload and advances i by 18.
std::vector<TSegment> JpegSegments(const std::string& b) {
    std::vector<TSegment> out;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        // Stray bytes and fill bytes before a marker are passed over, as decoders do.
        if (uint8_t(b[i]) != 0xFF || uint8_t(b[i + 1]) == 0xFF) {
            ++i;
            continue;
        }
        const uint8_t code = uint8_t(b[i + 1]);
        const size_t len = (size_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]);
        // A length below 2 or one that runs past the end stops the walk and keeps what was found
        // so far.
        if (len < 2 || i + 2 + len > b.size()) break;
        out.push_back({code, b.substr(i + 4, len - 2)});
        // Entropy-coded data follows SOS, so no further segments are read.
        if (code == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

bool HasJfifHeader(const std::string& bytes) {
    for (const TSegment& s : JpegSegments(bytes))
        if (s.code == 0xE0 && s.payload.compare(0, 5, std::string("JFIF\0", 5)) == 0) return true;
    return false;
}

TFrameInfo JpegFrame(const std::string& bytes) {
    TFrameInfo f;
    for (const TSegment& s : JpegSegments(bytes)) {
        // C4, C8 and CC lie in the SOF range but are not frame headers. When a file has several
        // frame headers, the last one wins.
        if (s.code >= 0xC0 && s.code <= 0xCF && s.code != 0xC4 && s.code != 0xC8 && s.code != 0xCC &&
            s.payload.size() >= 9) {
            f.sof = s.code;
            // The payload is precision (1 byte), height (2), width (2), then the component count
            // at 5. Byte 7 is the first component's sampling: the high nibble is horizontal and
            // the low nibble vertical.
            f.components = uint8_t(s.payload[5]);
            f.h0 = uint8_t(s.payload[7]) >> 4;
            f.v0 = uint8_t(s.payload[7]) & 15;
        }
    }
    return f;
}

TPnm DecodeWithDjpeg(const std::filesystem::path& jpeg, const std::string& options) {
    TPnm r;
    int status = 0;
    const std::string out = RunCommand("djpeg -pnm " + options + " " + Quote(jpeg) + " 2>/dev/null", &status);
    if (status != 0 || out.size() < 2 || out[0] != 'P') return r;
    std::istringstream in(out);
    std::string magic;
    int maxv = 0;
    in >> magic >> r.width >> r.height >> maxv;
    // Skips the single whitespace byte between the maximum value and the samples.
    in.get();
    r.channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(r.width) * r.height * r.channels;
    const size_t at = static_cast<size_t>(in.tellg());
    // r.ok is set only when all width*height*channels sample bytes are present.
    if (at + n > out.size()) return r;
    r.samples.assign(out.begin() + at, out.begin() + at + n);
    r.ok = true;
    return r;
}

std::string SegmentBytes(uint8_t code, const std::string& payload) {
    std::string seg;
    seg += char(0xFF);
    seg += char(code);
    // The big-endian length covers the payload plus itself; a 14-byte payload gives 00 10.
    const size_t len = payload.size() + 2;
    seg += char(len >> 8);
    seg += char(len & 0xFF);
    return seg + payload;
}

std::string InsertSegmentAfterSoi(const std::string& jpeg, uint8_t code, const std::string& payload) {
    return jpeg.substr(0, 2) + SegmentBytes(code, payload) + jpeg.substr(2);
}

std::string InsertSegmentsAfterApp0(const std::string& jpeg, const std::vector<TSegment>& segments) {
    size_t at = 2;
    // When an APP0 directly follows SOI, the new segments go after it, whether or not it is a JFIF
    // header. Otherwise they go right after SOI.
    if (jpeg.size() >= 6 && uint8_t(jpeg[2]) == 0xFF && uint8_t(jpeg[3]) == 0xE0)
        at += 2 + ((size_t(uint8_t(jpeg[4])) << 8) | uint8_t(jpeg[5]));
    std::string inserted;
    for (const TSegment& s : segments) inserted += SegmentBytes(s.code, s.payload);
    return jpeg.substr(0, at) + inserted + jpeg.substr(at);
}

std::string BytesAfterEndMarker(const std::string& b, bool* found) {
    if (found) *found = false;
    size_t i = 2;
    while (i + 1 < b.size()) {
        if (uint8_t(b[i]) != 0xFF) {  // entropy-coded data
            ++i;
            continue;
        }
        const uint8_t code = uint8_t(b[i + 1]);
        if (code == 0xD9) {
            if (found) *found = true;
            return b.substr(i + 2);
        }
        // FF00 stuffing and RST markers take two bytes. A fill FF takes one, so the walk lands on
        // the marker that follows it.
        if (code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD7)) {  // stuffed, fill, restart
            i += code == 0xFF ? 1 : 2;
            continue;
        }
        if (i + 4 > b.size()) break;
        // Any other marker is skipped by its length field.
        i += 2 + ((size_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]));
    }
    return std::string();
}

std::string CjpegGradient(int width, int height) {
    TempDir dir;
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Red rises with x and green with y; at width 48, x=24 gives 127.
            ppm += char(x * 255 / width);
            ppm += char(y * 255 / height);
            ppm += char(128);
        }
    WriteFileBytes(dir / "g.ppm", ppm);
    return RunCommand("cjpeg -quality 90 " + Quote(dir / "g.ppm"));
}

std::string Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

std::string PhotoshopResource(uint16_t id, const std::string& data) {
    // 8BIM signature, resource id, an empty name as two zero bytes, and a 32-bit size; odd-length
    // data is padded to even.
    std::string r = "8BIM" + Be16(id) + std::string(2, '\0') + Be32(uint32_t(data.size())) + data;
    if (data.size() % 2) r += '\0';
    return r;
}

std::string ResolutionResourceData(int dpi) {
    const std::string units = Be16(1) + Be16(1);
    // The dpi goes in as 16.16 fixed point: 150 becomes 0x00960000.
    return Be32(uint32_t(dpi) << 16) + units + Be32(uint32_t(dpi) << 16) + units;
}

std::string IptcRecord(int dataSet, const std::string& data) {
    // Bytes 1C and 02, the dataset number, then a 16-bit big-endian length.
    return std::string("\x1C\x02", 2) + char(dataSet) + Be16(uint32_t(data.size())) + data;
}

std::string PhotoshopSegment(const std::string& body, size_t from, size_t count) {
    return std::string("Photoshop 3.0\0", 14) + body.substr(from, count);
}

std::string MultiPictureIndex(bool little, const std::vector<TMpEntry>& entries) {
    auto u16 = [little](uint32_t v) { return little ? std::string{char(v), char(v >> 8)} : Be16(v); };
    auto u32 = [&](uint32_t v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : Be32(v); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, const std::string& value) {
        return u16(tag) + u16(type) + u32(count) + value;
    };
    const uint32_t count = uint32_t(entries.size());
    // A TIFF header with its IFD at offset 8 and three entries, written in the chosen byte order.
    std::string tiff = (little ? std::string("II") : std::string("MM")) + u16(42) + u32(8) + u16(3);
    tiff += entry(0xB000, 7, 4, "0100");
    tiff += entry(0xB001, 4, 1, u32(count));
    // The offset 50 is the header (8) plus the entry count (2), three 12-byte entries and the
    // 4-byte next-IFD link, so the 16-byte records start right after the IFD.
    tiff += entry(0xB002, 7, 16 * count, u32(8 + 2 + 3 * 12 + 4));
    tiff += u32(0);
    for (size_t i = 0; i < entries.size(); ++i)
        tiff += u32(i == 0 ? 0x20030000 : 0x00010001) + u32(entries[i].size) + u32(entries[i].offset) + u32(0);
    return std::string("MPF\0", 4) + tiff;
}

// Turns global colour management on for the object's lifetime; the destructor puts back the value
// it had before.
TColorManagementOn::TColorManagementOn() : was_(IEGlobalSettings().colorManagement) {
    IEGlobalSettings().colorManagement = true;
}
TColorManagementOn::~TColorManagementOn() { IEGlobalSettings().colorManagement = was_; }

}  // namespace quillet::test
