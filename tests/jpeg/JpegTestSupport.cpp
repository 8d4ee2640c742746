#include "tests/jpeg/JpegTestSupport.h"

#include <cstdio>
#include <sstream>

#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/support/TempDir.h"

namespace quillet::test {

TLoadResult LoadJpegBytes(const std::string& bytes, TIEBitmap& bitmap, TIOParamsVals& params, bool parametersOnly) {
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    params.ClearMetadata();
    TLoadResult r;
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
    if (aborted) *aborted = abort;
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

std::vector<TSegment> JpegSegments(const std::string& b) {
    std::vector<TSegment> out;
    size_t i = 2;
    while (i + 4 <= b.size() && uint8_t(b[i]) == 0xFF) {
        const uint8_t code = uint8_t(b[i + 1]);
        const size_t len = (size_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]);
        if (len < 2 || i + 2 + len > b.size()) break;
        out.push_back({code, b.substr(i + 4, len - 2)});
        if (code == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

TFrameInfo JpegFrame(const std::string& bytes) {
    TFrameInfo f;
    for (const TSegment& s : JpegSegments(bytes)) {
        if (s.code >= 0xC0 && s.code <= 0xCF && s.code != 0xC4 && s.code != 0xC8 && s.code != 0xCC &&
            s.payload.size() >= 9) {
            f.sof = s.code;
            f.components = uint8_t(s.payload[5]);
            f.h0 = uint8_t(s.payload[7]) >> 4;
            f.v0 = uint8_t(s.payload[7]) & 15;
        }
    }
    return f;
}

TPnm DecodeWithDjpeg(const std::filesystem::path& jpeg) {
    TPnm r;
    int status = 0;
    const std::string out = RunCommand("djpeg -pnm " + Quote(jpeg) + " 2>/dev/null", &status);
    if (status != 0 || out.size() < 2 || out[0] != 'P') return r;
    std::istringstream in(out);
    std::string magic;
    int maxv = 0;
    in >> magic >> r.width >> r.height >> maxv;
    in.get();
    r.channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(r.width) * r.height * r.channels;
    const size_t at = static_cast<size_t>(in.tellg());
    if (at + n > out.size()) return r;
    r.samples.assign(out.begin() + at, out.begin() + at + n);
    r.ok = true;
    return r;
}

std::string InsertSegmentAfterSoi(const std::string& jpeg, uint8_t code, const std::string& payload) {
    std::string seg;
    seg += char(0xFF);
    seg += char(code);
    const size_t len = payload.size() + 2;
    seg += char(len >> 8);
    seg += char(len & 0xFF);
    seg += payload;
    return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

TColorManagementOn::TColorManagementOn() : was_(IEGlobalSettings().colorManagement) {
    IEGlobalSettings().colorManagement = true;
}
TColorManagementOn::~TColorManagementOn() { IEGlobalSettings().colorManagement = was_; }

}  // namespace quillet::test
