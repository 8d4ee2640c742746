/*
 * Adapts TStream to libjpeg's source and destination managers and adds two byte walks over a
 * stream: FindJpegStart for the SOI signature and MeasureJpegStream for a datastream's length. The
 * source reads kJpegIoBufferSize bytes at a time but hands the library at most kJpegFeedSize per
 * fill, tracking held and fed. At the end of the data it supplies an EOI marker so the library can
 * finish a truncated file. The destination flushes its buffer to the stream; on a short or failing
 * write it stops writing and raises the abort flag.
 */
#include "codecs/jpeg/JpegStreamManagers.h"

#include <algorithm>

#include <jerror.h>

#include "imaging/IEByteOrder.h"

namespace quillet::detail {
namespace {

TJpegSourceManager& Source(j_decompress_ptr cinfo) { return *reinterpret_cast<TJpegSourceManager*>(cinfo->src); }

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    TJpegSourceManager& src = Source(cinfo);
    // The stream is read again only once every held byte has been handed out; otherwise the next
    // slice of the buffer is given.
    if (src.fed >= src.held) {
        int64_t n = 0;
        try {
            n = src.stream->Read(src.buffer.data(), kJpegIoBufferSize);
        } catch (...) {
            n = 0;  // a failing stream ends the data like an end of file
        }
        src.fed = 0;
        if (n <= 0) {
            // With no data read at all, the abort flag is raised. After some data, the library
            // gets only a premature-end warning and goes on.
            if (!src.anyRead && src.abortFlag) *src.abortFlag = true;
            // Let the library finish what it has, as with any truncated file.
            if (src.anyRead) WARNMS(cinfo, JWRN_JPEG_EOF);
            // Supplies FF D9 as the data. Every later fill supplies it again, since the stream
            // keeps returning nothing.
            src.insertedEnd = true;
            src.buffer[0] = 0xFF;
            src.buffer[1] = JPEG_EOI;
            n = 2;
        } else {
            src.anyRead = true;
        }
        src.held = static_cast<size_t>(n);
    }
    // For example, 10000 held bytes with a feed size of 4096 go out as 4096, 4096 and 1808 before
    // the next read.
    const size_t n = std::min(src.held - src.fed, static_cast<size_t>(kJpegFeedSize));
    src.pub.next_input_byte = src.buffer.data() + src.fed;
    src.pub.bytes_in_buffer = n;
    src.fed += n;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    TJpegSourceManager& src = Source(cinfo);
    if (count <= 0) return;
    // Skips across fills. For example, a skip of 5000 with 1000 bytes in hand fetches the next
    // slice and continues with 4000.
    while (count > static_cast<long>(src.pub.bytes_in_buffer)) {
        count -= static_cast<long>(src.pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
        if (src.insertedEnd) return;  // nothing left to skip; keep the end marker
    }
    src.pub.next_input_byte += count;
    src.pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

TJpegDestinationManager& Destination(j_compress_ptr cinfo) {
    return *reinterpret_cast<TJpegDestinationManager*>(cinfo->dest);
}

void WriteOut(TJpegDestinationManager& dst, size_t count) {
    // After one failure no further writes are tried. A throwing Write counts as writing nothing.
    if (count == 0 || dst.writeFailed) return;
    int64_t written = 0;
    try {
        written = dst.stream->Write(dst.buffer.data(), static_cast<int64_t>(count));
    } catch (...) {
        written = 0;
    }
    if (written != static_cast<int64_t>(count)) {
        dst.writeFailed = true;
        if (dst.abortFlag) *dst.abortFlag = true;
    }
}

void InitDestination(j_compress_ptr cinfo) {
    TJpegDestinationManager& dst = Destination(cinfo);
    dst.pub.next_output_byte = dst.buffer.data();
    dst.pub.free_in_buffer = dst.buffer.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    TJpegDestinationManager& dst = Destination(cinfo);
    // The library calls this only with the buffer full, so the whole buffer is written whatever
    // free_in_buffer says.
    WriteOut(dst, dst.buffer.size());
    dst.pub.next_output_byte = dst.buffer.data();
    dst.pub.free_in_buffer = dst.buffer.size();
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    TJpegDestinationManager& dst = Destination(cinfo);
    // Writes only the used part: the buffer size less the free space.
    WriteOut(dst, dst.buffer.size() - dst.pub.free_in_buffer);
    dst.pub.next_output_byte = dst.buffer.data();
    dst.pub.free_in_buffer = dst.buffer.size();
}

}  // namespace

void JpegAttachSource(j_decompress_ptr cinfo, TJpegSourceManager& mgr, TStream& stream, bool* abortFlag) {
    // The buffer is allocated once and kept when the manager is attached again.
    if (mgr.buffer.size() != kJpegIoBufferSize) mgr.buffer.assign(kJpegIoBufferSize, 0);
    mgr.stream = &stream;
    mgr.abortFlag = abortFlag;
    mgr.held = 0;
    mgr.fed = 0;
    mgr.anyRead = false;
    mgr.insertedEnd = false;
    mgr.pub.init_source = InitSource;
    mgr.pub.fill_input_buffer = FillInputBuffer;
    mgr.pub.skip_input_data = SkipInputData;
    mgr.pub.resync_to_restart = jpeg_resync_to_restart;
    mgr.pub.term_source = TermSource;
    // Zero bytes in hand make the library's first read call FillInputBuffer. The counters and
    // flags above are reset so one manager can serve a new decode.
    mgr.pub.next_input_byte = nullptr;
    mgr.pub.bytes_in_buffer = 0;
    cinfo->src = &mgr.pub;
}

// Bytes taken from the stream that the library has not consumed: those in the current slice plus
// those held but not yet handed out.
int64_t JpegSourceUnread(const TJpegSourceManager& mgr) {
    return static_cast<int64_t>(mgr.pub.bytes_in_buffer + (mgr.held - mgr.fed));
}

void JpegAttachDestination(j_compress_ptr cinfo, TJpegDestinationManager& mgr, TStream& stream, bool* abortFlag) {
    if (mgr.buffer.size() != kJpegIoBufferSize) mgr.buffer.assign(kJpegIoBufferSize, 0);
    mgr.stream = &stream;
    mgr.abortFlag = abortFlag;
    mgr.writeFailed = false;
    mgr.pub.init_destination = InitDestination;
    mgr.pub.empty_output_buffer = EmptyOutputBuffer;
    mgr.pub.term_destination = TermDestination;
    mgr.pub.next_output_byte = mgr.buffer.data();
    mgr.pub.free_in_buffer = mgr.buffer.size();
    cinfo->dest = &mgr.pub;
}

}  // namespace quillet::detail

int64_t FindJpegStart(TStream& stream, bool search) {
    const int64_t start = stream.Position();
    const int positions = search ? 150 : 1;
    // 150 start positions plus two bytes to test the last of them.
    uint8_t buf[152];
    int64_t got = 0;
    try {
        // Read may return fewer bytes than asked, so it loops until the window is full or the
        // stream ends.
        while (got < positions + 2) {
            int64_t n = stream.Read(buf + got, positions + 2 - got);
            if (n <= 0) break;
            got += n;
        }
    } catch (...) {
        // whatever arrived before the failure is still searched
    }
    int64_t found = -1;
    // The i + 2 < got test ensures all three bytes arrived. With search off only position 0 is
    // tested.
    for (int i = 0; i < positions && i + 2 < got; ++i) {
        if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) {
            found = search ? start + i : 0;
            break;
        }
    }
    stream.SetPosition(start);
    return found;
}

