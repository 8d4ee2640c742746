// Strip codec speed against libtiff doing the same work, side by side:
//   G4: decode every strip of scan_g4.tif and code it again as Group 4;
//   LZW: decode (with the predictor undone) and encode (predictor applied)
//        every strip of scan_gray_lzw.tif.
// Inputs come from scripts/make-bench-corpus. The ratios ours / libtiff are
// printed after the runs.
#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "bench/BenchRatio.h"
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFPredictor.h"
#include "platform/fs/TStream.h"

namespace {

// A growable memory sink for our encoders.
class TSink : public TStream {
public:
    // Every byte the encoder writes is appended here, and the vector grows as needed.
    std::vector<uint8_t> bytes;
    int64_t Read(void*, int64_t) override { return 0; }
    // Write appends all n bytes and always reports all of them written, so an encoder never sees a
    // short write.
    int64_t Write(const void* b, int64_t n) override {
        auto* p = static_cast<const uint8_t*>(b);
        bytes.insert(bytes.end(), p, p + n);
        return n;
    }
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        return origin == soBeginning ? o : int64_t(bytes.size()) + (origin == soCurrent ? 0 : o);
    }
};

// libtiff over memory, both for reading the input and writing the output.
struct TMemFile {
    // The whole file's bytes. libtiff reads them and writes into them through the Mem callbacks
    // below, with pos as their shared cursor.
    std::vector<char> data;
    toff_t pos = 0;
};
// Copies at most what lies between pos and the end. With 100 bytes, pos 90 and n 20, k is 10. At
// or past the end k is not positive and nothing is read.
tsize_t MemRead(thandle_t h, tdata_t b, tsize_t n) {
    auto* f = static_cast<TMemFile*>(h);
    tsize_t k = std::min<tsize_t>(n, tsize_t(f->data.size()) - tsize_t(f->pos));
    if (k <= 0) return 0;
    std::memcpy(b, f->data.data() + f->pos, size_t(k));
    f->pos += toff_t(k);
    return k;
}
// A write that reaches past the end first grows the vector to pos + n, so after a seek past the
// end the gap is filled with zero bytes. A write inside the data overwrites it in place.
tsize_t MemWrite(thandle_t h, tdata_t b, tsize_t n) {
    auto* f = static_cast<TMemFile*>(h);
    if (f->pos + toff_t(n) > f->data.size()) f->data.resize(size_t(f->pos + n));
    std::memcpy(f->data.data() + f->pos, b, size_t(n));
    f->pos += toff_t(n);
    return n;
}
// SEEK_END offsets count from the current size, and the new position is returned to libtiff.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TMemFile*>(h);
    f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
    return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->data.size(); }
