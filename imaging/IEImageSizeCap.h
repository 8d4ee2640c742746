#pragma once
// The cap on the decoded size of one image. A header can claim any size in
// a few bytes; a load compares what it would allocate with the cap before it
// allocates anything large.
#include <cstdint>
#include <string>

#include "imaging/IETypes.h"

// 4 GiB: larger than any page a scanner makes, small enough for a desktop.
constexpr int64_t kIEDefaultMaxImageBytes = int64_t{4} << 30;

// Bytes a bitmap of this size and format takes (rows as the bitmap pads
// them), with an 8-bit alpha channel when alpha is set. Saturates at
// INT64_MAX for sizes no machine holds.
int64_t IEDecodedImageBytes(int64_t width, int64_t height, TIEPixelFormat format, bool alpha);

// The cap a load works to: its own when it names one (cap > 0), else the
// process's (TIEGlobalSettings::maxImageBytes).
int64_t IEImageCap(int64_t cap = 0);

// True when bytes exceed that cap.
bool IEAboveImageCap(int64_t bytes, int64_t cap = 0);

// The refusal for a load: "image too large: W x H needs N bytes decoded, above
// the cap of C bytes".
std::string IEImageTooLargeText(int64_t width, int64_t height, int64_t bytes, int64_t cap = 0);
