// Detection of a file's format by its first bytes.
#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEWideFileStream.h"
#include "imaging/IEByteOrder.h"

namespace {

// Reads from the detection start P; every read seeks, so tests cannot
// disturb one another.
class Probe {
public:
    // p is the position where detection started, and size is the whole stream's size, which the
    // tests compare against as it stands.
    Probe(TStream& s, int64_t p, int64_t size) : s_(s), p_(p), size_(size) {}

    // n bytes at P + off; fewer when the stream ends.
    std::vector<uint8_t> At(int64_t off, int64_t n) {
        // Each call seeks before it reads, so a test may read any offset in any order; n must not
        // be negative.
        std::vector<uint8_t> b(static_cast<size_t>(n));
        s_.SetPosition(p_ + off);
        int64_t got = s_.Read(b.data(), n);
        // A short read shrinks the buffer to the bytes that arrived, and a negative count to
        // nothing.
        b.resize(static_cast<size_t>(got > 0 ? got : 0));
        return b;
    }
    bool Has(int64_t off, const char* text, size_t len) {
        std::vector<uint8_t> b = At(off, static_cast<int64_t>(len));
        // A match needs all len bytes, so a stream that ends inside the text never matches.
        return b.size() == len && std::memcmp(b.data(), text, len) == 0;
    }
    // A 16- or 32-bit value at P + off; false when the stream ends first.
    bool LE16(int64_t off, uint32_t& v) { return Value(off, 2, true, v); }
    bool LE32(int64_t off, uint32_t& v) { return Value(off, 4, true, v); }
    bool BE16(int64_t off, uint32_t& v) { return Value(off, 2, false, v); }
    bool BE32(int64_t off, uint32_t& v) { return Value(off, 4, false, v); }
    int64_t S() const { return size_; }
    void Restore() { s_.SetPosition(p_); }
    TStream& Stream() { return s_; }

private:
    bool Value(int64_t off, int bytes, bool littleEndian, uint32_t& v) {
        std::vector<uint8_t> b = At(off, bytes);
        // A short read leaves v unchanged and reports false.
        if (b.size() < static_cast<size_t>(bytes)) return false;
        v = static_cast<uint32_t>(IELoad(b.data(), bytes, littleEndian));
        return true;
    }

    TStream& s_;
    int64_t p_;
    int64_t size_;
};

bool BlockHeader(Probe& pr, const char magic[4]) {
    // The 12-byte header must be followed by at least one more byte; it matches on the four-byte
    // tag and a zero fifth byte.
    if (pr.S() <= 12) return false;
    std::vector<uint8_t> b = pr.At(0, 12);
    return b.size() == 12 && std::memcmp(b.data(), magic, 4) == 0 && b[4] == 0;
}

// Icon (type 1) or cursor (type 2): the header and a sane directory.
bool IconTest(Probe& pr, uint32_t wantedType) {
    // 23 bytes cover the 6-byte header, one 16-byte directory entry and one byte of image data.
    if (pr.S() < 23) return false;
    uint32_t reserved = 0, type = 0, count = 0;
    if (!pr.LE16(0, reserved) || !pr.LE16(2, type) || !pr.LE16(4, count)) return false;
    if (reserved != 0 || type != wantedType || count == 0) return false;
    // count is at most 65535, so this directory read is at most 1,048,560 bytes.
    std::vector<uint8_t> dir = pr.At(6, static_cast<int64_t>(count) * 16);
    if (dir.size() < static_cast<size_t>(count) * 16) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = dir.data() + i * 16;
        uint32_t size = IELoadLE32(e + 8);
        uint32_t offset = IELoadLE32(e + 12);
        // Each entry's data must start at or after the end of the directory up to that entry: with
        // count 2, entry 0 needs an offset of at least 22 and entry 1 at least 38. Byte 3 must
        // also be zero and the size non-zero.
        uint32_t after = 6 + (i + 1) * 16;
        if (e[3] != 0 || size == 0 || offset < after) return false;
    }
    return true;
}

bool TargaTest(Probe& pr) {
    std::vector<uint8_t> h = pr.At(0, 18);
    if (h.size() < 18) return false;
    uint8_t kind = h[2], bpp = h[16], cmap = h[1];
    // Accepts image kinds 1 to 3 and 9 to 11, a colour-map flag of 0 or 1, one of six pixel
    // depths, and a non-zero width and height.
    bool kindOk = (kind >= 1 && kind <= 3) || (kind >= 9 && kind <= 11);
    bool bppOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    uint32_t w = IELoadLE16(&h[12]), hh = IELoadLE16(&h[14]);
    return kindOk && bppOk && cmap <= 1 && w != 0 && hh != 0;
}

