#pragma once
// The bordered frame's coefficients, held once: libjpeg's decoder writes
// the picture's blocks straight to their place in the frame, and the
// encoder reads the whole frame from the same memory. Both reach it through
// the block-array calls of their memory managers, which these hooks replace.
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace quillet::detail {

// One component's frame, in blocks.
struct TFrameComponent {
    JDIMENSION left = 0, top = 0;       // where the picture's first block goes
    JDIMENSION width = 0, height = 0;   // the frame's blocks, whole iMCUs
};

class TJpegBlockFrame {
public:
    TJpegBlockFrame() = default;
    ~TJpegBlockFrame();
    TJpegBlockFrame(const TJpegBlockFrame&) = delete;
    TJpegBlockFrame& operator=(const TJpegBlockFrame&) = delete;

    // Before jpeg_read_coefficients: the arrays the decoder asks for (one a
    // component, in order) become windows on the frame at the picture's
    // place. Uses d->client_data.
    void AttachDecoder(jpeg_decompress_struct* d, const std::vector<TFrameComponent>& components);
    // After jpeg_create_compress: the encoder reads the frame's arrays.
    static void AttachEncoder(jpeg_compress_struct* c);
    // For jpeg_write_coefficients; null until the decoder asked for every component.
    jvirt_barray_ptr* FrameArrays();

    // A frame row of a component (rowBlocks blocks, the allocated width).
    JBLOCKROW Row(int component, JDIMENSION row) const;
    JDIMENSION RowBlocks(int component) const;
    JDIMENSION Rows(int component) const;
    // The blocks the decoder may have written on a row or below the
    // picture past its real ones: the padding of its last MCUs.
    JDIMENSION DecodedWidth(int component) const;
    JDIMENSION DecodedHeight(int component) const;

    struct TView;
    struct TBlocks;

private:
    static jvirt_barray_ptr RequestBlocks(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                          JDIMENSION rows, JDIMENSION maxAccess);
    static JBLOCKARRAY AccessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                                    boolean writable);

    std::vector<TFrameComponent> layout_;
    std::vector<TBlocks*> blocks_;  // owned; raw, as the hooks fill them inside libjpeg's frames
    std::vector<jvirt_barray_ptr> frameArrays_;
};

}  // namespace quillet::detail
