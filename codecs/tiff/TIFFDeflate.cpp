#include "codecs/tiff/TIFFDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/fs/TStream.h"

namespace {

// Marks the end of a complete stream where a reason would stand.
constexpr const char* kStreamEnd = "";

// zlib's message when the stream's Adler-32 does not match its data.
constexpr const char* kZlibBadCheck = "incorrect data check";

// Output past the bytes asked for is inflated only to reach the stream's
// checksum; a strip holding far more than asked is not a strip of this page.
constexpr int64_t kMinExcess = int64_t{1} << 20;

// Why inflation stops after one inflate call, or null to go on.
const char* Outcome(int rc, const z_stream& z, int64_t left) {
    switch (rc) {
    case Z_STREAM_END: return kStreamEnd;
    case Z_NEED_DICT: return kStripNeedsDictionary;
    case Z_DATA_ERROR: return z.msg && std::strcmp(z.msg, kZlibBadCheck) == 0 ? kStripBadChecksum : kStripBadCode;
    case Z_MEM_ERROR: return kStripNoMemory;
    case Z_BUF_ERROR:
        // No progress possible: the input is used up before the stream's end.
        return left == 0 || z.avail_out != 0 ? kStripEndedEarly : nullptr;
    case Z_OK: return left == 0 && z.avail_out != 0 ? kStripEndedEarly : nullptr;
    default: return kStripZlibFailure;
    }
}

// Buffers strips reuse: a fresh one per strip costs its page faults and
// clearing, more than libdeflate takes to fill it.
std::vector<std::vector<uint8_t>>& StripScratchPool() {
    thread_local std::vector<std::vector<uint8_t>> pool;
    return pool;
}

// A decompressor per thread, made once: strips are many and small.
libdeflate_decompressor* Decompressor() {
    struct TFree {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, TFree> d(libdeflate_alloc_decompressor());
    return d.get();
}

// The whole strip in one call, two to three times zlib's speed: whole when
// the stream ends with its checksum after exactly maxOutput bytes. Anything
// else (damage, a short or long stream) is left to zlib, which tells what
// went wrong and keeps what came out.
bool InflateWhole(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t maxOutput) {
    libdeflate_decompressor* d = Decompressor();
    if (!d || maxOutput <= 0) return false;
    try {
        // Bytes already there are overwritten, not cleared first.
        out.resize(static_cast<size_t>(maxOutput));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t used = 0, produced = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(d, input, static_cast<size_t>(count), out.data(),
                                                              out.size(), &used, &produced);
    return r == LIBDEFLATE_SUCCESS && produced == out.size();
}

}  // namespace

std::vector<uint8_t> TakeStripScratch() {
    std::vector<std::vector<uint8_t>>& pool = StripScratchPool();
    if (pool.empty()) return {};
    std::vector<uint8_t> v = std::move(pool.back());
    pool.pop_back();
    return v;
}

void GiveStripScratch(std::vector<uint8_t>&& v) {
    std::vector<std::vector<uint8_t>>& pool = StripScratchPool();
    // A few: one per plane of a separate-plane page; a huge one is not kept.
    if (pool.size() < 8 && v.capacity() <= (size_t{256} << 20)) pool.push_back(std::move(v));
}

TStripResult InflateStrip(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t maxOutput) {
    if (count > 0 && input && InflateWhole(input, count, out, maxOutput)) return StripWhole(maxOutput);
    out.clear();
    if (count < 0 || (!input && count > 0)) return StripUnusable(kStripBadParameters);
    if (maxOutput == 0) return StripWhole(0);
    if (count == 0) return StripUnusable(kStripEndedEarly);
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) return StripUnusable(rc == Z_MEM_ERROR ? kStripNoMemory : kStripZlibFailure);
    struct TEnd {
        z_stream& z;
        ~TEnd() { inflateEnd(&z); }
    } end{z};

    const int64_t step = std::max<int64_t>(256, (count + 255) / 256 * 256);
    int64_t produced = 0;
    // Past maxOutput the data is only checked: it goes through `past` and is dropped.
    std::vector<uint8_t> past;
    int64_t excess = 0;
    const int64_t maxExcess = std::max(maxOutput, kMinExcess);
    const uint8_t* next = input;
    int64_t left = count;
    const char* stop = nullptr;
    while (!stop) {
        const bool full = maxOutput > 0 && produced >= maxOutput;
        try {
            if (full && past.empty()) past.resize(static_cast<size_t>(std::min<int64_t>(step, 65536)));
            if (!full && produced == static_cast<int64_t>(out.size())) {
                int64_t grow = step;
                if (maxOutput > 0) grow = std::min(grow, maxOutput - produced);
                out.resize(static_cast<size_t>(produced + grow));
            }
        } catch (const std::bad_alloc&) {
            stop = kStripNoMemory;
            break;
        }
        uint8_t* dst = full ? past.data() : out.data() + produced;
        const int64_t room = full ? static_cast<int64_t>(past.size()) : static_cast<int64_t>(out.size()) - produced;
        uInt inChunk = static_cast<uInt>(std::min<int64_t>(left, UINT_MAX));
        uInt outChunk = static_cast<uInt>(std::min<int64_t>(room, UINT_MAX));
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = inChunk;
        z.next_out = dst;
        z.avail_out = outChunk;
        rc = inflate(&z, Z_NO_FLUSH);
        next += inChunk - z.avail_in;
        left -= inChunk - z.avail_in;
        if (full)
            excess += outChunk - z.avail_out;
        else
            produced += outChunk - z.avail_out;
        stop = Outcome(rc, z, left);
        if (!stop && excess > maxExcess) stop = kStripTooLong;
    }
    out.resize(static_cast<size_t>(produced));
    // Whole only when the stream ended with its checksum and gave all asked for.
    if (stop == kStreamEnd && (maxOutput < 0 || produced >= maxOutput)) return StripWhole(produced);
    return StripFault(produced > 0, produced, stop == kStreamEnd ? kStripEndedEarly : stop);
}

TIEDeflateStripReader::TIEDeflateStripReader(const uint8_t* input, int64_t count, int64_t rowLength, int rows)
    : input_(input), count_(count), rowLength_(rowLength), rows_(rows), bytes_(TakeStripScratch()) {}

TIEDeflateStripReader::~TIEDeflateStripReader() { GiveStripScratch(std::move(bytes_)); }

TStripResult TIEDeflateStripReader::ReadRows(uint8_t* dst, int rows) {
    if (!dst || rows < 0 || rowLength_ <= 0 || rows_ <= 0) return StripUnusable(kStripBadParameters);
    if (!inflated_) {
        inflate_ = InflateStrip(input_, count_, bytes_, rowLength_ * rows_);
        inflated_ = true;
    }
    const int64_t size = static_cast<int64_t>(bytes_.size());
    int64_t done = 0;
    for (int r = 0; r < rows; ++r, dst += rowLength_, next_ += rowLength_) {
        int64_t have = std::clamp<int64_t>(size - next_, 0, rowLength_);
        if (have > 0) std::memcpy(dst, bytes_.data() + next_, static_cast<size_t>(have));
        if (have == rowLength_) ++done;
        else std::memset(dst + have, 0, static_cast<size_t>(rowLength_ - have));
    }
    // Rows inflated from a strip that did not end with its checksum are not
    // known to be the writer's.
    if (done == rows && inflate_.Whole()) return StripWhole(done);
    if (inflate_.status == TStripStatus::unusable) return inflate_;
    return StripFault(size > 0, done, inflate_.Whole() ? kStripEndedEarly : inflate_.reason);
}

// A strip is compressed in one libdeflate call when it is whole in memory;
// past kWholeStripBytes it streams through zlib instead, so that memory stays
// bounded whatever the strip's size.
constexpr size_t kWholeStripBytes = size_t{64} << 20;

struct TIEDeflateStripWriter::TImpl {
    TStream& out;
    bool& aborting;
    int level;
    std::vector<uint8_t> pending;  // the strip so far, while it is held whole
    z_stream z{};
    bool streaming = false;  // zlib took over
    bool open = true;
    std::vector<uint8_t> buf;

