/*
 * Zstandard strip coding: decoding one frame per strip into a bounded sink, compressing a whole
 * buffer in one call, and a streaming writer that feeds rows into one frame and flushes it to the
 * stream. The effort setting maps to a zstd level the same way on both write paths.
 */
#include "codecs/tiff/TIFFZstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "platform/fs/TStream.h"

namespace {

// Windows past 128 MiB (level 19 uses 8 MiB) only serve a hostile header.
constexpr int kWindowLogMax = 27;

// Effort 0 or below gives level 1, effort 1 gives 9, and anything above gives 19.
int ZstdLevel(int level) { return level <= 0 ? 1 : level == 1 ? 9 : 19; }

}  // namespace

TStripResult UnzstdStrip(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted, bool exact) {
    TStripOutput sink(out, wanted, exact);
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (!d) return StripUnusable(kStripNoMemory);
    // A frame whose header asks for a window above 2^27 then fails as an error rather than being
    // allocated.
    ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kWindowLogMax);
    ZSTD_inBuffer in{input, static_cast<size_t>(count), 0};
    const char* reason = nullptr;
    bool ended = false;
    while (!reason && !ended) {
        if (sink.TooLong()) {
            reason = kStripTooLong;
            break;
        }
        ZSTD_outBuffer o{sink.Window(), sink.Room(), 0};
        const size_t rc = ZSTD_decompressStream(d, &o, &in);
        // Counted before the error check, so bytes decoded before a failure still reach the sink
        // and `Finish`.
        sink.Took(o.pos);
        if (ZSTD_isError(rc))
            reason = ZSTD_getErrorCode(rc) == ZSTD_error_checksum_wrong ? kStripBadChecksum
                     : ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation ? kStripNoMemory
                                                                             : kStripBadCode;
        else if (rc == 0)
            ended = true;
        // Input used up and the output not full: nothing more will come.
        else if (in.pos == in.size && o.pos < o.size)
            reason = kStripEndedEarly;
    }
    ZSTD_freeDCtx(d);
    return sink.Finish(ended, reason);
}

bool ZstdCompress(const std::vector<uint8_t>& in, int level, std::vector<uint8_t>& out) {
    // `ZSTD_compressBound` is the worst-case output size, so the single `ZSTD_compress` call
    // cannot run out of room; the vector is then shrunk to the real size.
    out.resize(ZSTD_compressBound(in.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), ZstdLevel(level));
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}

struct TIEZstdStripWriter::TImpl {
    TStream& out;
    bool& aborting;
    ZSTD_CCtx* c = nullptr;
    std::vector<uint8_t> buf = std::vector<uint8_t>(ZSTD_CStreamOutSize());

    TImpl(TStream& o, bool& a) : out(o), aborting(a) {}

    // Codes what `in` holds with `mode`; false on a library failure.
    bool Run(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        for (;;) {
            ZSTD_outBuffer o{buf.data(), buf.size(), 0};
            const size_t left = ZSTD_compressStream2(c, &o, &in, mode);
            if (ZSTD_isError(left)) return false;
            const int64_t n = static_cast<int64_t>(o.pos);
            // A short write only raises `aborting`; the loop goes on so the context still finishes
            // its frame.
            if (n > 0 && out.Write(buf.data(), n) != n) aborting = true;
            // With `ZSTD_e_end` it loops until the library reports 0 bytes left to flush (frame
            // closed); with `ZSTD_e_continue` it returns once the input is consumed, leaving data
            // buffered in the context.
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
        }
    }
};

TIEZstdStripWriter::TIEZstdStripWriter(TStream& out, int level, bool& aborting)
    : impl_(std::make_unique<TImpl>(out, aborting)) {
    impl_->c = ZSTD_createCCtx();
    // On failure `aborting` is raised; a null context makes `Write` and `Close` do nothing.
    if (!impl_->c || ZSTD_isError(ZSTD_CCtx_setParameter(impl_->c, ZSTD_c_compressionLevel, ZstdLevel(level))))
        aborting = true;
}

TIEZstdStripWriter::~TIEZstdStripWriter() { ZSTD_freeCCtx(impl_->c); }

void TIEZstdStripWriter::Write(const uint8_t* row, int64_t length) {
    TImpl& m = *impl_;
    if (!m.c || !row || length <= 0) return;
    ZSTD_inBuffer in{row, static_cast<size_t>(length), 0};
    if (!m.Run(in, ZSTD_e_continue)) m.aborting = true;
}

void TIEZstdStripWriter::Close() {
    TImpl& m = *impl_;
    if (!m.c) return;
    ZSTD_inBuffer in{nullptr, 0, 0};
    if (!m.Run(in, ZSTD_e_end)) m.aborting = true;
    ZSTD_freeCCtx(m.c);
    // Nulled so a second `Close` returns early and the destructor frees null, which libzstd
    // accepts.
    m.c = nullptr;
}
