#pragma once
// What a page's header may claim before its bitmap is allocated: a decoded
// size under the process's cap and, for uncompressed data, no more rows
// than the file comes near holding.
#include <cstdint>
#include <string>

#include "codecs/tiff/TIFFImageValues.h"
#include "imaging/IETypes.h"

// Why the page may not be decoded into a bitmap of `format` (with an 8-bit
// alpha channel when alpha is set), or empty when it may. base is where the
// file starts in the stream, streamSize the stream's size; cap the load's own
// cap on decoded bytes (0: the process's).
std::string TIFFPageRefusal(const TTIFFImageValues& values, TIEPixelFormat format, bool alpha, int64_t base,
                            int64_t streamSize, int64_t cap = 0);
// The same for a decode into `bytes` of memory (a page in its own samples).
std::string TIFFDecodeRefusal(const TTIFFImageValues& values, int64_t bytes, int64_t base, int64_t streamSize,
                              int64_t cap = 0);
