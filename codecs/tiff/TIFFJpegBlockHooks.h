#pragma once
// A way around the pixels for JPEG TIFF blocks: a load can hand on each
// strip or tile as stored, and a save can take each block's datastream
// ready-made, the tags and layout still written as any save writes them.
// The hooks are the thread's, set by one run for one load or save.
#include <cstdint>
#include <functional>
#include <vector>

class TStream;

struct TTIFFJpegBlockHooks {
    // Each whole page's block as stored, after the page's JPEGTables (may
    // be empty), with its place on the page.
    std::function<void(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& data, int64_t left,
                       int64_t top)>
        stored;
    // Writes the complete datastream of the block at (left, top), width by
    // rows, at the stream's position; false when it cannot.
    std::function<bool(TStream& out, int left, int top, int width, int rows)> encoded;
};

TTIFFJpegBlockHooks& TIFFJpegBlockHooks();

// Sets the thread's hooks while alive.
class TTIFFJpegBlockHookScope {
public:
    explicit TTIFFJpegBlockHookScope(TTIFFJpegBlockHooks hooks) { TIFFJpegBlockHooks() = std::move(hooks); }
    ~TTIFFJpegBlockHookScope() { TIFFJpegBlockHooks() = {}; }
    TTIFFJpegBlockHookScope(const TTIFFJpegBlockHookScope&) = delete;
    TTIFFJpegBlockHookScope& operator=(const TTIFFJpegBlockHookScope&) = delete;
};
