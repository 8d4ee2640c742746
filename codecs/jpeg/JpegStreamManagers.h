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

struct TJpegSourceManager {
    jpeg_source_mgr pub{};  // must stay first
    TStream* stream = nullptr;
    bool* abortFlag = nullptr;
    std::vector<JOCTET> buffer;
    bool anyRead = false;      // something came from this stream
    bool insertedEnd = false;  // the data ran out and an end marker was made up
};

// Attaches (or re-attaches, reusing the buffer) the manager to a stream and
// installs it as cinfo's source.
void JpegAttachSource(j_decompress_ptr cinfo, TJpegSourceManager& mgr, TStream& stream, bool* abortFlag);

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