// "P1".."P6" then two positive integers; "#" starts a comment that runs to
// the end of its line.
bool PortablePixmapTest(Probe& pr) {
    // Only the first 4096 bytes are searched, so a header pushed past them by long comments fails.
    std::vector<uint8_t> b = pr.At(0, 4096);
    size_t i = 0;
    auto nextToken = [&](std::string& tok) {
        tok.clear();
        while (i < b.size()) {
            uint8_t c = b[i];
            if (c == '#') {
                while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
            } else if (std::isspace(c)) {
                ++i;
            } else {
                break;
            }
        }
        while (i < b.size() && !std::isspace(b[i]) && b[i] != '#' && tok.size() < 64) tok.push_back(static_cast<char>(b[i++]));
        return !tok.empty();
    };
    auto positive = [](const std::string& t) {
        // At most nine plain digits, so stol cannot overflow and never sees a sign: "640" passes,
        // "0" and "-1" fail.
        if (t.empty() || t.size() > 9) return false;
        for (char c : t)
            if (c < '0' || c > '9') return false;
        return std::stol(t) > 0;
    };
    std::string magic, w, h;
    // E.g. "P6\n# made\n640 480" yields the tokens P6, 640 and 480 and passes; "P7" or a missing
    // height fails.
    if (!nextToken(magic) || magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
    return nextToken(w) && positive(w) && nextToken(h) && positive(h);
}

bool DcxTest(Probe& pr) {
    uint32_t magic = 0;
    if (!pr.LE32(0, magic) || magic != 987654321u) return false;
    // Up to 1023 page offsets, ended by 0.
    std::vector<uint8_t> table = pr.At(4, 1024 * 4);
    // Offsets are checked until a zero ends the table or the read data runs out, so a short stream
    // with no zero still passes when every offset read is below the stream's size.
    for (size_t k = 0; k + 4 <= table.size(); k += 4) {
        uint32_t off = IELoadLE32(&table[k]);
        if (off == 0) break;
        if (static_cast<int64_t>(off) >= pr.S()) return false;
    }
    return true;
}

bool WmfTest(Probe& pr) {
    uint32_t key = 0;
    if (!pr.LE32(0, key)) return false;
    // A stream starting with that 32-bit key has 22 bytes before the header, so the header is
    // checked there instead of at the start.
    int64_t at = key == 0x9AC6CDD7u ? 22 : 0;
    std::vector<uint8_t> h = pr.At(at, 18);
    if (h.size() < 18) return false;
    uint32_t type = IELoadLE16(&h[0]), headerSize = IELoadLE16(&h[2]), params = IELoadLE16(&h[16]);
    return type == 1 && headerSize == 9 && params == 0;
}

bool EmfTest(Probe& pr) {
    uint32_t a = 0, b = 0;
    // Needs 1 as the first 32-bit value and the fixed value at byte 40; a stream shorter than 44
    // bytes fails.
    return pr.LE32(0, a) && a == 1 && pr.LE32(40, b) && b == 0x464D4520u;
}

bool PsdTest(Probe& pr) {
    if (!pr.Has(0, "8BPS", 4)) return false;
    uint32_t version = 0, channels = 0, depth = 0, mode = 0;
    if (!pr.BE16(4, version) || !pr.BE16(12, channels) || !pr.BE16(22, depth) || !pr.BE16(24, mode)) return false;
    // All four fields are big-endian; anything outside these ranges fails.
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
}

// The content test of a codec's row, at the detection start.
int32_t RowTest(Probe& pr, int32_t fileType) {
    // A type with no registered row, or a row without detect, answers 0, so its content goes
    // unrecognised until the codec registers.
    const TIECodecRow* row = IECodecRowFor(fileType);
    if (!row || !row->detect) return ioUnknown;
    pr.Restore();
    // The answer may be a different id from the one asked for, as the TIFF row's can be.
    return row->detect(pr.Stream());
}

int32_t DetectAt(Probe& pr) {
    const int64_t S = pr.S();
    // Each test result passes through this wrapper, so the stream is back at the start before the
    // next test runs or an id is returned.
    auto restoring = [&](bool r) {
        pr.Restore();
        return r;
    };
    // The first match wins, so block headers are tried before the bare signatures of the same
    // formats, and the TIFF and JPEG rows run before the registry loop.
    if (restoring(BlockHeader(pr, "JFIF"))) return ioJPEG;
    if (restoring(S > 13 && pr.Has(0, "GIF", 3))) return ioGIF;
    if (restoring(BlockHeader(pr, "PCX2"))) return ioPCX;
    if (restoring(S > 4 && pr.Has(0, "PCX\0", 4))) return ioPCX;
    if (restoring(S > 14 && pr.Has(0, "BM", 2))) return ioBMP;
    if (S > 128) {
        std::vector<uint8_t> b = pr.At(0, 2);
        // A first byte of 0x0A with a second of 5 or less counts as PCX only when the stream is
        // over 128 bytes.
        if (restoring(b.size() == 2 && b[0] == 0x0A && b[1] <= 5)) return ioPCX;
    }
    if (restoring(BlockHeader(pr, "TIFF"))) return ioTIFF;
    // TIFF-structured data: a TIFF, or an HD Photo the TIFF codec tells apart.
    if (const int32_t id = RowTest(pr, ioTIFF); restoring(id != ioUnknown)) return id;
    if (S > 8) {
        std::vector<uint8_t> b = pr.At(0, 8);
        if (restoring(b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47)) return ioPNG;
    }
    if (restoring(pr.Has(128, "DICM", 4))) return ioDICOM;
    if (restoring(IconTest(pr, 1))) return ioICO;
    if (restoring(IconTest(pr, 2))) return ioCUR;
    if (restoring(TargaTest(pr))) return ioTGA;
    if (restoring(PortablePixmapTest(pr))) return ioPXM;
    {
        uint32_t a = 0, b = 0, c = 0;
        // Needs the first three big-endian 32-bit words to equal these fixed values.
        if (restoring(pr.BE32(0, a) && a == 12 && pr.BE32(4, b) && b == 0x6A502020u && pr.BE32(8, c) &&
                      c == 0x0D0A870Au))
            return ioJP2;
    }
    {
        uint32_t a = 0, b = 0;
        if (restoring(pr.BE16(0, a) && a == 0xFF4F && pr.BE16(2, b) && b == 0xFF51)) return ioJ2K;
    }
    // An AVI answers ioAVI, although the built-in table has no entry for it.
    if (restoring(pr.Has(0, "RIFF", 4) && pr.Has(8, "AVI ", 4))) return ioAVI;
    if (restoring(DcxTest(pr))) return ioDCX;
    if (restoring(WmfTest(pr))) return ioWMF;
    if (restoring(EmfTest(pr))) return ioEMF;
    if (restoring(PsdTest(pr))) return ioPSD;
    // The vector-object and layer containers are not supported: their
    // tests (ids 25 to 27) never match.
    if (const int32_t id = RowTest(pr, ioJPEG); restoring(id != ioUnknown)) return id;
    for (const auto& e : IEFileFormats()) {
        // Entries with the placeholder test are skipped, which covers every built-in as
        // IERegisterBuiltinFileFormats sets it up, so only tests other code registered run here,
        // in registration order.
        if (!e->detectFunction || e->detectFunction == IEUnavailableDetect) continue;
        pr.Restore();
        bool hit = e->detectFunction(pr.Stream(), e->fileType);
        // The position is restored after each call too, since a registered test may leave it
        // anywhere.
        pr.Restore();
        if (hit) return e->fileType;
    }
    // Camera raw identification is not supported (id 20 never comes from content).
    return ioUnknown;
}

}  // namespace

