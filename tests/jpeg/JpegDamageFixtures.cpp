/*
 * Builds the JPEG fixtures for the damage tests. CjpegFixture runs cjpeg over a fixed 96 x 64
 * picture, and JpegSpans walks the resulting marker segments. The case builders then cut, splice
 * or alter bytes at the offsets those spans give. Each altered copy is paired with the untouched
 * file it came from, so a test can compare the two decodes. Each builder makes its files afresh
 * from cjpeg on every call, and nothing is kept between calls.
 */
#include "tests/jpeg/JpegDamageFixtures.h"

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace quillet::test {
namespace {

// XORed into one entropy byte to damage it; MiddleOfFirstScan avoids the bytes this XOR would turn
// into 0xFF.
constexpr uint8_t kFlip = 0x5A;

// RST0 to RST7, the markers that may sit inside entropy data without ending the scan.
bool IsRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

std::vector<TJpegSpan> Scans(const std::string& jpeg) {
    std::vector<TJpegSpan> out;
    for (const TJpegSpan& s : JpegSpans(jpeg))
        if (s.code == 0xDA) out.push_back(s);
    return out;
}

// Returns the first span with the code, or a shared all-zero span when none has it, so a missing
// segment gives begin, data and end of 0 rather than a throw.
const TJpegSpan& Span(const std::vector<TJpegSpan>& spans, uint8_t code) {
    for (const TJpegSpan& s : spans)
        if (s.code == code) return s;
    static const TJpegSpan none;
    return none;
}

// The middle byte of a file's first scan, moved off any 0xFF (and off a byte
// the flip below would turn into one) so that the damage stays entropy data.
size_t MiddleOfFirstScan(const std::string& jpeg) {
    // at(0) throws std::out_of_range when the file has no SOS segment.
    const TJpegSpan scan = Scans(jpeg).at(0);
    // For entropy data from 600 to 1000 the search starts at 800 and only moves forward.
    size_t at = (scan.data + scan.end) / 2;
    while (uint8_t(jpeg[at]) == 0xFF || uint8_t(jpeg[at - 1]) == 0xFF || (uint8_t(jpeg[at]) ^ kFlip) == 0xFF) ++at;
    return at;
}

// Drops bytes [begin, end); for an SOS span that removes the scan header and all its entropy data,
// leaving the segments on either side in place.
std::string WithoutSpan(const std::string& jpeg, const TJpegSpan& s) {
    return jpeg.substr(0, s.begin) + jpeg.substr(s.end);
}

const std::string kEoi("\xFF\xD9", 2);

}  // namespace

// The size in the header is fixed, so w and h must stay 96 and 64; a gray file takes only the
// first of the three computed samples, and every value wraps modulo 256 through the uint8_t cast.
std::string CjpegFixture(const std::string& options, bool gray) {
    const int w = 96, h = 64, channels = gray ? 1 : 3;
    std::string pnm = std::string(gray ? "P5" : "P6") + "\n96 64\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t rgb[3] = {uint8_t(x * 5 + y * 3), uint8_t(x * x + y * 7), uint8_t((x ^ y) * 9)};
            for (int c = 0; c < channels; ++c) pnm += char(rgb[c]);
        }
    TempDir dir;
    WriteFileBytes(dir / "in.pnm", pnm);
    // cjpeg reads in.pnm and writes out.jpg inside dir, and the output is read back before dir
    // goes out of scope.
    RunCommand("cjpeg " + options + " -outfile " + Quote(dir / "out.jpg") + " " + Quote(dir / "in.pnm"));
    return ReadFileBytes(dir / "out.jpg");
}

// Starts after the two SOI bytes and stops at EOI, at the first place where a marker should begin
// but the byte is not 0xFF, or at a header whose length runs past the data.
std::vector<TJpegSpan> JpegSpans(const std::string& b) {
    std::vector<TJpegSpan> out;
    size_t i = 2;
    while (i + 1 < b.size() && uint8_t(b[i]) == 0xFF) {
        while (i + 1 < b.size() && uint8_t(b[i + 1]) == 0xFF) ++i;  // fill bytes
        if (i + 1 >= b.size()) break;
        TJpegSpan s;
        s.code = uint8_t(b[i + 1]);
        s.begin = i;
        // EOI has no length field, so its span is just the two marker bytes.
        if (s.code == 0xD9) {
            s.data = s.end = i + 2;
            out.push_back(s);
            break;
        }
        if (i + 4 > b.size()) break;
        // The length field counts its own two bytes but not the marker: a segment at 2 with length
        // 16 gives data = end = 20.
        s.data = s.end = i + 2 + ((size_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]));
        if (s.code == 0xDA) {
            // Entropy data ends at the first marker that is neither a
            // stuffed zero nor a restart marker.
            while (s.end + 1 < b.size() &&
                   !(uint8_t(b[s.end]) == 0xFF && b[s.end + 1] != 0 && !IsRestart(uint8_t(b[s.end + 1]))))
                ++s.end;
        }
        // A header segment whose length runs past the data is dropped; a scan with no marker after
        // it stops one byte before the end and is still recorded.
        if (s.end > b.size()) break;
        out.push_back(s);
        i = s.end;
    }
    return out;
}

