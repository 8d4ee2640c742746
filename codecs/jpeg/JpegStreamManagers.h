#pragma once
// libjpeg source and destination managers over our streams, and the two
// stream walks other codecs use (start search and datastream length).
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "platform/fs/TStream.h"

namespace quillet::detail {

constexpr int kJpegIoBufferSize = 65536;
// The most bytes the library is handed at once. libjpeg-turbo decodes
// sequential Huffman data on a fast path whenever it holds 512 bytes or more
// per block of an MCU, and that path turns a code no table holds into a zero
// without the warning its slow path gives: so the library never holds that
// much, and every bad code is reported.
constexpr int kJpegFeedSize = 511;

struct TJpegSourceManager {
    jpeg_source_mgr pub{};  // must stay first
    TStream* stream = nullptr;
    bool* abortFlag = nullptr;
    std::vector<JOCTET> buffer;
    size_t held = 0;  // bytes of buffer read from the stream
    size_t fed = 0;   // of which the library has been handed these
    bool anyRead = false;      // something came from this stream
    bool insertedEnd = false;  // the data ran out and an end marker was made up
};

// Attaches (or re-attaches, reusing the buffer) the manager to a stream and
// installs it as cinfo's source.
void JpegAttachSource(j_decompress_ptr cinfo, TJpegSourceManager& mgr, TStream& stream, bool* abortFlag);

// Bytes read from the stream that the library has not consumed: the stream
// position less these is where the library stands.
int64_t JpegSourceUnread(const TJpegSourceManager& mgr);

struct TJpegDestinationManager {
    jpeg_destination_mgr pub{};  // must stay first
    TStream* stream = nullptr;
    bool* abortFlag = nullptr;
    std::vector<JOCTET> buffer;
    bool writeFailed = false;
};

void JpegAttachDestination(j_compress_ptr cinfo, TJpegDestinationManager& mgr, TStream& stream, bool* abortFlag);

}  // namespace quillet::detail

#include "codecs/jpeg/JpegReader.h"  // FindJpegStart, MeasureJpegStream