int32_t DetectStreamType(TStream& stream) {
    int64_t p = 0;
    try {
        // A stream whose position cannot be read is not probed at all.
        p = stream.Position();
    } catch (...) {
        return ioUnknown;
    }
    int32_t result = ioUnknown;
    try {
        // An exception from seeking, reading or any test gives 0 instead of escaping.
        Probe pr(stream, p, stream.Size());
        result = DetectAt(pr);
    } catch (...) {
        result = ioUnknown;
    }
    try {
        // Every path restores the position, and a failing restore is ignored.
        stream.SetPosition(p);
    } catch (...) {
    }
    return result;
}

int32_t DetectFileType(const std::string& fileName, bool checkExtension) {
    if (fileName.empty()) return ioUnknown;
    struct stat st;
    // Folders do not count; nor do pipes and devices, which could block the open.
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ioUnknown;
    // If the open fails, the content result stays 0, but the extension rules below still apply.
    int32_t result = ioUnknown;
    try {
        TIEWideFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        result = DetectStreamType(fs);
    } catch (...) {
        result = ioUnknown;
    }
    TIEFileFormatInfo* byExt = FindByExtension(quillet::detail::IEExtractFileExt(fileName));
    // A RAW extension on TIFF content gives ioRAW, e.g. "shot.nef" with a TIFF header.
    if (byExt && byExt->fileType == ioRAW && result == ioTIFF) return ioRAW;
    // An extension that other code registered, outside the built-in table, decides the type
    // whatever the content showed.
    if (byExt && !byExt->builtIn) return byExt->fileType;
    // With checkExtension the content must agree with the extension: "a.jpg" holding PNG gives 0,
    // and so does an unregistered extension; unknown content stays 0 either way.
    if (checkExtension && result != ioUnknown) {
        if (!byExt) return ioUnknown;
        // Icon or cursor content, which the same IconTest tells apart only by its type field,
        // takes the type the extension names: an icon header in "x.cur" gives ioCUR.
        if (result == ioICO || result == ioCUR) return byExt->fileType;
        if (byExt->fileType != result) return ioUnknown;
    }
    return result;
}