// Mapping hands out the vector's own buffer and size; nothing is allocated, so MemUnmap has
// nothing to undo.
int MemMap(thandle_t h, tdata_t* base, toff_t* size) {
    auto* f = static_cast<TMemFile*>(h);
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Every read, write and seek of the returned TIFF goes to f, so f must outlive the handle.
TIFF* OpenMem(TMemFile& f, const char* mode) {
    return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// One corpus file held in memory, together with its libtiff handle, its layout tags and a copy of
// every strip's raw compressed bytes. Our decoders therefore start from the same bytes libtiff
// reads.
struct TInput {
    TMemFile file;
    TIFF* tif = nullptr;
    uint32_t width = 0, height = 0, rps = 0;
    uint16_t fillOrder = 1, bps = 1, spp = 1, photometric = 0, predictor = 1;
    std::vector<std::vector<uint8_t>> strips;

    // Loads the file, opens it and reads its tags. A missing corpus file throws, with the hint for
    // making the corpus, out of whichever benchmark first asks for it.
    explicit TInput(const char* name) {
        std::ifstream in(BenchCorpusFile(name), std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("missing ") + BenchCorpusFile(name).string() + ": " +
                                     kMakeBenchCorpusHint);
        // The file is read whole into memory, so neither side pays for disk access while it is
        // timed.
        file.data.assign(std::istreambuf_iterator<char>(in), {});
        tif = OpenMem(file, "rm");
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // A RowsPerStrip larger than the image, as a file with one strip for the whole page may
        // carry, is cut to the height. This keeps RowsIn from ever counting rows that do not
        // exist.
        if (rps > height) rps = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        // The byte counts come as libtiff's own array of 64-bit values. Each strip's raw bytes are
        // copied into strips[s], sized to that strip's count.
        uint64_t* counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            std::vector<uint8_t> b(size_t(counts[s]));
            TIFFReadRawStrip(tif, s, b.data(), tmsize_t(b.size()));
            strips.push_back(std::move(b));
        }
    }
    // The handle stays open for the whole life of the input, because the libtiff benchmarks decode
    // through in.tif on every iteration.
    ~TInput() { TIFFClose(tif); }
    // Every strip holds rps rows except the last, which holds what is left. With height 100 and
    // rps 32, strips 0 to 2 hold 32 rows and strip 3 holds 4.
    uint32_t RowsIn(uint32_t s) const { return std::min(rps, height - s * rps); }
};

// Function-local statics, so each file is loaded once on first use and shared by both sides of
// every pair that reads it.
TInput& G4Input() {
    static TInput in("scan_g4.tif");
    return in;
}
TInput& LzwInput() {
    static TInput in("scan_gray_lzw.tif");
    return in;
}

// The output copies the input's geometry and layout, so libtiff codes strips of the same size. The
// predictor tag is set only for LZW, the one compression here that takes it.
void SetOutputTags(TIFF* out, const TInput& in, uint16_t compression) {
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, in.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, in.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, in.bps);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, in.spp);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, in.photometric);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, in.rps);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_LZW) TIFFSetField(out, TIFFTAG_PREDICTOR, in.predictor);
}

// ---- Group 4: decode + re-encode ----

void BM_G4_Ours(benchmark::State& state) {
    TInput& in = G4Input();
    const int w = int(in.width);
    // Bytes in one bilevel row, rounded up: a width of 2481 pixels takes 311 bytes.
    const size_t rb = (in.width + 7) / 8;
    std::vector<uint8_t> row(rb), ref(rb);
    bool aborting = false;
    for (auto _ : state) {
        TSink sink;
        sink.bytes.reserve(in.file.data.size());
        for (uint32_t s = 0; s < in.strips.size(); ++s) {
            const auto& strip = in.strips[s];
            // Each strip is coded on its own, so its first row is decoded against an all-white
            // reference line (white is 1 in decoded rows).
            std::fill(ref.begin(), ref.end(), 0xFF);
            // Encoder state is made fresh for each strip, matching the strip-by-strip decoding.
            TFaxEncoderState enc;
            // bit is the decode position, in bits within the strip, carried from row to row by
            // DecodeFaxRow2D.
            int64_t bit = 0;
            for (uint32_t y = 0; y < in.RowsIn(s); ++y) {
                if (!DecodeFaxRow2D(row.data(), ref.data(), w, strip.data(), int64_t(strip.size()), bit, in.fillOrder,
                                    false)
                         .Whole())
                    state.SkipWithError("G4 decode reported damage");
                // Decoded rows have white = 1; the encoder takes black = 1.
                for (auto& b : row) b = uint8_t(~b);
                // Each inverted row is encoded into the one shared sink, strip after strip.
                EncodeG4Row(row.data(), w, sink, 1, aborting, enc);
            }
            // A null row after the strip's last row marks the end of the strip for the encoder.
            EncodeG4Row(nullptr, w, sink, 1, aborting, enc);
        }
        // Passing the output to DoNotOptimize keeps the compiler from dropping the work.
        benchmark::DoNotOptimize(sink.bytes.data());
    }
}

