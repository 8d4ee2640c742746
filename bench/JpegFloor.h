#pragma once
// The libjpeg-turbo floor of a bordered JPEG: decode into a buffer that
// already has room for the border, fill only the border, encode at quality
// 80 with 2x2 chroma (what quillet-batch writes by default).
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

// Decodes what d reads (its source set, its header not yet read) into img,
// grown as needed and never shrunk, with a white border around the picture;
// gives the bordered width and height.
inline void DecodeBorderedJpeg(jpeg_decompress_struct& d, size_t border, std::vector<uint8_t>& img, size_t& w,
                               size_t& h) {
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    w = d.output_width + 2 * border;
    h = d.output_height + 2 * border;
    const size_t stride = w * 3;
    if (img.size() < stride * h) img.resize(stride * h);
    std::memset(img.data(), 0xFF, stride * border);
    std::memset(img.data() + stride * (h - border), 0xFF, stride * border);
    while (d.output_scanline < d.output_height) {
        uint8_t* row = img.data() + stride * (border + d.output_scanline);
        std::memset(row, 0xFF, border * 3);
        std::memset(row + stride - border * 3, 0xFF, border * 3);
        JSAMPROW p = row + border * 3;
        jpeg_read_scanlines(&d, &p, 1);
    }
    jpeg_finish_decompress(&d);
}

// Encodes the w x h BGR picture at img into out.
inline void EncodeFloorJpeg(FILE* out, const uint8_t* img, size_t w, size_t h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr je{};
    c.err = jpeg_std_error(&je);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = const_cast<uint8_t*>(img) + w * 3 * c.next_scanline;
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}
