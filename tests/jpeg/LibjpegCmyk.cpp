/*
 * Runs libjpeg's compressor and decompressor over in-memory buffers for four-component images.
 * Every fatal library error becomes a longjmp back to the setjmp in Encode or Decode, which then
 * destroys the library object and returns false. Everything the jump returns to lives in a
 * TEncoding or TDecoding object owned by the public wrapper, not in locals of the jumping frame.
 * LibjpegEncodeCmyk turns failure into an empty string, while LibjpegDecodeCmyk records it in the
 * image's ok flag. PlaceOnCanvas builds a padded copy of an image.
 */
#include "tests/jpeg/LibjpegCmyk.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace quillet::test {

namespace {

// Everything the jump may come back to lives here, not in the jumping frame.
struct TErrorJump {
    jpeg_error_mgr pub{};  // first: the library sees only this part
    std::jmp_buf jump{};
};

// Installed as error_exit, so libjpeg calls it instead of exiting on a fatal error. The cast back
// from c->err is valid only because pub is TErrorJump's first member and err points at it.
void JumpBack(j_common_ptr c) { std::longjmp(reinterpret_cast<TErrorJump*>(c->err)->jump, 1); }

struct TEncoding {
    jpeg_compress_struct c{};
    TErrorJump err;
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output with malloc, so the buffer is released with free here, on
    // both success and failure.
    ~TEncoding() { std::free(memory); }
};

bool Encode(TEncoding* e, const TCmykImage* image, J_COLOR_SPACE target, int quality, bool adobeMarker) {
    e->c.err = jpeg_std_error(&e->err.pub);
    e->err.pub.error_exit = JumpBack;
    // Returns 0 when first called. It returns again, nonzero, after JumpBack's longjmp; a partly
    // written buffer is then left for ~TEncoding to free.
    if (setjmp(e->err.jump)) {
        jpeg_destroy_compress(&e->c);
        return false;
    }
    jpeg_create_compress(&e->c);
    jpeg_mem_dest(&e->c, &e->memory, &e->size);
    e->c.image_width = static_cast<JDIMENSION>(image->width);
    e->c.image_height = static_cast<JDIMENSION>(image->height);
    // The input is always four CMYK samples a pixel, set before jpeg_set_defaults because the
    // defaults depend on in_color_space.
    e->c.input_components = 4;
    e->c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&e->c);
    jpeg_set_colorspace(&e->c, target);
    jpeg_set_quality(&e->c, quality, TRUE);
    // Set after jpeg_set_colorspace, which itself sets write_Adobe_marker for CMYK and YCCK;
    // setting it earlier would be overwritten.
    e->c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&e->c, TRUE);
    while (e->c.next_scanline < e->c.image_height) {
        // Row y starts at At(0, y). The const_cast only meets JSAMPROW's non-const type, since the
        // compressor reads input rows.
        JSAMPROW row = const_cast<JSAMPROW>(image->At(0, static_cast<int>(e->c.next_scanline)));
        jpeg_write_scanlines(&e->c, &row, 1);
    }
    jpeg_finish_compress(&e->c);
    jpeg_destroy_compress(&e->c);
    return true;
}

struct TDecoding {
    jpeg_decompress_struct d{};
    TErrorJump err;
    TCmykImage image;
};

bool Decode(TDecoding* e, const std::string* jpeg, bool smooth) {
    e->d.err = jpeg_std_error(&e->err.pub);
    e->err.pub.error_exit = JumpBack;
    if (setjmp(e->err.jump)) {
        jpeg_destroy_decompress(&e->d);
        return false;
    }
    jpeg_create_decompress(&e->d);
    jpeg_mem_src(&e->d, reinterpret_cast<const unsigned char*>(jpeg->data()), static_cast<unsigned long>(jpeg->size()));
    jpeg_read_header(&e->d, TRUE);
    // Recorded before the check, so a rejected file still reports its colour space.
    e->image.stored = e->d.jpeg_color_space;
    if (e->d.jpeg_color_space != JCS_CMYK && e->d.jpeg_color_space != JCS_YCCK) {
        jpeg_destroy_decompress(&e->d);
        return false;
    }
    // A YCCK file is converted to CMYK by the library, so the output is always four CMYK samples.
    e->d.out_color_space = JCS_CMYK;
    e->d.do_fancy_upsampling = smooth ? TRUE : FALSE;
    jpeg_start_decompress(&e->d);
    // The output size is known only after jpeg_start_decompress.
    e->image.width = static_cast<int>(e->d.output_width);
    e->image.height = static_cast<int>(e->d.output_height);
    e->image.samples.resize(size_t(e->image.width) * e->image.height * 4);
    while (e->d.output_scanline < e->d.output_height) {
        // Rows are packed, so row y begins y * width * 4 bytes in.
        JSAMPROW row = e->image.samples.data() + size_t(e->d.output_scanline) * e->image.width * 4;
        jpeg_read_scanlines(&e->d, &row, 1);
    }
    jpeg_finish_decompress(&e->d);
    jpeg_destroy_decompress(&e->d);
    return true;
}

}  // namespace

std::string LibjpegEncodeCmyk(const TCmykImage& image, J_COLOR_SPACE target, int quality, bool adobeMarker) {
    TEncoding e;
    if (!Encode(&e, &image, target, quality, adobeMarker)) return {};
    return std::string(reinterpret_cast<const char*>(e.memory), e.size);
}

TCmykImage LibjpegDecodeCmyk(const std::string& jpeg, bool smooth) {
    TDecoding e;
    e.image.ok = Decode(&e, &jpeg, smooth);
    // Returned even on failure, carrying stored and whatever samples were read.
    return e.image;
}

// The output measures width + left + right by height + top + bottom. For example, a 3 x 2 image
// with top 1, left 2, right 1 and bottom 0 gives 6 x 3. Every pixel is filled first, then each
// source row y is copied to (left, top + y).
TCmykImage PlaceOnCanvas(const TCmykImage& image, int top, int left, int right, int bottom, const uint8_t fill[4]) {
    TCmykImage out;
    out.width = image.width + left + right;
    out.height = image.height + top + bottom;
    out.samples.resize(size_t(out.width) * out.height * 4);
    for (size_t i = 0; i < out.samples.size(); i += 4) std::memcpy(&out.samples[i], fill, 4);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(const_cast<uint8_t*>(out.At(left, top + y)), image.At(0, y), size_t(image.width) * 4);
    out.ok = true;
    return out;
}

}  // namespace quillet::test