    TImpl(TStream& o, int lvl, bool& a) : out(o), aborting(a), level(lvl), pending(TakeStripScratch()) {
        pending.clear();
    }
    ~TImpl() { GiveStripScratch(std::move(pending)); }

    void Drain() {
        int64_t n = static_cast<int64_t>(buf.size()) - z.avail_out;
        if (n > 0 && out.Write(buf.data(), n) != n) aborting = true;
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
    }

    bool StartStreaming() {
        const int zl = level <= 0 ? 1 : level == 1 ? Z_DEFAULT_COMPRESSION : 9;
        if (deflateInit(&z, zl) != Z_OK) return false;
        streaming = true;
        buf.resize(65536);
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        std::vector<uint8_t> held;
        held.swap(pending);
        return Stream(held.data(), static_cast<int64_t>(held.size()));
    }

    bool Stream(const uint8_t* row, int64_t length) {
        while (length > 0) {
            uInt chunk = static_cast<uInt>(std::min<int64_t>(length, UINT_MAX));
            z.next_in = const_cast<Bytef*>(row);
            z.avail_in = chunk;
            while (z.avail_in > 0) {
                if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
                if (z.avail_out == 0) Drain();
            }
            row += chunk;
            length -= chunk;
        }
        return true;
    }

    void FinishStream() {
        z.next_in = nullptr;
        z.avail_in = 0;
        for (;;) {
            int rc = deflate(&z, Z_FINISH);
            if (rc == Z_STREAM_END) break;
            if (rc == Z_STREAM_ERROR) {
                aborting = true;
                break;
            }
            Drain();
        }
        Drain();
    }

