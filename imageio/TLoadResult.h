#pragma once
// What a load comes to, and what it is asked to do. Every reader, the codec
// table and the front's loads give back one TLoadResult: the caller learns
// the outcome, why, and how much of the image arrived from this value alone.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TIESampleFrame;

enum class TLoadStatus : uint8_t {
    loaded,       // the whole image, from valid data
    damaged,      // the data ended early or held bad codes; rows holds what arrived
    tooLarge,     // refused before allocating: above the size cap, or claims more than the file holds
    unsupported,  // a valid file whose layout, samples or compression the reader does not take
    failed,       // not this format, unreadable, or the reader gave up
};

struct [[nodiscard]] TLoadResult {
    TLoadStatus status = TLoadStatus::loaded;
    std::string reason;  // empty when loaded
    int64_t rows = 0;    // rows delivered to the bitmap

    bool Loaded() const { return status == TLoadStatus::loaded; }
    // Whole, or damaged with all `height` rows there when nobody asked the
    // load to stop at the damage: what a viewer may show.
    bool Delivered(int64_t height, bool stopOnDamage) const {
        return Loaded() || (status == TLoadStatus::damaged && !stopOnDamage && rows > 0 && rows >= height);
    }

    static TLoadResult Whole(int64_t rows) { return {TLoadStatus::loaded, {}, rows}; }
    static TLoadResult Damaged(int64_t rows, std::string why) { return {TLoadStatus::damaged, std::move(why), rows}; }
    static TLoadResult TooLarge(std::string why) { return {TLoadStatus::tooLarge, std::move(why), 0}; }
    static TLoadResult Unsupported(std::string why) { return {TLoadStatus::unsupported, std::move(why), 0}; }
    static TLoadResult Failed(std::string why, int64_t rows = 0) { return {TLoadStatus::failed, std::move(why), rows}; }
};

struct TLoadOptions {
    // Stop decoding at the first sign of damage, the load then damaged, rather
    // than deliver what the rest of the data gives (a viewer's partial picture).
    bool stopOnDamage = false;
    // The cap on the decoded bytes of the image; 0: the process's cap.
    int64_t maxImageBytes = 0;
    // Which image of a multi-image file; -1: the record's image index.
    int page = -1;
    // A TIFF's directory offsets, from one walk of its chain made by the
    // caller (kept alive by it); null: the reader walks the chain itself.
    const std::vector<uint64_t>* pageOffsets = nullptr;
    // Where a page no pixel format holds exactly goes, in its own samples
    // (kept by the caller; the reader empties it first). Null: such a page
    // loads into the bitmap as near as it can, or not at all.
    TIESampleFrame* samples = nullptr;
};