std::vector<TJpegCase> DamagedJpegs() {
    std::vector<TJpegCase> out;
    const std::string base = CjpegFixture("");
    // Computed once and shared by the three baseline cases below, so they damage the same place.
    const size_t mid = MiddleOfFirstScan(base);
    out.push_back({"baseline cut in its scan, end marker appended", base.substr(0, mid) + kEoi, base});
    out.push_back({"baseline cut in its scan", base.substr(0, mid), base});
    // All one-bits (0xFF stuffed with a zero): a prefix no Huffman table holds.
    std::string allOnes;
    for (int i = 0; i < 8; ++i) allOnes += std::string("\xFF\x00", 2);
    // The 16 new bytes replace as many from mid, so the file keeps its length and everything after
    // them.
    out.push_back({"Huffman data no table decodes", base.substr(0, mid) + allOnes + base.substr(mid + 16), base});

    const std::string restart = CjpegFixture("-restart 1");
    // The first RST0 at or after the start of the entropy data; removing its two bytes leaves the
    // interval before it without its marker.
    const size_t rst = restart.find(std::string("\xFF\xD0", 2), Scans(restart).at(0).data);
    out.push_back({"restart marker removed", restart.substr(0, rst) + restart.substr(rst + 2), restart});

    const std::string arith = CjpegFixture("-arithmetic");
    std::string damagedArith = arith;
    damagedArith[MiddleOfFirstScan(arith)] ^= kFlip;
    out.push_back({"arithmetic byte damaged", damagedArith, arith});

    const std::string progressive = CjpegFixture("-progressive");
    const std::vector<TJpegSpan> scans = Scans(progressive);
    // One case for each scan removed and, below, one for each cut after scan 0, so N scans add N
    // plus N - 1 cases.
    for (size_t k = 0; k < scans.size(); ++k)
        out.push_back({"progressive without scan " + std::to_string(k), WithoutSpan(progressive, scans[k]),
                       progressive});
    for (size_t k = 1; k < scans.size(); ++k)
        out.push_back({"progressive cut before scan " + std::to_string(k) + ", end marker appended",
                       progressive.substr(0, scans[k - 1].end) + kEoi, progressive});

    const struct {
        const char* what;
        const char* options;
        bool gray;
    } lastScanMissing[] = {{"arithmetic progressive without its last scan", "-arithmetic -progressive", false},
                           {"gray progressive without its last scan", "-progressive", true}};
    for (const auto& c : lastScanMissing) {
        const std::string file = CjpegFixture(c.options, c.gray);
        // The EOI after the last scan lies outside that scan's span, so the file still ends with
        // EOI.
        out.push_back({c.what, WithoutSpan(file, Scans(file).back()), file});
    }
    return out;
}

TJpegCase StrayBytesBeforeRestart() {
    const std::string restart = CjpegFixture("-restart 1");
    // RST1 is the second restart marker, so the stray bytes follow a whole first interval.
    const size_t rst = restart.find(std::string("\xFF\xD1", 2), Scans(restart).at(0).data);
    return {"stray bytes before a restart marker", restart.substr(0, rst) + "\x12\x34\x56" + restart.substr(rst),
            restart};
}

std::vector<TJpegCase> SoundJpegsWithWarnings() {
    std::vector<TJpegCase> out;
    const std::string base = CjpegFixture("");
    const std::vector<TJpegSpan> spans = JpegSpans(base);

    const size_t sof = Span(spans, 0xC0).begin;
    // Inserted right before the SOF0 segment of cjpeg's baseline output, between two header
    // segments.
    out.push_back({"stray bytes between two header segments", base.substr(0, sof) + "\x01\x02\x03" + base.substr(sof),
                   base});

    // Altered in place, so the file keeps its length and its entropy data.
    std::string notSequential = base;
    notSequential[Span(spans, 0xDA).data - 3] = 0x3E;  // Se of a sequential scan is 63
    out.push_back({"odd SOS parameters in a sequential file", notSequential, base});

    std::string jfif2 = base;
    // The byte after "JFIF\0" is the major version.
    jfif2[base.find(std::string("JFIF\0", 5)) + 5] = 2;
    out.push_back({"unknown JFIF major version", jfif2, base});

    // Without a JFIF marker the Adobe marker names the colour transform.
    const std::string adobe("\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x07", 16);
    // Keeps SOI, puts the Adobe segment where the APP0 (JFIF) segment was, and continues from the
    // end of APP0.
    out.push_back({"unknown Adobe transform", base.substr(0, 2) + adobe + base.substr(Span(spans, 0xE0).end), base});
    return out;
}

}  // namespace quillet::test
