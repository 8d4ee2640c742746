#pragma once
// A libjpeg decompressor that reads headers only: what a describe or a
// table read needs, destroyed with the value whatever path leaves.
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegStreamManagers.h"

struct TJpegHeaderReader {
    jpeg_decompress_struct d{};
    quillet::detail::TJpegErrorManager errors;
    quillet::detail::TJpegSourceManager source;
    bool created = false;
    ~TJpegHeaderReader() {
        if (created) jpeg_destroy_decompress(&d);
    }
};
