#include "codecs/tiff/TIFFEntryCounts.h"

#include <cstdint>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFImageValues.h"
#include "platform/fs/TStream.h"

namespace {

// How many values a tag may hold.
enum class TCount : uint8_t {
    one,
    // one for every sample, or one for all; a page without SamplesPerPixel
    // (some scanners' old-style JPEG) says how many samples it has here
    oneOrPerSample,
    perBlock,        // one for every strip or tile of every plane
};

// The tags a page's layout is read from: a wrong count there means the
// values read are not the writer's.
struct TCountedTag {
    TTIFFTag tag;
    TCount count;
};

constexpr TCountedTag kCountedTags[] = {
    {TTIFFTag::imageWidth, TCount::one},
    {TTIFFTag::imageLength, TCount::one},
    {TTIFFTag::bitsPerSample, TCount::oneOrPerSample},
    {TTIFFTag::compression, TCount::one},
    {TTIFFTag::photometricInterpretation, TCount::one},
    {TTIFFTag::fillOrder, TCount::one},
    {TTIFFTag::samplesPerPixel, TCount::one},
    {TTIFFTag::rowsPerStrip, TCount::one},
    {TTIFFTag::planarConfiguration, TCount::one},
    {TTIFFTag::t4Options, TCount::one},
    {TTIFFTag::t6Options, TCount::one},
    {TTIFFTag::predictor, TCount::one},
    {TTIFFTag::tileWidth, TCount::one},
    {TTIFFTag::tileLength, TCount::one},
    {TTIFFTag::sampleFormat, TCount::oneOrPerSample},
    {TTIFFTag::stripOffsets, TCount::perBlock},
    {TTIFFTag::stripByteCounts, TCount::perBlock},
    {TTIFFTag::tileOffsets, TCount::perBlock},
    {TTIFFTag::tileByteCounts, TCount::perBlock},
};

uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

// Strips or tiles of all planes; 0 when the layout gives no number.
uint64_t Blocks(const TTIFFImageValues& v, TIETIFFIFDReader& ifd) {
    const uint64_t planes = v.planarConfig == 2 ? static_cast<uint64_t>(v.samplesPerPixel) : 1;
    const int64_t width = ifd.GetInteger(TTIFFTag::imageWidth, 0);
    const int64_t length = ifd.GetInteger(TTIFFTag::imageLength, 0);
    if (width <= 0 || length <= 0) return 0;
    if (v.Tiled())
        return CeilDiv(static_cast<uint64_t>(width), static_cast<uint64_t>(v.tileWidth)) *
               CeilDiv(static_cast<uint64_t>(length), static_cast<uint64_t>(v.tileLength)) * planes;
    return CeilDiv(static_cast<uint64_t>(length), static_cast<uint64_t>(v.rowsPerStrip)) * planes;
}

bool CountAllowed(TCount rule, uint64_t count, const TTIFFImageValues& v, bool samplesStated, uint64_t blocks) {
    switch (rule) {
        case TCount::one: return count == 1;
        case TCount::oneOrPerSample:
            return count == 1 || count == static_cast<uint64_t>(v.samplesPerPixel) || (!samplesStated && count > 0);
        case TCount::perBlock: return blocks == 0 || count == blocks;
    }
    return false;
}

// The entry's data, when not in its value field, lies wholly in the file.
bool DataInFile(TIETIFFIFDReader& ifd, int entry) {
    if (ifd.IsInline(entry) || !ifd.stream) return true;
    const int64_t streamSize = ifd.stream->Size();
    const uint64_t base = ifd.baseOffset > 0 ? static_cast<uint64_t>(ifd.baseOffset) : 0;
    const uint64_t size = streamSize > 0 && static_cast<uint64_t>(streamSize) > base
                              ? static_cast<uint64_t>(streamSize) - base
                              : 0;
    const uint64_t offset = ifd.EntryAt(entry).offset, bytes = ifd.DataSize(entry);
    return offset <= size && bytes <= size - offset;
}

}  // namespace

bool TIFFEntryCountsValid(TIETIFFIFDReader& ifd, const TTIFFImageValues& values) {
    const uint64_t blocks = Blocks(values, ifd);
    const bool samplesStated = ifd.FindTag(TTIFFTag::samplesPerPixel) >= 0;
    for (const TCountedTag& t : kCountedTags) {
        const int entry = ifd.FindTag(t.tag);
        if (entry >= 0 && !CountAllowed(t.count, ifd.EntryAt(entry).count, values, samplesStated, blocks)) return false;
    }
    for (int e = 0; e < ifd.EntryCount(); ++e)
        if (!DataInFile(ifd, e)) return false;
    return true;
}