namespace {

// Reads a stream byte by byte through a buffer and counts what it took.
class TCountingReader {
public:
    // bufPos_ starts at start with len_ 0, so the first Refill reads from start.
    TCountingReader(TStream& stream, int64_t start)
        : stream_(stream), buf_(quillet::detail::kJpegIoBufferSize), bufPos_(start) {}

    // False at the end of the stream (or when it cannot be read).
    bool Next(uint8_t& b) {
        if (at_ >= len_ && !Refill()) return false;
        b = buf_[static_cast<size_t>(at_++)];
        ++total_;
        return true;
    }

    // Consumes n bytes, taking what the buffer holds and then refilling through Next. False when
    // the stream ends first; total_ then counts only the bytes that existed.
    bool Skip(int64_t n) {
        while (n > 0) {
            const int64_t inBuf = len_ - at_;
            if (inBuf >= n) {
                at_ += n;
                total_ += n;
                return true;
            }
            n -= inBuf;
            total_ += inBuf;
            at_ = len_;
            uint8_t b;
            if (!Next(b)) return false;
            --n;
        }
        return true;
    }

    bool Ended() const { return ended_; }
    int64_t Total() const { return total_; }

private:
    bool Refill() {
        // Seeks to the byte after the previous buffer before each read, so the walk follows its
        // own position, not wherever the stream was left.
        bufPos_ += len_;
        stream_.SetPosition(bufPos_);
        len_ = 0;
        at_ = 0;
        try {
            len_ = stream_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
        } catch (...) {
            len_ = 0;
        }
        if (len_ > 0) return true;
        len_ = 0;
        ended_ = true;
        return false;
    }

    TStream& stream_;
    std::vector<uint8_t> buf_;
    int64_t bufPos_;  // stream position of buf_[0]
    int64_t len_ = 0, at_ = 0;
    int64_t total_ = 0;  // bytes consumed from the start
    bool ended_ = false;
};

}  // namespace

int64_t MeasureJpegStream(TStream& stream) {
    const int64_t start = stream.Position();
    TCountingReader r(stream, start);
    uint8_t b = 0;
    while (!r.Ended()) {
        if (!r.Next(b)) break;
        // Entropy-coded data and stuffed zeros are counted and passed over one byte at a time.
        if (b != 0xFF) continue;
        uint8_t code = 0;
        // Fill bytes (FF FF ...) may precede a marker code.
        do {
            if (!r.Next(code)) break;
        } while (code == 0xFF);
        // Breaking after D9 keeps both EOI bytes in the total. At the stream's end the total is
        // everything read.
        if (r.Ended() || code == 0xD9) break;
        // Codes C0 to CF and DA to FE carry a length that includes its own two bytes. For example,
        // a length of 0x0010 skips 14 more bytes. RSTn, SOI and other codes are followed straight
        // by data.
        if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
            uint8_t be[2];
            if (!r.Next(be[0]) || !r.Next(be[1])) break;
            const int segLen = IELoadBE16(be);
            // A length of 2 or less skips nothing, so the walk never moves backwards.
            if (segLen > 2 && !r.Skip(segLen - 2)) break;
        }
    }
    stream.SetPosition(start);
    return r.Total();
}
