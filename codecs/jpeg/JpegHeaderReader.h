#pragma once
// A libjpeg decompressor that reads headers only: what a describe or a
// table read needs, destroyed with the value whatever path leaves. Keep it
// where it was made (on the heap): libjpeg's error exit jumps back into it.
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegStreamManagers.h"

struct TJpegHeaderReader {
    jpeg_decompress_struct d{};
    quillet::detail::TJpegErrorManager errors;
    quillet::detail::TJpegSourceManager source;
    bool created = false;
    bool abort = false;

    TJpegHeaderReader() = default;
    TJpegHeaderReader(const TJpegHeaderReader&) = delete;
    TJpegHeaderReader& operator=(const TJpegHeaderReader&) = delete;
    ~TJpegHeaderReader() {
        if (created) jpeg_destroy_decompress(&d);
    }

    // Finds the datastream (a start marker within the first 150 bytes) and
    // reads its header, no scan; false when there is none or it is bad.
    bool ReadHeader(TStream& stream) {
        const int64_t start = FindJpegStart(stream, true);
        if (start < 0) return false;
        stream.SetPosition(start);
        d.err = quillet::detail::JpegInitErrorManager(errors, &abort);
        if (!quillet::detail::JpegGuarded(&d, [&] { jpeg_create_decompress(&d); })) return false;
        created = true;
        quillet::detail::JpegAttachSource(&d, source, stream, &abort);
        return !abort && quillet::detail::JpegGuarded(&d, [&] { jpeg_read_header(&d, TRUE); }) && !abort;
    }
};