    // libdeflate's levels as zlib's: 1 fastest, 6 its default, 9 best.
    void FinishWhole() {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level <= 0 ? 1 : level == 1 ? 6 : 9);
        if (!c) {
            aborting = true;
            return;
        }
        std::vector<uint8_t> packed = TakeStripScratch();
        try {
            packed.resize(libdeflate_zlib_compress_bound(c, pending.size()));
            const size_t n = libdeflate_zlib_compress(c, pending.data(), pending.size(), packed.data(), packed.size());
            const int64_t size = static_cast<int64_t>(n);
            if (n == 0 || out.Write(packed.data(), size) != size) aborting = true;
        } catch (const std::bad_alloc&) {
            aborting = true;
        }
        GiveStripScratch(std::move(packed));
        libdeflate_free_compressor(c);
    }
};

TIEDeflateStripWriter::TIEDeflateStripWriter(TStream& out, int level, bool& aborting)
    : impl_(std::make_unique<TImpl>(out, level, aborting)) {}

TIEDeflateStripWriter::~TIEDeflateStripWriter() {
    if (impl_->streaming) deflateEnd(&impl_->z);
}

void TIEDeflateStripWriter::Write(const uint8_t* row, int64_t length) {
    TImpl& s = *impl_;
    if (!s.open || !row || length <= 0) return;
    bool ok = true;
    if (!s.streaming && s.pending.size() + static_cast<size_t>(length) <= kWholeStripBytes) {
        try {
            s.pending.insert(s.pending.end(), row, row + length);
            return;
        } catch (const std::bad_alloc&) {
            // Held too much already: stream what is held and go on streaming.
        }
    }
    if (!s.streaming) ok = s.StartStreaming();
    if (ok) ok = s.Stream(row, length);
    if (!ok) {
        s.aborting = true;
        s.open = false;
    }
}

void TIEDeflateStripWriter::Close() {
    TImpl& s = *impl_;
    if (!s.open) return;
    s.open = false;
    if (s.streaming) {
        s.FinishStream();
        deflateEnd(&s.z);
        s.streaming = false;
    } else {
        s.FinishWhole();
    }
}
