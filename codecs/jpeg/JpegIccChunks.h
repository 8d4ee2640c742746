#pragma once
// ICC profiles in JPEG files: APP2 payloads "ICC_PROFILE", 0, sequence
// number, chunk count, then a slice of the profile.
#include <cstdint>
#include <vector>

#include "platform/fs/TStream.h"

class TIOParamsVals;

namespace quillet::detail {

constexpr int kIccChunkData = 32000;  // profile bytes per chunk we write

// Walks the markers from the stream's position and assembles the profile
// from its chunks in sequence order; empty when there is none. The stream
// position is restored.
std::vector<uint8_t> JpegCollectIccProfile(TStream& stream);

// Splits a profile into APP2 payloads of at most kIccChunkData profile bytes.
std::vector<std::vector<uint8_t>> JpegIccChunkPayloads(const uint8_t* profile, size_t size);

// True when an APP2 payload is an ICC chunk (at least its 14-byte header).
bool JpegIsIccChunk(const uint8_t* payload, size_t length);

}  // namespace quillet::detail

// Collects the ICC chunks ahead of the image and loads the profile into the
// record's inputProfile (created on demand). The stream position is restored.
void ReadIccChunks(TStream& stream, TIOParamsVals& params);
