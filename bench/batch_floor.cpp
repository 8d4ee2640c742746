// The floor of a batch run: one process bordering every file it is given, in
// place, with nothing but the codec libraries. A JPEG is decoded by
// libjpeg-turbo into one buffer reused from file to file, only the border is
// filled, and it is encoded at quality 80 (2x2 chroma) into a temporary file
// that is fsynced and renamed over the original; a TIFF goes through libtiff
// with its own compression (bench/TiffFloor.h). scripts/bench-batch runs it
// beside quillet-batch.
//
//   bench_batch_floor WIDTH FILE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include "bench/TiffFloor.h"

namespace fs = std::filesystem;

namespace {

// One buffer for the whole run: grown, never shrunk.
std::vector<uint8_t>& Buffer(size_t bytes) {
    static std::vector<uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer;
}

bool JpegFloorOnce(const fs::path& file, int border) {
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr je{};
    d.err = jpeg_std_error(&je);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const size_t w = d.output_width + 2 * size_t(border), h = d.output_height + 2 * size_t(border);
    const size_t stride = w * 3;
    uint8_t* img = Buffer(stride * h).data();
    std::memset(img, 0xFF, stride * border);
    std::memset(img + stride * (h - border), 0xFF, stride * border);
    while (d.output_scanline < d.output_height) {
        uint8_t* row = img + stride * (border + d.output_scanline);
        std::memset(row, 0xFF, size_t(border) * 3);
        std::memset(row + stride - size_t(border) * 3, 0xFF, size_t(border) * 3);
        JSAMPROW p = row + border * 3;
        jpeg_read_scanlines(&d, &p, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(in);

    const fs::path temp = file.string() + ".floor-tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct c{};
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
        JSAMPROW p = img + stride * c.next_scanline;
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
    return std::rename(temp.c_str(), file.c_str()) == 0;
}

bool IsTiff(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".tif" || ext == ".tiff";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_batch_floor WIDTH FILE...\n");
        return 2;
    }
    const int border = std::atoi(argv[1]);
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path file = argv[i];
        if (!(IsTiff(file) ? TiffFloorOnce(file, border) : JpegFloorOnce(file, border))) {
            std::fprintf(stderr, "floor failed: %s\n", argv[i]);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
