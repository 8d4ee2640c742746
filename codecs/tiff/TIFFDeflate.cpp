#include "codecs/tiff/TIFFDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/fs/TStream.h"

std::vector<uint8_t> InflateStrip(const uint8_t* input, int64_t count, int64_t maxOutput) {
    std::vector<uint8_t> out;
    if (!input || count <= 0 || maxOutput == 0) return out;
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc == Z_MEM_ERROR) return out;
    if (rc != Z_OK) throw EIEDecompressionException(std::string("Deflate: ") + (z.msg ? z.msg : zError(rc)));
    struct TEnd {
        z_stream& z;
        ~TEnd() { inflateEnd(&z); }
    } end{z};

    const int64_t step = std::max<int64_t>(256, (count + 255) / 256 * 256);
    int64_t produced = 0;
    const uint8_t* next = input;
    int64_t left = count;
    for (;;) {
        if (produced == static_cast<int64_t>(out.size())) {
            int64_t grow = step;
            if (maxOutput > 0) grow = std::min(grow, maxOutput - produced);
            out.resize(static_cast<size_t>(produced + grow));
        }
        uInt inChunk = static_cast<uInt>(std::min<int64_t>(left, UINT_MAX));
        uInt outChunk = static_cast<uInt>(std::min<int64_t>(static_cast<int64_t>(out.size()) - produced, UINT_MAX));
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = inChunk;
        z.next_out = out.data() + produced;
        z.avail_out = outChunk;
        rc = inflate(&z, Z_NO_FLUSH);
        next += inChunk - z.avail_in;
        left -= inChunk - z.avail_in;
        produced += outChunk - z.avail_out;
        if (rc == Z_STREAM_END || rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) break;
        if (rc == Z_BUF_ERROR) {
            // No progress possible: the input is used up before the stream's end.
            if (left == 0 || z.avail_out != 0) break;
            continue;
        }
        if (rc != Z_OK) throw EIEDecompressionException(std::string("Deflate: ") + (z.msg ? z.msg : zError(rc)));
        if (maxOutput > 0 && produced >= maxOutput) break;
        if (left == 0 && z.avail_out != 0) break;  // truncated stream
    }
    out.resize(static_cast<size_t>(produced));
    out.shrink_to_fit();
    return out;
}

struct TIEDeflateStripWriter::TImpl {
    TStream& out;
    bool& aborting;
    z_stream z{};
    bool open = false;
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536);

    TImpl(TStream& o, bool& a) : out(o), aborting(a) {}

    void Drain() {
        int64_t n = static_cast<int64_t>(buf.size()) - z.avail_out;
        if (n > 0 && out.Write(buf.data(), n) != n) aborting = true;
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
    }
};

TIEDeflateStripWriter::TIEDeflateStripWriter(TStream& out, int level, bool& aborting)
    : impl_(std::make_unique<TImpl>(out, aborting)) {
    int zl = level <= 0 ? 1 : level == 1 ? Z_DEFAULT_COMPRESSION : 9;
    int rc = deflateInit(&impl_->z, zl);
    if (rc != Z_OK) {
        aborting = true;
        return;
    }
    impl_->open = true;
    impl_->z.next_out = impl_->buf.data();
    impl_->z.avail_out = static_cast<uInt>(impl_->buf.size());
}

TIEDeflateStripWriter::~TIEDeflateStripWriter() {
    if (impl_->open) deflateEnd(&impl_->z);
}

void TIEDeflateStripWriter::Write(const uint8_t* row, int64_t length) {
    TImpl& s = *impl_;
    if (!s.open || !row) return;
    while (length > 0) {
        uInt chunk = static_cast<uInt>(std::min<int64_t>(length, UINT_MAX));
        s.z.next_in = const_cast<Bytef*>(row);
        s.z.avail_in = chunk;
        while (s.z.avail_in > 0) {
            if (deflate(&s.z, Z_NO_FLUSH) == Z_STREAM_ERROR) {
                s.aborting = true;
                return;
            }
            if (s.z.avail_out == 0) s.Drain();
        }
        row += chunk;
        length -= chunk;
    }
}

void TIEDeflateStripWriter::Close() {
    TImpl& s = *impl_;
    if (!s.open) return;
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    for (;;) {
        int rc = deflate(&s.z, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_STREAM_ERROR) {
            s.aborting = true;
            break;
        }
        s.Drain();
    }
    s.Drain();
    deflateEnd(&s.z);
    s.open = false;
}
