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

#include "bench/JpegFloor.h"
#include "bench/TiffFloor.h"

namespace fs = std::filesystem;

namespace {

bool JpegFloorOnce(const fs::path& file, int border) {
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr je{};
    d.err = jpeg_std_error(&je);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    // One buffer for the whole run: grown, never shrunk.
    static std::vector<uint8_t> img;
    size_t w = 0, h = 0;
    DecodeBorderedJpeg(d, size_t(border), img, w, h);
    jpeg_destroy_decompress(&d);
    std::fclose(in);

    const fs::path temp = file.string() + ".floor-tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return false;
    EncodeFloorJpeg(out, img.data(), w, h);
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
