#pragma once
// An image whose samples no pixel format holds (16-bit CMYK, 12 or 24-bit
// samples, signed or floating-point samples, several extra samples): its rows
// kept exactly as a file stores them, one plane of all samples (chunky) or
// one plane per sample (separate). Samples narrower than a byte or not a
// whole number of bytes are packed most significant bit first; samples of
// 16, 24, 32 and 64 bits are little-endian, whatever the file's order.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

enum class TIESampleKind : uint8_t { unsignedInt, signedInt, ieeeFloat };

struct TIESampleLayout {
    int64_t width = 0;
    int64_t height = 0;
    int samplesPerPixel = 1;
    int bitsPerSample = 8;  // 1..64
    TIESampleKind kind = TIESampleKind::unsignedInt;
    bool separatePlanes = false;

    int Planes() const { return separatePlanes ? samplesPerPixel : 1; }
    int SamplesPerPlane() const { return separatePlanes ? 1 : samplesPerPixel; }
    // Bytes of one row of one plane, padded to a byte.
    int64_t RowBytes() const;
    // Whole bytes per sample, or 0 for packed depths.
    int SampleBytes() const { return bitsPerSample % 8 == 0 ? bitsPerSample / 8 : 0; }
    bool Valid() const;
};

class TIESampleFrame {
public:
    // Empty frame; Allocate gives it rows (all zero). False, leaving it
    // empty, when the layout is invalid or its bytes pass the cap
    // (IEImageSizeCap.h; cap 0: the process's), with `error` "tooLarge" then.
    bool Allocate(const TIESampleLayout& layout, int64_t cap = 0);
    // Frames allocated from now on leave room around the picture for an
    // enlargement by up to these widths, so that Enlarge fills the border
    // and moves no row (when the left width ends on a byte and the enlarged
    // frame is within the cap). Zeros end the request. Samples are the same
    // either way.
    void ReserveMargins(int64_t left, int64_t top, int64_t right, int64_t bottom);
    // Frees the rows; the reserved margins stay.
    void Clear();
    bool IsEmpty() const { return planes_.empty(); }
    const TIESampleLayout& Layout() const { return layout_; }
    int64_t Width() const { return layout_.width; }
    int64_t Height() const { return layout_.height; }
    const std::string& Error() const { return error_; }
    // Bytes the layout takes; INT64_MAX when no machine holds it.
    static int64_t BytesOf(const TIESampleLayout& layout);

    uint8_t* Row(int plane, int64_t y) { return planes_[static_cast<size_t>(plane)].get() + origin_ + y * stride_; }
    const uint8_t* Row(int plane, int64_t y) const {
        return planes_[static_cast<size_t>(plane)].get() + origin_ + y * stride_;
    }

    // Sample s of pixel x of row y, as its raw bit pattern (zero-extended).
    uint64_t Sample(int64_t x, int64_t y, int s) const;
    void SetSample(int64_t x, int64_t y, int s, uint64_t value);

    // The picture placed in a larger frame of the same layout, the new
    // columns and rows filled with fill[s] for sample s (raw bit patterns;
    // missing entries 0). False, the frame unchanged, when the size is out
    // of range or passes the cap.
    bool Enlarge(int64_t left, int64_t top, int64_t right, int64_t bottom, const std::vector<uint64_t>& fill,
                 int64_t cap = 0);
    // A one-sample frame made three samples wide (gray to RGB of the same
    // format), each extra sample kept after them. False when it would pass the cap.
    bool SpreadFirstSample(int copies, int64_t cap = 0);

private:
    struct TFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    bool EnlargeInPlace(int64_t left, int64_t top, int64_t right, int64_t bottom, const std::vector<uint64_t>& fill);

    TIESampleLayout layout_;
    int64_t rowBytes_ = 0;
    // Each plane is one block of blockRows_ rows of stride_ bytes; the
    // picture's first row starts origin_ bytes into it.
    int64_t stride_ = 0;
    int64_t blockRows_ = 0;
    int64_t origin_ = 0;
    std::vector<std::unique_ptr<uint8_t, TFree>> planes_;
    int64_t reserve_[4] = {0, 0, 0, 0};  // left, top, right, bottom
    std::string error_;
};