void BM_G4_Libtiff(benchmark::State& state) {
    TInput& in = G4Input();
    // Room for one decoded strip at full size; the last strip may decode to fewer bytes.
    std::vector<uint8_t> buf(size_t(TIFFStripSize(in.tif)));
    for (auto _ : state) {
        TMemFile outFile;
        // The reserve keeps the output vector's growth from adding copies inside the timing.
        outFile.data.reserve(in.file.data.size() * 2);
        TIFF* out = OpenMem(outFile, "w");
        SetOutputTags(out, in, COMPRESSION_CCITTFAX4);
        for (uint32_t s = 0; s < in.strips.size(); ++s) {
            // Decoding from the open input inside the loop keeps libtiff's decode in the timed
            // work, as ours is. The byte count n it returns is what gets written, so a short last
            // strip is coded at its real size.
            tmsize_t n = TIFFReadEncodedStrip(in.tif, s, buf.data(), tmsize_t(buf.size()));
            TIFFWriteEncodedStrip(out, s, buf.data(), n);
        }
        // Closing writes the directory and ends the output, so that work is part of the timing
        // too.
        TIFFClose(out);
        benchmark::DoNotOptimize(outFile.data.data());
    }
}

// ---- LZW decode ----

void BM_LzwDecode_Ours(benchmark::State& state) {
    TInput& in = LzwInput();
    // Bytes in one row of packed samples: width 2480 with one 8-bit sample gives 2480 x 1 x 8 / 8
    // = 2480.
    const int L = int(in.width * in.spp * in.bps / 8);
    std::vector<uint8_t> image(size_t(L) * in.height);
    for (auto _ : state) {
        uint8_t* dst = image.data();
        for (uint32_t s = 0; s < in.strips.size(); ++s) {
            // The TIFF reader's way: the registered routine, one row a call.
            std::unique_ptr<TIEStripReader> st;
            for (uint32_t y = 0; y < in.RowsIn(s); ++y) {
                // Each call is handed the whole strip's bytes and writes the next L bytes of
                // pixels to dst.
                if (!TIFFLZWDecompress(in.strips[s].data(), int64_t(in.strips[s].size()), dst, L, st, in.fillOrder)
                         .Whole())
                    state.SkipWithError("LZW decode reported damage");
                // With predictor 2, each row is undone in place as soon as it is decoded.
                if (in.predictor == 2 && !UndoPredictor(dst, int(in.width), false, in.bps, in.spp).Whole())
                    state.SkipWithError("predictor not undone");
                // dst walks the image row by row, so the strips land one after another.
                dst += L;
            }
        }
        benchmark::DoNotOptimize(image.data());
    }
}

void BM_LzwDecode_Libtiff(benchmark::State& state) {
    TInput& in = LzwInput();
    const size_t L = in.width * in.spp * in.bps / 8;
    std::vector<uint8_t> image(L * in.height);
    for (auto _ : state) {
        uint8_t* dst = image.data();
        // Each strip is decoded straight into its place in the image, and the count returned moves
        // dst on. The limit L x RowsIn(s) lets the short last strip fit.
        for (uint32_t s = 0; s < in.strips.size(); ++s)
            dst += TIFFReadEncodedStrip(in.tif, s, dst, tmsize_t(L * in.RowsIn(s)));
        benchmark::DoNotOptimize(image.data());
    }
}

// ---- LZW encode ----

std::vector<uint8_t>& LzwPixels() {
    // The encoders' input is the image decoded once by libtiff, whose strip read undoes the
    // predictor. Both encoders therefore start from plain samples and apply the predictor
    // themselves.
    static std::vector<uint8_t> pixels = [] {
        TInput& in = LzwInput();
        const size_t L = in.width * in.spp * in.bps / 8;
        std::vector<uint8_t> image(L * in.height);
        uint8_t* dst = image.data();
        for (uint32_t s = 0; s < in.strips.size(); ++s)
            dst += TIFFReadEncodedStrip(in.tif, s, dst, tmsize_t(L * in.RowsIn(s)));
        return image;
    }();
    return pixels;
}

