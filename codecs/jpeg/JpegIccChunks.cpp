/*
 * Reads and writes ICC profiles carried as chunks in JPEG APP2 segments. JpegCollectIccProfile
 * scans markers from the stream's position through a buffered TByteWalker, files each chunk's
 * slice under its sequence number, then joins the slices in that order. JpegIccChunkPayloads does
 * the reverse, cutting a profile into numbered payloads. JpegIsIccChunk is the test the reader
 * applies to each APP2 payload.
 */
#include "codecs/jpeg/JpegIccChunks.h"

#include <array>
#include <cstring>

#include "codecs/jpeg/JpegStreamManagers.h"
#include "imaging/IEByteOrder.h"

namespace quillet::detail {
namespace {

// The trailing zero is part of the signature, so the 12-byte compare also checks the terminator
// that follows the text.
constexpr char kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};

// Forward reader with its own 64 KiB buffer; the stream's position is left
// wherever the last refill put it (the caller restores it).
class TByteWalker {
public:
    explicit TByteWalker(TStream& s) : s_(s), buf_(kJpegIoBufferSize) {}
    bool Next(uint8_t& b) {
        if (at_ >= len_ && !Refill()) return false;
        b = buf_[at_++];
        return true;
    }
    bool Read(uint8_t* out, size_t n) {
        while (n > 0) {
            if (at_ >= len_ && !Refill()) return false;
            const size_t take = std::min(n, len_ - at_);
            std::memcpy(out, buf_.data() + at_, take);
            at_ += take;
            out += take;
            n -= take;
        }
        return true;
    }
    bool Skip(size_t n) {
        while (n > 0) {
            if (at_ >= len_ && !Refill()) return false;
            const size_t take = std::min(n, len_ - at_);
            at_ += take;
            n -= take;
        }
        return true;
    }

private:
    bool Refill() {
        int64_t n = 0;
        try {
            n = s_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
        } catch (...) {
            n = 0;
        }
        // A failed or throwing read counts as the end of the data, so Next, Read and Skip return
        // false rather than letting an exception reach the marker loop.
        len_ = n > 0 ? static_cast<size_t>(n) : 0;
        at_ = 0;
        return len_ > 0;
    }
    TStream& s_;
    std::vector<uint8_t> buf_;
    size_t len_ = 0, at_ = 0;
};

}  // namespace

bool JpegIsIccChunk(const uint8_t* payload, size_t length) {
    return payload && length >= 14 && std::memcmp(payload, kIccSignature, sizeof kIccSignature) == 0;
}

std::vector<uint8_t> JpegCollectIccProfile(TStream& stream) {
    const int64_t start = stream.Position();
    std::array<std::vector<uint8_t>, 256> slots;
    size_t total = 0;
    int met = 0;
    {
        TByteWalker w(stream);
        std::vector<uint8_t> seg;
        uint8_t b = 0;
        bool done = false;
        while (!done && w.Next(b)) {
            if (b != 0xFF) continue;
            uint8_t code = 0;
            bool ok = true;
            do {
                ok = w.Next(code);  // fill bytes may precede a code
            } while (ok && code == 0xFF);
            if (!ok) break;
            // Codes up to 0xBF (stuffed zeros and fill) and RST0 to RST7 and SOI have no length
            // field, so scanning resumes at the next 0xFF.
            if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8)) continue;
            // These markers are passed over by their length alone: DHT, JPG, DAC, SOS through
            // APP1, and APP3 through COM.
            const bool lengthOnly = code == 0xC4 || code == 0xC8 || code == 0xCC ||
                                    (code >= 0xDA && code <= 0xE1) || (code >= 0xE3 && code <= 0xFE);
            if (!lengthOnly && code != 0xE2) break;  // a frame header or the end: no more chunks ahead
            uint8_t be[2];
            if (!w.Next(be[0]) || !w.Next(be[1])) break;
            const int segLen = IELoadBE16(be);
            if (segLen < 2) break;
            if (lengthOnly) {
                if (!w.Skip(static_cast<size_t>(segLen - 2))) break;
                continue;
            }
            seg.resize(static_cast<size_t>(segLen - 2));
            if (!w.Read(seg.data(), seg.size())) break;
            if (!JpegIsIccChunk(seg.data(), seg.size())) continue;
            // Sequence n goes to slot n - 1, so joining the slots in index order gives the profile
            // in sequence order.
            const uint8_t position = static_cast<uint8_t>(seg[12] - 1);  // sequence 0 lands at 255
            const int announced = seg[13];
            slots[position].assign(seg.begin() + 14, seg.end());
            total += seg.size() - 14;
            ++met;
            // The walk stops once the count of chunks met equals the count byte of the latest
            // chunk. For example, with a count of 3 it stops after the third ICC segment without
            // reading further markers.
            if (met == announced) done = true;
        }
    }
    std::vector<uint8_t> profile;
    if (total > 0) {
        profile.reserve(total);
        for (const auto& s : slots) profile.insert(profile.end(), s.begin(), s.end());
    }
    // The walker's refills leave the stream wherever the last read ended, so the starting position
    // is put back here.
    stream.SetPosition(start);
    return profile;
}

std::vector<std::vector<uint8_t>> JpegIccChunkPayloads(const uint8_t* profile, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    if (!profile || size == 0) return out;
    // This is a ceiling division. A 70000-byte profile gives 3 chunks holding 32000, 32000 and
    // 6000 bytes.
    const size_t n = (size + kIccChunkData - 1) / kIccChunkData;
    if (n > 255) return out;  // a count byte cannot announce more
    for (size_t i = 0; i < n; ++i) {
        const size_t off = i * kIccChunkData;
        const size_t len = std::min<size_t>(kIccChunkData, size - off);
        std::vector<uint8_t> p(14 + len);
        std::memcpy(p.data(), kIccSignature, sizeof kIccSignature);
        // Sequence numbers start at 1, matching the reader's n - 1 slot mapping.
        p[12] = static_cast<uint8_t>(i + 1);
        p[13] = static_cast<uint8_t>(n);
        std::memcpy(p.data() + 14, profile + off, len);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace quillet::detail
