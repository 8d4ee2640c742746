/*
 * Decodes one strip's .xz stream into a bounded output sink in a single call, and encodes one
 * strip as an .xz stream fed row by row. The writer keeps one liblzma encoder in its TImpl, opened
 * by the constructor. Each Write codes its rows at once, and Close writes the stream's end and
 * frees the encoder, so every Write must come before Close. Every library or output failure is
 * reported through the shared aborting flag, not a return value.
 */
#include "codecs/tiff/TIFFLzma.h"

#include <lzma.h>

#include <algorithm>

#include "platform/fs/TStream.h"

namespace {

// A dictionary beyond what any preset uses (64 MiB at preset 9) is not worth
// the memory a hostile header would ask for.
constexpr uint64_t kDecoderMemory = uint64_t{256} << 20;

// Maps a liblzma result to a strip reason. LZMA_BUF_ERROR under LZMA_FINISH means no progress was
// possible, here because the input ran out before the stream's end; any other failure counts as
// bad data.
const char* Reason(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return kStripNoMemory;
        case LZMA_BUF_ERROR: return kStripEndedEarly;
        default: return kStripBadCode;
    }
}

}  // namespace

TStripResult UnxzStrip(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) {
    TStripOutput sink(out, wanted);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, kDecoderMemory, 0) != LZMA_OK) return StripUnusable(kStripNoMemory);
    s.next_in = input;
    s.avail_in = static_cast<size_t>(count);
    lzma_ret rc = LZMA_OK;
    // The loop stops when the stream ends, fails, or the sink passes its limit; since LZMA_FINISH
    // says no more input will come, input that runs out early shows up as LZMA_BUF_ERROR rather
    // than a silent stop.
    while (rc == LZMA_OK && !sink.TooLong()) {
        s.next_out = sink.Window();
        s.avail_out = sink.Room();
        const size_t room = s.avail_out;
        rc = lzma_code(&s, LZMA_FINISH);
        // Only what this call produced is counted: the room before the call minus the room left
        // after it.
        sink.Took(room - s.avail_out);
    }
    lzma_end(&s);
    // Overflow is tested first because the loop can stop on it while rc is still LZMA_OK.
    if (sink.TooLong()) return sink.Finish(false, kStripTooLong);
    return sink.Finish(rc == LZMA_STREAM_END, Reason(rc));
}

struct TIELzmaStripWriter::TImpl {
    TStream& out;
    bool& aborting;
    lzma_stream s = LZMA_STREAM_INIT;
    bool open = false;
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536);

    TImpl(TStream& o, bool& a) : out(o), aborting(a) {}

    // Codes what is given with `action`; false on a library failure.
    bool Run(lzma_action action) {
        for (;;) {
            s.next_out = buf.data();
            s.avail_out = buf.size();
            const lzma_ret rc = lzma_code(&s, action);
            const int64_t n = static_cast<int64_t>(buf.size() - s.avail_out);
            // A short write only raises aborting; coding goes on, so the encoder is still driven
            // to the state the caller asked for.
            if (n > 0 && out.Write(buf.data(), n) != n) aborting = true;
            if (rc == LZMA_STREAM_END) return true;
            if (rc != LZMA_OK) return false;
            // With LZMA_RUN this returns once all input is consumed; with LZMA_FINISH it keeps
            // draining the buffer until LZMA_STREAM_END.
            if (action == LZMA_RUN && s.avail_in == 0) return true;
        }
    }
};

TIELzmaStripWriter::TIELzmaStripWriter(TStream& out, int level, bool& aborting)
    : impl_(std::make_unique<TImpl>(out, aborting)) {
    // For example, level 0 or below gives preset 1, level 1 gives preset 6, and any higher level
    // gives preset 6 with the extreme flag; LZMA_CHECK_NONE writes no integrity check.
    const uint32_t preset = level <= 0 ? 1 : level == 1 ? LZMA_PRESET_DEFAULT : (LZMA_PRESET_DEFAULT | LZMA_PRESET_EXTREME);
    if (lzma_easy_encoder(&impl_->s, preset, LZMA_CHECK_NONE) != LZMA_OK) {
        aborting = true;
        return;
    }
    impl_->open = true;
}

TIELzmaStripWriter::~TIELzmaStripWriter() {
    if (impl_->open) lzma_end(&impl_->s);
}

void TIELzmaStripWriter::Write(const uint8_t* row, int64_t length) {
    TImpl& m = *impl_;
    if (!m.open || !row || length <= 0) return;
    m.s.next_in = row;
    m.s.avail_in = static_cast<size_t>(length);
    if (!m.Run(LZMA_RUN)) m.aborting = true;
}

void TIELzmaStripWriter::Close() {
    TImpl& m = *impl_;
    if (!m.open) return;
    m.s.next_in = nullptr;
    m.s.avail_in = 0;
    if (!m.Run(LZMA_FINISH)) m.aborting = true;
    // The encoder is freed here and open is cleared, so the destructor does not end it a second
    // time.
    lzma_end(&m.s);
    m.open = false;
}