void BM_LzwEncode_Ours(benchmark::State& state) {
    TInput& in = LzwInput();
    const int L = int(in.width * in.spp * in.bps / 8);
    const auto& pixels = LzwPixels();
    // Rows are copied into this buffer because the predictor rewrites them in place, and the
    // shared pixels must stay as decoded.
    std::vector<uint8_t> row(static_cast<size_t>(L), 0);
    for (auto _ : state) {
        TSink sink;
        sink.bytes.reserve(in.file.data.size() * 2);
        bool aborting = false;
        for (uint32_t s = 0; s < in.strips.size(); ++s) {
            // Made fresh for each strip, so each strip's LZW code starts anew.
            std::unique_ptr<TIEStripWriter> st;
            // The rows of strip s run from s x rps up to s x rps + RowsIn(s) - 1. With rps 32,
            // strip 2 covers rows 64 to 95.
            for (uint32_t y = s * in.rps; y < s * in.rps + in.RowsIn(s); ++y) {
                std::memcpy(row.data(), pixels.data() + size_t(y) * L, size_t(L));
                if (in.predictor == 2) ApplyPredictor(row.data(), int(in.width), false, 8, in.spp);
                TIFFLZWCompress(row.data(), L, sink, st, aborting);
            }
            // A null, empty call after the strip's rows marks the end of its code.
            TIFFLZWCompress(nullptr, 0, sink, st, aborting);
        }
        benchmark::DoNotOptimize(sink.bytes.data());
    }
}

void BM_LzwEncode_Libtiff(benchmark::State& state) {
    TInput& in = LzwInput();
    const size_t L = in.width * in.spp * in.bps / 8;
    const auto& pixels = LzwPixels();
    // Room for one full strip; the last strip is copied and written at its shorter size.
    std::vector<uint8_t> strip(L * in.rps);
    for (auto _ : state) {
        TMemFile outFile;
        outFile.data.reserve(in.file.data.size() * 2);
        TIFF* out = OpenMem(outFile, "w");
        SetOutputTags(out, in, COMPRESSION_LZW);
        for (uint32_t s = 0; s < in.strips.size(); ++s) {
            // libtiff predicts in place, so it gets a fresh copy as ours does.
            size_t n = L * in.RowsIn(s);
            // Strip s starts at row s x rps of the shared pixels.
            std::memcpy(strip.data(), pixels.data() + size_t(s) * in.rps * L, n);
            TIFFWriteEncodedStrip(out, s, strip.data(), tmsize_t(n));
        }
        TIFFClose(out);
        benchmark::DoNotOptimize(outFile.data.data());
    }
}

// Each benchmark runs for at least two seconds and reports in milliseconds.
BENCHMARK(BM_G4_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_G4_Libtiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzwDecode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzwDecode_Libtiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzwEncode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzwEncode_Libtiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // A null handler silences libtiff's warnings, so they do not break into the benchmark table.
    TIFFSetWarningHandler(nullptr);
    benchmark::Initialize(&argc, argv);
    // The reporter keeps each benchmark's times, so the ratios can be worked out after all runs.
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct {
        const char *label, *ours, *theirs;
        double target;
    } pairs[] = {{"G4 decode + re-encode", "BM_G4_Ours", "BM_G4_Libtiff", 1.5},
                 {"LZW decode", "BM_LzwDecode_Ours", "BM_LzwDecode_Libtiff", 1.3},
                 {"LZW encode", "BM_LzwEncode_Ours", "BM_LzwEncode_Libtiff", 1.3}};
    // CPU time is the fairer figure on a shared machine; wall time is shown too.
    std::cout << "\nratio ours / libtiff: cpu, wall (target)\n";
    for (const auto& p : pairs) {
        double wall = reporter.Real(p.ours, p.theirs);
        if (wall <= 0) continue;
        std::printf("  %-22s %.2f  %.2f  (<= %.1f)\n", p.label, reporter.Cpu(p.ours, p.theirs), wall, p.target);
    }
    return 0;
}
