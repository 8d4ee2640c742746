#pragma once
// What every strip decoder gives back: how much it produced and whether the
// data was whole. A reader maps a status other than whole to a damaged load,
// so a damaged file is never bordered and written over.
#include <cstdint>

enum class TStripStatus : uint8_t {
    whole,     // everything asked for came from valid data
    damaged,   // the data ended early or held a bad code; the output is partial
    unusable,  // nothing could be decoded: bad parameters, or not one row or byte
};

// Never dropped unread: a damage nobody looks at is a damage hidden.
struct [[nodiscard]] TStripResult {
    int64_t count = 0;  // rows or bytes produced, as the decoder states
    TStripStatus status = TStripStatus::whole;
    const char* reason = nullptr;  // one of the texts below; null when whole

    bool Whole() const { return status == TStripStatus::whole; }
};

// The closed list of reasons, shared by every strip codec. Arrays, so each
// has one address a result can be compared with.
inline constexpr char kStripEndedEarly[] = "the data ends before the rows asked for";
inline constexpr char kStripBadCode[] = "invalid code in the data";
inline constexpr char kStripBadChecksum[] = "the data's checksum does not match";
inline constexpr char kStripTooLong[] = "the data holds far more than the rows asked for";
inline constexpr char kStripTableFull[] = "LZW code table full without a Clear";
inline constexpr char kStripNeedsDictionary[] = "Deflate data needs a preset dictionary";
inline constexpr char kStripZlibFailure[] = "zlib failed";
inline constexpr char kStripNoMemory[] = "out of memory";
inline constexpr char kStripBadParameters[] = "bad decoding parameters";
inline constexpr char kStripUnsupported[] = "sample layout not handled";

inline TStripResult StripWhole(int64_t count) { return {count, TStripStatus::whole, nullptr}; }
inline TStripResult StripDamaged(int64_t count, const char* reason) { return {count, TStripStatus::damaged, reason}; }
inline TStripResult StripUnusable(const char* reason) { return {0, TStripStatus::unusable, reason}; }

// A strip that could not give everything asked, or gave it from bad codes:
// damaged when anything came out of it, unusable when nothing did.
inline TStripResult StripFault(bool producedAny, int64_t count, const char* reason) {
    return producedAny ? StripDamaged(count, reason) : StripUnusable(reason);
}
