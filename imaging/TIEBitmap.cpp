/*
 * Implements TIEBitmap, whose rows live in one of four stores: a single heap or mmap block holding
 * rows bottom-up, a set of mmap segments, an unlinked temporary file reached through
 * TIEFileBuffer, or a platform TIEDibBitmap. Allocate picks the store from the image size and
 * memoryThreshold_, falling back from block to segments to file as the settings allow, and GetRow
 * hides which one was picked. For a platform bitmap the cached size, format and palette are
 * refreshed by SyncFromDib whenever the platform bitmap's generation counters change, which is why
 * most accessors call it first. Format changes, resizes and location moves park the image in a
 * temporary bitmap with MoveImageTo, allocate anew and copy back, restoring the parked image on
 * failure.
 */
#include "imaging/TIEBitmap.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <stdexcept>

#include "imaging/IEBitCopy.h"
#include "imaging/TIEGlobalSettings.h"
#include "imaging/IEPixelConvert.h"
#include "imaging/TIEQuantizer.h"

namespace {

struct TFormatInfo {
    int bits, channels;
    const char* name;
};
// Indexed by the TIEPixelFormat value, so its order must follow the enum; Info sends values past
// ie32RGBX to the ieNone entry.
constexpr TFormatInfo kFormats[] = {
    {0, 0, "ieNone"},   {1, 1, "ie1g"},    {8, 1, "ie8p"},     {8, 1, "ie8g"},
    {16, 1, "ie16gray"}, {24, 3, "ie24RGB"}, {32, 1, "ie32f"},   {32, 4, "ieCMYK"},
    {48, 3, "ieRGB48"},  {24, 3, "ieCIELab"}, {32, 4, "ie32RGBX"},
};

const TFormatInfo& Info(TIEPixelFormat f) { return kFormats[f <= ie32RGBX ? f : 0]; }

constexpr size_t kHeapLimit = 0x100000;        // larger requests use a global block
constexpr size_t kMinSegmentBytes = 0xA00000;  // segments never below 10 MiB (beyond 4)
constexpr size_t kFileCopyPiece = 0x100000;

// The first byte of every block records how it was obtained, so FreeBlock and GrowMemoryBlock
// choose free and realloc or munmap and mremap without keeping any other state.
enum : uint8_t { kTagHeap = 0, kTagGlobal = 1 };

// Set through SetBitmapBlockRefusalSize and SetBitmapSegmentRefusal. A block request of at least
// gRefuseBlockAt bytes fails (0 turns this off), and when gRefuseSegments is set, AllocateSegments
// fails outright.
int64_t gRefuseBlockAt = 0;
bool gRefuseSegments = false;

int64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<int64_t>(pages) * page;
}

// A negative setting means automatic: physical memory divided by 1.1, or 0x2000000 bytes (32 MiB)
// when that can't be read. Allocate sends images larger than this threshold to a temporary file.
int64_t DefaultMemoryThreshold() {
    const int64_t fromSettings = IEGlobalSettings().memoryThreshold;
    if (fromSettings >= 0) return fromSettings;
    const int64_t phys = PhysicalMemory();
    if (phys > 0) return static_cast<int64_t>(phys / 1.1);
    return 0x2000000;
}

// A "global block": memory straight from the system, outside the heap.
uint8_t* GlobalAlloc(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}
void GlobalFree(uint8_t* p, size_t bytes) {
    if (p) munmap(p, bytes);
}

// Rounds up to a 64-byte boundary. AllocateMemory adds 128 bytes, so the tag byte plus up to 63
// bytes of padding still leave room for the image.
uint8_t* AlignUp64(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

std::string TempFolder() {
    std::string folder = IEGlobalSettings().tempFolder;
    if (folder.empty()) {
        const char* env = std::getenv("TMPDIR");
        folder = (env && *env) ? env : "/tmp";
    }
    // A trailing slash is dropped, except for the root "/" itself, because callers append "/" and
    // the leaf name.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

inline bool GetBit(const uint8_t* row, int x) { return row[x >> 3] & (0x80 >> (x & 7)); }

// Bits per pixel the platform bitmap uses for each format: 16-bit gray shares 8 bits with gray and
// palette, ie32RGBX keeps 32, and every other format gets 24.
int DibBitsFor(TIEPixelFormat f) {
    switch (f) {
        case ie1g: return 1;
        case ie8p:
        case ie8g:
        case ie16gray: return 8;
        case ie32RGBX: return 32;
        default: return 24;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Temporary-file storage: rows live in an unlinked file and are copied
// through heap buffers.

namespace quillet::detail {

// Backs a bitmap with a file and two kinds of row buffer. current_ is the single row that GetRow
// hands out, reused on the next call; kept_ holds rows taken with GetRowKeep until ReleaseRow. A
// row is read in only when its mode has iemRead and written back only when it has iemWrite, always
// at file offset row * rowLength.
class TIEFileBuffer {
public:
    ~TIEFileBuffer() { Close(); }

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }

    // Creates the file; on failure the message names the file.
    bool Create(int64_t size, std::string& error) {
        Close();
        const std::string folder = TempFolder();
        // Names are random, and O_EXCL makes creation fail rather than open an existing file. Up
        // to 100 names are tried: a name clash moves on to the next name, while any other error
        // stops at once.
        static thread_local std::mt19937 rng{std::random_device{}()};
        std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFF);
        for (int attempt = 0; attempt < 100; ++attempt) {
            char leaf[32];
            std::snprintf(leaf, sizeof leaf, "IMG-%08X.tmp", static_cast<unsigned>(dist(rng)));
            const std::string path = folder + "/" + leaf;
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                error = "Unable to create " + path;
                return false;
            }
            // Gone from the folder at once: a crash leaves nothing behind.
            ::unlink(path.c_str());
            // ftruncate sets the file's size, and the parts never written read back as zero bytes.
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                ::close(fd);
                error = "Unable to create " + path;
                return false;
            }
            fd_ = fd;
            name_ = path;
            size_ = size;
            return true;
        }
        error = "Unable to create " + folder + "/IMG-*.tmp";
        return false;
    }

    void Close() {
        current_.clear();
        currentRow_ = -1;
        kept_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        name_.clear();
        size_ = 0;
    }

    // Short reads are continued. At end of file or on an error, the rest of buf is zero-filled and
    // false is returned, so a caller that ignores the result sees zeros.
    bool ReadAt(int64_t offset, uint8_t* buf, size_t n) const {
        while (n) {
            const ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                std::memset(buf, 0, n);
                return false;
            }
            buf += r;
            offset += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    bool WriteAt(int64_t offset, const uint8_t* buf, size_t n) {
        while (n) {
            const ssize_t r = ::pwrite(fd_, buf, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            buf += r;
            offset += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    // pwritev may write only part of the vector. Entries written whole are skipped and the first
    // partly written one is advanced, which changes the caller's iovec array.
    bool WriteVector(int64_t offset, iovec* v, int count) {
        while (count > 0) {
            const ssize_t r = ::pwritev(fd_, v, count, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            offset += r;
            size_t done = static_cast<size_t>(r);
            while (count > 0 && done >= v->iov_len) {
                done -= v->iov_len;
                ++v;
                --count;
            }
            if (count > 0) {
                v->iov_base = static_cast<uint8_t*>(v->iov_base) + done;
                v->iov_len -= done;
            }
        }
        return true;
    }

    // The one row GetRow hands out; the previous one is released first.
    uint8_t* Row(int row, int64_t rowLength, uint8_t mode) {
        if (!kept_.empty()) {
            auto it = kept_.find(row);
            if (it != kept_.end()) return it->second.bytes.data();
        }
        ReleaseCurrent(rowLength);
        current_.resize(static_cast<size_t>(rowLength));
        // Without iemRead the buffer keeps whatever the previous row left in it, so a write-only
        // caller must fill the whole row.
        if (mode & iemRead) ReadAt(row * rowLength, current_.data(), current_.size());
        currentRow_ = row;
        currentMode_ = mode;
        return current_.data();
    }

    // A row goes back under the access mode it was taken with, so a later
    // change of mode never loses a row written before it.
    void ReleaseCurrent(int64_t rowLength) {
        if (currentRow_ >= 0 && (currentMode_ & iemWrite))
            WriteAt(currentRow_ * rowLength, current_.data(), current_.size());
        currentRow_ = -1;
    }

    // A row that is already kept comes back without being read again and keeps the mode it was
    // first taken with.
    uint8_t* Keep(int row, int64_t rowLength, uint8_t mode) {
        auto it = kept_.find(row);
        if (it != kept_.end()) return it->second.bytes.data();
        // a row held by GetRow goes back first so both views agree
        if (row == currentRow_) ReleaseCurrent(rowLength);
        TKept& k = kept_[row];
        k.bytes.resize(static_cast<size_t>(rowLength));
        k.mode = mode;
        if (mode & iemRead) ReadAt(row * rowLength, k.bytes.data(), k.bytes.size());
        return k.bytes.data();
    }

    void Release(int row, int64_t rowLength) {
        auto it = kept_.find(row);
        if (it == kept_.end()) return;
        if (it->second.mode & iemWrite) WriteAt(row * rowLength, it->second.bytes.data(), it->second.bytes.size());
        kept_.erase(it);
    }

    // Every row handed out goes back to the file.
    void Flush(int64_t rowLength) {
        // Writes rows back but does not drop the kept buffers, so pointers from GetRowKeep stay
        // valid after a flush.
        ReleaseCurrent(rowLength);
        for (auto& [row, k] : kept_)
            if (k.mode & iemWrite) WriteAt(row * rowLength, k.bytes.data(), k.bytes.size());
    }

    // A new size for the open file; the bytes kept keep their value and
    // rows handed out are forgotten (they no longer describe the file).
    bool Resize(int64_t size) {
        if (fd_ < 0) return false;
        current_.clear();
        currentRow_ = -1;
        kept_.clear();
        // ftruncate runs only when the size changes: growing adds zero bytes and shrinking drops
        // the tail.
        if (size != size_ && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
        size_ = size;
        return true;
    }

    // Writes rows[i] (n bytes each) as file row first + i, rows of rowLength
    // bytes, many rows per system call and straight from where they lie.
    // Rows handed out are forgotten: the file now holds what was written.
    bool WriteRows(int first, const std::vector<const uint8_t*>& rows, size_t n, int64_t rowLength) {
        currentRow_ = -1;
        kept_.clear();
        // IOV_MAX bounds the number of entries per pwritev; the cap of 1024 also bounds the stack
        // array.
        constexpr int kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
        iovec iov[kBatch];
        // When n equals rowLength the rows lie end to end in the file. Entries whose memory is
        // also contiguous are merged, and up to kBatch entries go into one call: three rows at p,
        // p + n and p + 2n become one 3n-byte write. Otherwise each batch is a single row, since
        // one pwritev can't skip the gaps between file rows.
        const bool packed = static_cast<int64_t>(n) == rowLength;
        size_t i = 0;
        while (i < rows.size()) {
            // rows that follow each other in memory and in the file share
            // one entry; a gap in the file ends the batch
            const int64_t start = (first + static_cast<int64_t>(i)) * rowLength;
            int k = 0;
            while (i < rows.size() && k < kBatch) {
                uint8_t* p = const_cast<uint8_t*>(rows[i]);
                if (k > 0 && packed && static_cast<uint8_t*>(iov[k - 1].iov_base) + iov[k - 1].iov_len == p)
                    iov[k - 1].iov_len += n;
                else
                    iov[k++] = iovec{p, n};
                ++i;
                if (!packed) break;
            }
            if (!WriteVector(start, iov, k)) return false;
        }
        return true;
    }

    // Copies the whole file of another buffer (same size) in 1 MiB pieces.
    bool CopyFileFrom(const TIEFileBuffer& src, int64_t bytes) {
        // ReadAt zero-fills a piece it fails to read, so a source read failure writes zeros rather
        // than stopping the copy.
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(bytes, kFileCopyPiece)));
        for (int64_t off = 0; off < bytes;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(bytes - off, kFileCopyPiece));
            src.ReadAt(off, piece.data(), n);
            if (!WriteAt(off, piece.data(), n)) return false;
            off += static_cast<int64_t>(n);
        }
        // buffers handed out before the copy no longer describe the file
        currentRow_ = -1;
        kept_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::string name_;
    int64_t size_ = 0;
    struct TKept {
        std::vector<uint8_t> bytes;
        uint8_t mode = iemReadWrite;
    };
    std::vector<uint8_t> current_;
    int currentRow_ = -1;
    uint8_t currentMode_ = iemReadWrite;
    std::map<int, TKept> kept_;
};

// A value of 0 turns the block refusal off.
void SetBitmapBlockRefusalSize(int64_t bytes) { gRefuseBlockAt = bytes; }
void SetBitmapSegmentRefusal(bool refuse) { gRefuseSegments = refuse; }

}  // namespace quillet::detail

using quillet::detail::TIEFileBuffer;

// ---------------------------------------------------------------------------

int IEBitsPerPixel(TIEPixelFormat format) { return Info(format).bits; }
int IEChannelCount(TIEPixelFormat format) { return Info(format).channels; }
const char* IEPixelFormatName(TIEPixelFormat format) { return Info(format).name; }

// Rounds the row up to a multiple of alignmentBits and returns its length in bytes; an alignment
// of 0 or below means 32. For example, width 5 at 24 bits is 120 bits, which rounds to 128, giving
// 16 bytes.
int64_t IERowLength(int width, int bitsPerPixel, int alignmentBits) {
    if (alignmentBits <= 0) alignmentBits = 32;
    const int64_t bits = static_cast<int64_t>(width) * bitsPerPixel;
    return ((bits + alignmentBits - 1) / alignmentBits) * (alignmentBits / 8);
}

TIEBitmap::TIEBitmap() { Init(); }

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) {
    Init();
    Allocate(width, height, format);
}

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format, TIELocation location) {
    Init();
    location_ = location;
    Allocate(width, height, format);
}

TIEBitmap::TIEBitmap(const TIEBitmap& source) {
    Init();
    Assign(source);
}

// Clips the inclusive rectangle (x1, y1)-(x2, y2) to the source; if nothing remains, this bitmap
// stays empty.
TIEBitmap::TIEBitmap(const TIEBitmap& source, int x1, int y1, int x2, int y2) {
    Init();
    const int sw = source.Width(), sh = source.Height();
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, sw - 1);
    y2 = std::min(y2, sh - 1);
    if (x2 < x1 || y2 < y1) return;
    TIEBitmap& src = const_cast<TIEBitmap&>(source);
    if (!Allocate(x2 - x1 + 1, y2 - y1 + 1, source.PixelFormat())) return;
    src.CopyRect(*this, x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0);
    source.CopyPaletteTo(*this);
    if (src.HasAlphaChannel()) src.alpha_->CopyRect(*GetAlphaChannel(), x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0);
    colorProfile_ = source.colorProfile_;
}

TIEBitmap& TIEBitmap::operator=(const TIEBitmap& source) {
    Assign(source);
    return *this;
}

TIEBitmap::~TIEBitmap() { ReleaseStorage(true); }

// Each bitmap takes its threshold and allocation kind from the settings when constructed, so later
// changes to the settings don't reach it.
void TIEBitmap::Init() {
    fileBuffer_ = std::make_unique<TIEFileBuffer>();
    memoryThreshold_ = DefaultMemoryThreshold();
    allocKind_ = IEGlobalSettings().memoryAllocationKind;
}

// ---- the platform bitmap's description, refreshed on every read ----

void TIEBitmap::SyncFromDib() const {
    // While the platform bitmap's two generation counters are unchanged, nothing is read. Any
    // change refreshes the size, format and palette, but the row addresses are read again only
    // when the main generation moves.
    if (location_ != ieTBitmap || !dib_) return;
    if (dib_->Generation() == dibGeneration_ && dib_->ColorGeneration() == dibColorGeneration_) return;
    TIEBitmap* self = const_cast<TIEBitmap*>(this);
    const TIEDibBitmap& d = *dib_;
    TIEPixelFormat f;
    switch (d.BitCount()) {
        case 1: f = ie1g; break;
        // An 8-bit platform bitmap reads as gray when it belongs to an alpha channel or holds a
        // gray ramp, and as palette otherwise.
        case 8: f = (isAlphaChannel || d.IsGrayRamp()) ? ie8g : ie8p; break;
        case 32: f = ie32RGBX; break;
        default: f = ie24RGB; break;
    }
    self->format_ = f;
    self->width_ = d.Width();
    self->height_ = d.Height();
    self->bitsPerPixel_ = Info(f).bits;
    self->channels_ = Info(f).channels;
    self->rowLength_ = d.RowLength();
    if (f == ie8p) {
        self->palette_.assign(static_cast<size_t>(d.ColorCount()) * 3, 0);
        for (int i = 0; i < d.ColorCount(); ++i) {
            const TIEDibColor c = d.Color(i);
            self->palette_[3 * i] = c.blue;
            self->palette_[3 * i + 1] = c.green;
            self->palette_[3 * i + 2] = c.red;
        }
    } else {
        self->palette_.clear();
    }
    if (dib_->Generation() != dibGeneration_) {
        dibRows_.resize(static_cast<size_t>(d.Height()));
        for (int r = 0; r < d.Height(); ++r) dibRows_[r] = dib_->ScanLine(r);
    }
    dibGeneration_ = dib_->Generation();
    dibColorGeneration_ = dib_->ColorGeneration();
}

int TIEBitmap::BitsPerPixel() const {
    SyncFromDib();
    return bitsPerPixel_;
}
int TIEBitmap::Height() const {
    SyncFromDib();
    return height_;
}
int TIEBitmap::Width() const {
    SyncFromDib();
    return width_;
}
TIEPixelFormat TIEBitmap::PixelFormat() const {
    SyncFromDib();
    return format_;
}
int64_t TIEBitmap::RowLength() const {
    SyncFromDib();
    return rowLength_;
}
int TIEBitmap::ChannelCount() const {
    SyncFromDib();
    return channels_;
}
bool TIEBitmap::IsEmpty() const {
    SyncFromDib();
    return width_ == 0 || height_ == 0 || rowLength_ == 0 || bitsPerPixel_ == 0;
}

const std::string& TIEBitmap::TempFileName() const { return fileBuffer_->Name(); }

// ---- palette ----

uint8_t* TIEBitmap::Palette() {
    SyncFromDib();
    return palette_.empty() ? nullptr : palette_.data();
}
const uint8_t* TIEBitmap::Palette() const {
    SyncFromDib();
    return palette_.empty() ? nullptr : palette_.data();
}
int TIEBitmap::PaletteLength() const {
    SyncFromDib();
    return static_cast<int>(palette_.size() / 3);
}

void TIEBitmap::GetPaletteEntry(int index, TRGB& out) const {
    if (index < 0 || index >= PaletteLength()) return;
    out = TRGB{palette_[3 * index], palette_[3 * index + 1], palette_[3 * index + 2]};
}

TRGB TIEBitmap::GetPaletteEntry(int index) const {
    TRGB c{0, 0, 0};
    GetPaletteEntry(index, c);
    return c;
}

// The low byte of value is blue, then green, then red. For a platform bitmap the entry is written
// into it too, so the next SyncFromDib reads back the same colour.
void TIEBitmap::SetPaletteEntry(int index, uint32_t value) {
    if (index < 0 || index >= PaletteLength()) return;
    const uint8_t b = static_cast<uint8_t>(value), g = static_cast<uint8_t>(value >> 8),
                  r = static_cast<uint8_t>(value >> 16);
    palette_[3 * index] = b;
    palette_[3 * index + 1] = g;
    palette_[3 * index + 2] = r;
    if (location_ == ieTBitmap && dib_) dib_->SetColor(index, TIEDibColor{b, g, r, 0});
}

void TIEBitmap::SetPaletteEntry(int index, TRGB value) {
    SetPaletteEntry(index, uint32_t{value.b} | (uint32_t{value.g} << 8) | (uint32_t{value.r} << 16));
}

void TIEBitmap::CopyPaletteTo(TIEBitmap& destination) const {
    if (&destination == this) return;
    destination.palette_.clear();
    // The destination's palette is always replaced. When this bitmap has no palette, the
    // destination is left with none and a target of 256; otherwise it gets a copy, which is also
    // pushed into its platform bitmap if it has one.
    destination.paletteTarget_ = 256;
    const int n = PaletteLength();
    if (n <= 0) return;
    destination.palette_ = palette_;
    destination.paletteTarget_ = paletteTarget_;
    if (destination.location_ == ieTBitmap && destination.dib_) {
        std::vector<TIEDibColor> colors(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) colors[i] = TIEDibColor{palette_[3 * i], palette_[3 * i + 1], palette_[3 * i + 2], 0};
        destination.dib_->SetColors(colors);
        destination.SyncFromDib();
    }
}

// ---- rows ----

uint8_t* TIEBitmap::GetRow(int row) {
    // Rows are addressed after MapRow, and the stores differ in row order. The block keeps rows
    // bottom-up, hence height_ - 1 - row; segments keep them top-down, rowsPerSegment_ rows to
    // each segment.
    if (location_ == ieTBitmap) SyncFromDib();
    if (row < 0 || row >= height_) return nullptr;
    row = MapRow(row);
    if (blockStart_) return blockStart_ + static_cast<int64_t>(height_ - 1 - row) * rowLength_;
    if (!segments_.empty())
        return segments_[row / rowsPerSegment_] + static_cast<int64_t>(row % rowsPerSegment_) * rowLength_;
    // A file row is a shared buffer that stays valid only until the next GetRow on this bitmap.
    if (fileBuffer_->IsOpen()) return fileBuffer_->Row(row, rowLength_, accessMode_);
    if (location_ == ieTBitmap && dib_) return dibRows_[row];
    return nullptr;
}

const uint8_t* TIEBitmap::GetRow(int row) const { return const_cast<TIEBitmap*>(this)->GetRow(row); }

uint8_t* TIEBitmap::GetRowSegment(int row, int x, int count) {
    (void)count;
    uint8_t* p = GetRow(row);
    if (!p) return nullptr;
    // count is not used. The pointer goes to the byte holding pixel x, so for formats under 8 bits
    // that byte may also hold earlier pixels.
    return p + (static_cast<int64_t>(x) * bitsPerPixel_) / 8;
}

// Outside file storage every row pointer stays valid, so this is plain GetRow and ReleaseRow does
// nothing.
uint8_t* TIEBitmap::GetRowKeep(int row) {
    if (!fileBuffer_->IsOpen()) return GetRow(row);
    if (row < 0 || row >= height_) return nullptr;
    return fileBuffer_->Keep(MapRow(row), rowLength_, accessMode_);
}

void TIEBitmap::ReleaseRow(int row) {
    if (!fileBuffer_->IsOpen() || row < 0 || row >= height_) return;
    fileBuffer_->Release(MapRow(row), rowLength_);
}

void TIEBitmap::FlushFileRows() {
    if (fileBuffer_->IsOpen()) fileBuffer_->Flush(rowLength_);
}

// ---- storage ----

void TIEBitmap::FreeBlock() {
    if (block_ && !blockExternal_) {
        // The tag byte written by AllocateMemory picks the matching release; blocks marked
        // external are never freed here.
        if (block_[0] == kTagGlobal)
            GlobalFree(block_, blockSize_);
        else
            std::free(block_);
    }
    block_ = blockStart_ = nullptr;
    blockSize_ = 0;
    blockExternal_ = false;
    for (uint8_t* s : segments_) GlobalFree(s, segmentBytes_);
    segments_.clear();
    rowsPerSegment_ = 0;
    segmentBytes_ = 0;
}

void TIEBitmap::ReleaseStorage(bool withAlpha) {
    FreeBlock();
    fileBuffer_->Close();
    if (dib_) {
        // An external platform bitmap is neither deleted nor forgotten here; FreeImage is what
        // lets it go.
        if (!dibExternal_) {
            delete dib_;
            dib_ = nullptr;
            dibRows_.clear();
            dibGeneration_ = dibColorGeneration_ = 0;
        }
    }
    palette_.clear();
    if (withAlpha) alpha_.reset();
}

void TIEBitmap::FreeImage(bool withAlpha) {
    ReleaseStorage(withAlpha);
    if (dib_) {  // an external platform bitmap is let go, not freed
        dib_ = nullptr;
        dibExternal_ = false;
        dibRows_.clear();
        dibGeneration_ = dibColorGeneration_ = 0;
    }
    width_ = height_ = bitsPerPixel_ = channels_ = 0;
    rowLength_ = 0;
    format_ = ieNone;
    fullFlag = 0;
}

// An allocKind_ of 0 uses malloc only, and 1 uses mmap only. Any other value tries malloc for
// requests under kHeapLimit and falls back to mmap, so with kind 2 a 4 MiB image goes straight to
// mmap.
bool TIEBitmap::AllocateMemory(int64_t size) {
    // The 128 extra bytes hold the tag byte and the padding up to a 64-byte boundary.
    const size_t bytes = static_cast<size_t>(size) + 128;
    if (gRefuseBlockAt > 0 && size >= gRefuseBlockAt) return false;
    uint8_t* p = nullptr;
    uint8_t tag = kTagHeap;
    const bool tryHeap = allocKind_ == 0 || (allocKind_ != 1 && bytes < kHeapLimit);
    if (tryHeap) p = static_cast<uint8_t*>(std::malloc(bytes));
    if (!p && allocKind_ != 0) {
        p = GlobalAlloc(bytes);
        tag = kTagGlobal;
    }
    if (!p) return false;
    p[0] = tag;
    block_ = p;
    blockSize_ = bytes;
    blockStart_ = AlignUp64(p + 1);
    blockExternal_ = false;
    return true;
}

// Grows an in-memory block in place of a fresh allocation. It allows growth only, and only while
// the result stays within the threshold and the refusal size. Bytes keep their offsets from
// blockStart_, and rows are not respaced for the new row length.
bool TIEBitmap::GrowMemoryBlock(int newWidth, int newHeight) {
    if (location_ != ieInMemory || !blockStart_ || blockExternal_ || fileBuffer_->IsOpen()) return false;
    if (newWidth < width_ || newHeight < height_) return false;
    const int64_t newRowLength = IERowLength(newWidth, bitsPerPixel_, rowAlignment_);
    const int64_t size = newRowLength * newHeight;
    if (size > memoryThreshold_ || (gRefuseBlockAt > 0 && size >= gRefuseBlockAt)) return false;
    const size_t bytes = static_cast<size_t>(size) + 128;
    const ptrdiff_t offset = blockStart_ - block_;
    uint8_t* p = nullptr;
    if (block_[0] == kTagGlobal) {
        // Pages are re-mapped, not copied: the old and new block are never
        // both held.
        void* q = mremap(block_, blockSize_, bytes, MREMAP_MAYMOVE);
        if (q == MAP_FAILED) return false;
        p = static_cast<uint8_t*>(q);
    } else {
        p = static_cast<uint8_t*>(std::realloc(block_, bytes));
        if (!p) return false;
    }
    block_ = p;
    blockSize_ = bytes;
    blockStart_ = AlignUp64(p + 1);
    // A heap block may come back at another distance from the alignment.
    if (blockStart_ != p + offset) std::memmove(blockStart_, p + offset, static_cast<size_t>(rowLength_ * height_));
    width_ = newWidth;
    height_ = newHeight;
    rowLength_ = newRowLength;
    return true;
}

// Tries 4 segments, then 8, 16 and so on up to one per row, each holding rps rows, until every
// segment is obtained. Past 4 segments, a segment under 10 MiB ends the attempt. For example,
// height 1000 with 40000-byte rows gives 4 segments of 10,000,000 bytes; if one fails, 8 segments
// would be 5,000,000 bytes, under 10 MiB, so the result is false.
bool TIEBitmap::AllocateSegments() {
    if (gRefuseSegments) return false;
    for (int count = 4;; count *= 2) {
        count = std::min(count, height_);
        const int rps = (height_ + count - 1) / count;
        const size_t bytes = static_cast<size_t>(rps) * static_cast<size_t>(rowLength_);
        if (count > 4 && bytes < kMinSegmentBytes) return false;
        // n can be below count: height 9 with count 4 gives rps 3 and only 3 segments.
        const int n = (height_ + rps - 1) / rps;
        std::vector<uint8_t*> segs;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            uint8_t* s = GlobalAlloc(bytes);
            if (s)
                segs.push_back(s);
            else
                ok = false;
        }
        if (ok) {
            segments_ = std::move(segs);
            rowsPerSegment_ = rps;
            segmentBytes_ = bytes;
            return true;
        }
        // The segments obtained in a failed round are freed before the next, smaller round.
        for (uint8_t* s : segs) GlobalFree(s, bytes);
        if (count >= height_) return false;
    }
}

bool TIEBitmap::AllocateTempFile(int64_t size) {
    // the file buffer reports "Unable to create ..." and storage falls back
    return fileBuffer_->Create(size, lastError_);
}

// Formats the platform bitmap can't hold throw, and Allocate and Assign catch the exception into
// lastError_. 16-bit gray is stored as 8-bit gray. The check against physical memory uses the
// platform's 32-bit-aligned rows.
bool TIEBitmap::AllocateDib() {
    const int64_t phys = PhysicalMemory();
    const int64_t size = IERowLength(width_, DibBitsFor(format_), 32) * height_;
    if (phys > 0 && size > phys) {
        lastError_ = "Not enough memory for the platform bitmap";
        return false;
    }
    switch (format_) {
        case ie32f:
        case ieCMYK:
        case ieRGB48:
        case ieCIELab:
            throw std::runtime_error(std::string(Info(format_).name) +
                                     " pixel format not allowed when Location=ieTBitmap Please set "
                                     "TImageView.LegacyBitmap=false.");
        default: break;
    }
    if (format_ == ie16gray) format_ = ie8g;
    if (!dib_) {
        dib_ = new TIEDibBitmap();
        dibExternal_ = false;
    }
    const int* m = canvasMargins_;
    const bool room = m[0] || m[1] || m[2] || m[3];
    dib_->ReserveMargins(m[0], m[1], m[2], m[3]);
    // The previous block is reused only when no margins are asked, the bit count matches and
    // ResizeBlock succeeds.
    if (!room && dib_->BitCount() == DibBitsFor(format_) && !dib_->IsEmptyBlock() &&
        dib_->ResizeBlock(width_, height_)) {
        // The block of the image before is re-sized and cleared: fresh
        // memory for every image costs far more than the clearing.
        const size_t rowLen = static_cast<size_t>(dib_->RowLength());
        const size_t used = (static_cast<size_t>(width_) * static_cast<size_t>(dib_->BitCount()) + 7) / 8;
        // When rows are filled one by one at 8 bits or more, the caller writes every pixel, so
        // only the padding past each row's used bytes is cleared. Otherwise a single memset from
        // ScanLine(height_ - 1) over all rows clears the block, which relies on the platform's
        // rows being contiguous and bottom-up.
        if (forRows_ && dib_->BitCount() >= 8) {
            for (int r = 0; r < height_; ++r) std::memset(dib_->ScanLine(r) + used, 0, rowLen - used);
        } else {
            std::memset(dib_->ScanLine(height_ - 1), 0, rowLen * static_cast<size_t>(height_));
        }
    } else {
        // Emptied first: nothing of the image before is converted or kept.
        dib_->SetSize(0, 0);
        dib_->SetBitCount(DibBitsFor(format_));
        if (!(forRows_ ? dib_->SetSizeForRows(width_, height_) : dib_->SetSize(width_, height_))) {
            lastError_ = "Not enough memory for the platform bitmap";
            return false;
        }
    }
    if (format_ == ie8g) dib_->SetGrayRamp();
    if (format_ == ie8p) {
        std::vector<TIEDibColor> colors(palette_.size() / 3);
        for (size_t i = 0; i < colors.size(); ++i)
            colors[i] = TIEDibColor{palette_[3 * i], palette_[3 * i + 1], palette_[3 * i + 2], 0};
        dib_->SetColors(colors);
    }
    // Zeroing both counters makes the SyncFromDib below read everything, the row addresses
    // included.
    dibGeneration_ = dibColorGeneration_ = 0;
    // ie8p with a gray-ramp palette reads back as ie8g: keep the asked format
    const TIEPixelFormat asked = format_;
    const std::vector<uint8_t> pal = palette_;
    SyncFromDib();
    if (asked == ie8p && format_ == ie8g) {
        format_ = ie8p;
        palette_ = pal;
    }
    return true;
}

// Returns at once, with the pixels kept, when size and format are unchanged, dirty_ is clear and
// the image isn't empty; otherwise the old store is released first and no pixels carry over. For a
// size above memoryThreshold_ a temporary file is tried, falling back to memory if it can't be
// created. Memory tries a block, then segments, then a file, as the settings allow. On failure the
// bitmap is left empty, with lastError_ set where the failing step sets it.
bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
    if (location_ == ieTBitmap) SyncFromDib();
    if (!dirty_ && width == width_ && height == height_ && format == format_ && !IsEmpty()) return true;
    // Our own platform bitmap stays for the new image (its block is reused).
    TIEDibBitmap* keptDib = nullptr;
    // An owned platform bitmap is kept out of ReleaseStorage, so AllocateDib can resize its block
    // instead of creating a new one.
    if (location_ == ieTBitmap && dib_ && !dibExternal_) std::swap(keptDib, dib_);
    ReleaseStorage(true);
    if (keptDib) {
        dib_ = keptDib;
        dibRows_.clear();
        dibGeneration_ = dibColorGeneration_ = 0;
    }
    lastError_.clear();
    width_ = width;
    height_ = height;
    format_ = format;
    fullFlag = 0;
    bool ok = false;
    try {
        if (width >= 1 && height >= 1 && format != ieNone && format <= ie32RGBX) {
            // A new palette bitmap starts with 256 all-black entries.
            if (format == ie8p) palette_.assign(768, 0);
            bitsPerPixel_ = Info(format).bits;
            channels_ = Info(format).channels;
            rowLength_ = IERowLength(width, bitsPerPixel_, location_ == ieTBitmap ? 32 : rowAlignment_);
            const int64_t size = rowLength_ * height;
            if (location_ == ieTBitmap) {
                ok = AllocateDib();
            } else {
                // With a 32 MiB threshold, a 40 MiB image goes to a file and a 10 MiB image stays
                // in memory.
                location_ = size > memoryThreshold_ ? ieTempFile : ieInMemory;
                if (location_ == ieTempFile && !AllocateTempFile(size)) location_ = ieInMemory;
                if (location_ == ieInMemory) {
                    const TIEGlobalSettings& gs = IEGlobalSettings();
                    ok = AllocateMemory(size) || (gs.allowSegments && AllocateSegments());
                    if (!ok && gs.allowFileFallback) {
                        location_ = ieTempFile;
                        ok = AllocateTempFile(size);
                        if (!ok) location_ = ieInMemory;
                    }
                } else {
                    ok = true;
                }
            }
        }
    } catch (const std::exception& e) {
        lastError_ = e.what();
        ok = false;
    }
    if (!ok) {
        ReleaseStorage(true);
        width_ = height_ = 0;
        bitsPerPixel_ = channels_ = 0;
        rowLength_ = 0;
    }
    dirty_ = false;
    return ok;
}

bool TIEBitmap::AllocateForRows(int width, int height, TIEPixelFormat format) {
    forRows_ = true;
    const bool ok = Allocate(width, height, format);
    forRows_ = false;
    return ok;
}

// Clears rows [first, last), clipped to the image; rows that GetRow can't give are skipped.
void TIEBitmap::ClearRows(int first, int last) {
    const size_t rowLen = static_cast<size_t>(RowLength());
    for (int r = std::max(first, 0); r < std::min(last, height_); ++r)
        if (uint8_t* row = GetRow(r)) std::memset(row, 0, rowLen);
}

// Copies only the description; no storage or palette changes hands.
void TIEBitmap::TakeDescription(const TIEBitmap& other) {
    width_ = other.width_;
    height_ = other.height_;
    bitsPerPixel_ = other.bitsPerPixel_;
    channels_ = other.channels_;
    rowLength_ = other.rowLength_;
    format_ = other.format_;
}

// Negative margins become 0; AllocateDib passes these margins on to the platform bitmap.
void TIEBitmap::ReserveCanvasMargins(int left, int top, int right, int bottom) {
    canvasMargins_[0] = std::max(left, 0);
    canvasMargins_[1] = std::max(top, 0);
    canvasMargins_[2] = std::max(right, 0);
    canvasMargins_[3] = std::max(bottom, 0);
}

// Hands every store, the palette and the alpha channel to destination by pointer, after freeing
// destination's own image. This bitmap is then reset to empty with a fresh file buffer and dirty_
// set, so its next Allocate can't take the shortcut.
void TIEBitmap::MoveImageTo(TIEBitmap& destination) {
    if (&destination == this) return;
    SyncFromDib();
    destination.FreeImage(true);
    destination.TakeDescription(*this);
    destination.location_ = location_;
    destination.rowAlignment_ = rowAlignment_;
    destination.fullFlag = fullFlag;
    destination.palette_ = std::move(palette_);
    destination.paletteTarget_ = paletteTarget_;
    destination.alpha_ = std::move(alpha_);
    destination.block_ = block_;
    destination.blockStart_ = blockStart_;
    destination.blockSize_ = blockSize_;
    destination.blockExternal_ = blockExternal_;
    destination.segments_ = std::move(segments_);
    destination.rowsPerSegment_ = rowsPerSegment_;
    destination.segmentBytes_ = segmentBytes_;
    // The file buffer is swapped rather than copied, so the open descriptor and its row buffers
    // move with the image.
    std::swap(destination.fileBuffer_, fileBuffer_);
    destination.dib_ = dib_;
    destination.dibExternal_ = dibExternal_;
    destination.dibRows_ = std::move(dibRows_);
    destination.dibGeneration_ = dibGeneration_;
    destination.dibColorGeneration_ = dibColorGeneration_;
    destination.dirty_ = dirty_;

    fileBuffer_ = std::make_unique<TIEFileBuffer>();
    block_ = blockStart_ = nullptr;
    blockSize_ = 0;
    blockExternal_ = false;
    segments_.clear();
    rowsPerSegment_ = 0;
    segmentBytes_ = 0;
    dib_ = nullptr;
    dibExternal_ = false;
    dibRows_.clear();
    dibGeneration_ = dibColorGeneration_ = 0;
    palette_.clear();
    width_ = height_ = bitsPerPixel_ = channels_ = 0;
    rowLength_ = 0;
    format_ = ieNone;
    fullFlag = 0;
    dirty_ = true;
}

// The wrapped bitmap is marked external and is never deleted here. Passing null clears the
// description; Assign(const TIEDibBitmap&) uses that to let go of its source.
void TIEBitmap::WrapSystemBitmap(TIEDibBitmap* bitmap, bool freeFirst) {
    if (freeFirst) FreeImage(true);
    else ReleaseStorage(false);
    if (dib_ && !dibExternal_) delete dib_;
    dib_ = bitmap;
    dibExternal_ = true;
    location_ = ieTBitmap;
    dibGeneration_ = dibColorGeneration_ = 0;
    if (!dib_) {
        width_ = height_ = bitsPerPixel_ = channels_ = 0;
        rowLength_ = 0;
        format_ = ieNone;
        return;
    }
    SyncFromDib();
    dirty_ = false;
}

namespace {
// The addresses of rows [0, rows) of a bitmap held in memory; false when one
// is missing.
bool GatherRows(TIEBitmap& b, int rows, std::vector<const uint8_t*>& out) {
    // GatherRows is useful only for stores whose row pointers stay put. A file-backed bitmap hands
    // out one buffer for every row, which is why CopyPixelsFrom calls it only for sources without
    // a file.
    out.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        if (!(out[static_cast<size_t>(r)] = b.GetRow(r))) return false;
    return true;
}
}  // namespace

// Copies the stored rows (physical order, each row's common bytes).
void TIEBitmap::CopyPixelsFrom(const TIEBitmap& source) {
    // Works on stored rows. Both rowFlip values are cleared, and the modes are set to read-only
    // and write-only so no destination row is read for nothing; all four are restored at the end.
    // File rows are flushed before the copy so the file holds every pending row, and again after
    // it so the copy reaches the file.
    TIEBitmap& src = const_cast<TIEBitmap&>(source);
    src.SyncFromDib();
    SyncFromDib();
    const uint8_t srcMode = src.accessMode_, dstMode = accessMode_;
    const uint8_t srcFlip = src.rowFlip, dstFlip = rowFlip;
    src.FlushFileRows();
    FlushFileRows();
    src.accessMode_ = iemRead;
    accessMode_ = iemWrite;
    src.rowFlip = 0;
    rowFlip = 0;
    const int rows = std::min(height_, src.height_);
    std::vector<const uint8_t*> gathered;
    // Both blocks keep rows contiguously, so a whole image of the same shape is one byte range.
    if (src.blockStart_ && blockStart_ && src.rowLength_ == rowLength_ && src.height_ == height_) {
        // both bottom-up blocks of the same shape: one copy
        std::memcpy(blockStart_, src.blockStart_, static_cast<size_t>(rowLength_) * static_cast<size_t>(height_));
    } else if (src.fileBuffer_->IsOpen() && fileBuffer_->IsOpen() && src.rowLength_ == rowLength_ && rows == height_ &&
        src.height_ == height_) {
        fileBuffer_->CopyFileFrom(*src.fileBuffer_, rowLength_ * height_);
    } else if (fileBuffer_->IsOpen() && !src.fileBuffer_->IsOpen() && rows > 0 &&
               GatherRows(src, rows, gathered)) {
        // Memory rows into the file: written straight from their place, a
        // few system calls for the image instead of one per row.
        fileBuffer_->WriteRows(0, gathered, static_cast<size_t>(std::min(rowLength_, src.rowLength_)), rowLength_);
    } else {
        const size_t n = static_cast<size_t>(std::min(rowLength_, src.rowLength_));
        for (int r = 0; r < rows; ++r) {
            const uint8_t* s = src.GetRow(r);
            uint8_t* d = GetRow(r);
            std::memcpy(d, s, n);
        }
    }
    FlushFileRows();
    src.FlushFileRows();
    src.accessMode_ = srcMode;
    accessMode_ = dstMode;
    src.rowFlip = srcFlip;
    rowFlip = dstFlip;
}

// A platform-bitmap target converts 16-bit gray to 8-bit first and takes the source's description
// before AllocateDib. Any other target allocates with the source's size, format and row alignment.
// An empty source leaves a platform target as it was, apart from dirty_.
void TIEBitmap::Assign(const TIEBitmap& source) {
    if (&source == this) return;
    source.SyncFromDib();
    // Setting dirty_ makes the Allocate below build fresh storage even when the size and format
    // already match.
    dirty_ = true;
    if (location_ == ieTBitmap) {
        if (source.IsEmpty()) return;
        TIEBitmap* src = const_cast<TIEBitmap*>(&source);
        // formats the platform bitmap cannot hold come in converted
        TIEBitmap converted;
        if (source.format_ == ie16gray) {
            converted.Assign(source);
            converted.SetPixelFormat(ie8g);
            src = &converted;
        }
        ReleaseStorage(true);
        TakeDescription(*src);
        fullFlag = src->fullFlag;
        palette_ = src->palette_;
        try {
            if (!AllocateDib()) throw std::runtime_error(lastError_);
        } catch (const std::exception& e) {
            lastError_ = e.what();
            width_ = height_ = bitsPerPixel_ = channels_ = 0;
            rowLength_ = 0;
            return;
        }
        CopyPixelsFrom(*src);
    } else {
        ReleaseStorage(true);
        const bool full = source.fullFlag;
        rowAlignment_ = source.rowAlignment_;
        if (!Allocate(source.width_, source.height_, source.format_)) return;
        fullFlag = full;
        CopyPixelsFrom(source);
    }
    TakeAttributesFrom(source);
}

// What Assign takes along besides the pixels.
void TIEBitmap::TakeAttributesFrom(const TIEBitmap& source) {
    dirty_ = true;
    // An alpha channel never gets an alpha of its own. AssignImage and SetPixelFormat set
    // isAlphaChannel for a moment so that Assign leaves the alpha alone.
    if (!isAlphaChannel) {
        if (source.alpha_)
            GetAlphaChannel()->Assign(*source.alpha_);
        else
            alpha_.reset();
    }
    source.CopyPaletteTo(*this);
    ditherMethod = source.ditherMethod;
    rowFlip = source.rowFlip;
    grayRangeLow = source.grayRangeLow;
    grayRangeHigh = source.grayRangeHigh;
    std::copy(std::begin(source.grayRangeFloats), std::end(source.grayRangeFloats), grayRangeFloats);
    std::copy(std::begin(source.grayRangeExtra), std::end(source.grayRangeExtra), grayRangeExtra);
    colorProfile_ = source.colorProfile_;
}

// Reuses the open temporary file for an image too big for memory: the file is resized and every
// row overwritten. It returns false, with the description unchanged, when this bitmap has no file,
// the source is empty or invalid, or the image would fit within the threshold.
bool TIEBitmap::AssignKeepingFile(const TIEBitmap& source) {
    if (&source == this || location_ != ieTempFile || !fileBuffer_->IsOpen()) return false;
    source.SyncFromDib();
    if (source.IsEmpty() || source.format_ == ieNone || source.format_ > ie32RGBX) return false;
    const int bits = Info(source.format_).bits;
    const int64_t rowLength = IERowLength(source.width_, bits, source.rowAlignment_);
    const int64_t size = rowLength * source.height_;
    // Allocate would put an image this small in memory.
    if (size <= memoryThreshold_) return false;
    if (!fileBuffer_->Resize(size)) return false;
    // Every byte of the re-sized file is written below: rows are copied whole.
    width_ = source.width_;
    height_ = source.height_;
    bitsPerPixel_ = bits;
    channels_ = Info(source.format_).channels;
    rowLength_ = rowLength;
    format_ = source.format_;
    rowAlignment_ = source.rowAlignment_;
    fullFlag = source.fullFlag;
    palette_.clear();
    lastError_.clear();
    CopyPixelsFrom(source);
    TakeAttributesFrom(source);
    return true;
}

// The platform bitmap is wrapped without being owned, assigned from, then let go, so it is never
// deleted here.
void TIEBitmap::Assign(const TIEDibBitmap& source) {
    TIEBitmap wrapper;
    wrapper.WrapSystemBitmap(const_cast<TIEDibBitmap*>(&source), true);
    Assign(wrapper);
    wrapper.WrapSystemBitmap(nullptr, false);
}

// Takes the source's pixels, palette and profile, but keeps this bitmap's alpha channel, dither
// method and gray range. The kept alpha channel is resized when the new image's size differs.
void TIEBitmap::AssignImage(const TIEBitmap& source) {
    if (&source == this) return;
    std::unique_ptr<TIEBitmap> keptAlpha = std::move(alpha_);
    const uint8_t dither = ditherMethod;
    const double lo = grayRangeLow, hi = grayRangeHigh;
    const uint8_t isAlpha = isAlphaChannel;
    isAlphaChannel = 1;  // keeps Assign's hands off the alpha channel
    Assign(source);
    isAlphaChannel = isAlpha;
    ditherMethod = dither;
    grayRangeLow = lo;
    grayRangeHigh = hi;
    // rowFlip is the source's: the rows were copied as the source stores
    // them, and our own flip would turn the image upside down
    fullFlag = 0;
    alpha_ = std::move(keptAlpha);
    if (alpha_ && !IsEmpty() && (alpha_->Width() != width_ || alpha_->Height() != height_))
        alpha_->ResizeDimension(width_, height_);
}

// ---- size changes ----

void TIEBitmap::SetWidth(int width) { ResizeDimension(width, Height()); }
void TIEBitmap::SetHeight(int height) { ResizeDimension(Width(), height); }

// Rows are copied over their common part; the area past it is not written here. If allocation
// fails, the old image is moved back unchanged and the alpha channel is resized again to match it.
void TIEBitmap::ResizeDimension(int newWidth, int newHeight) {
    SyncFromDib();
    if (newWidth == width_ && newHeight == height_) return;
    if (alpha_) alpha_->ResizeDimension(newWidth, newHeight);
    if (location_ == ieTBitmap && dib_) {
        dib_->SetSize(std::max(newWidth, 0), std::max(newHeight, 0));
        SyncFromDib();
        return;
    }
    // An empty bitmap records the new dimensions and gets no storage.
    if (IsEmpty()) {
        width_ = newWidth;
        height_ = newHeight;
        return;
    }
    TIEBitmap old;
    old.memoryThreshold_ = memoryThreshold_;
    MoveImageTo(old);
    // The alpha channel, already resized above, is held aside so that Allocate's release of
    // storage doesn't destroy it.
    alpha_ = std::move(old.alpha_);
    std::unique_ptr<TIEBitmap> alpha = std::move(alpha_);
    if (!Allocate(newWidth, newHeight, old.format_)) {
        // keep the image rather than lose it
        const int64_t threshold = memoryThreshold_;
        old.MoveImageTo(*this);
        memoryThreshold_ = threshold;
        alpha_ = std::move(alpha);
        if (alpha_) alpha_->ResizeDimension(width_, height_);
        return;
    }
    if (old.format_ == ie8p) palette_ = old.palette_;
    paletteTarget_ = old.paletteTarget_;
    const uint8_t flip = rowFlip;
    rowFlip = 0;
    old.rowFlip = 0;
    const uint8_t mode = accessMode_;
    accessMode_ = iemWrite;
    old.accessMode_ = iemRead;
    const int rows = std::min(old.height_, height_);
    const size_t n = static_cast<size_t>(std::min(old.rowLength_, rowLength_));
    // rows keep their place counted from the top
    for (int r = 0; r < rows; ++r) {
        // With rowFlip set the stored rows are paired from the end: shrinking a height of 10 to 6,
        // r = 0 copies stored row 9 into stored row 5.
        const int srcRow = flip ? old.height_ - 1 - r : r;
        const int dstRow = flip ? height_ - 1 - r : r;
        std::memcpy(GetRow(dstRow), old.GetRow(srcRow), n);
    }
    FlushFileRows();
    accessMode_ = mode;
    rowFlip = flip;
    alpha_ = std::move(alpha);
    fullFlag = 0;
}

// ---- location ----

void TIEBitmap::SetLocation(TIELocation location) {
    // For an empty bitmap only the location is recorded, after an owned platform bitmap is
    // deleted. Otherwise the image is parked, storage is allocated under the new location and the
    // pixels are copied, with the parked image moved back on failure. Allocate picks memory or
    // file by size, so asking for one of them can end where it started.
    SyncFromDib();
    if (location == location_) return;
    if (IsEmpty()) {
        if (location_ == ieTBitmap && dib_ && !dibExternal_) {
            delete dib_;
        }
        if (location_ == ieTBitmap) {
            dib_ = nullptr;
            dibExternal_ = false;
            dibRows_.clear();
        }
        location_ = location;
        return;
    }
    TIEBitmap old;
    old.memoryThreshold_ = memoryThreshold_;
    MoveImageTo(old);
    const TIELocation oldLocation = old.location_;
    location_ = location;
    bool ok = Allocate(old.width_, old.height_, old.format_);
    if (ok && location_ == oldLocation) {
        // memory and file are chosen by size: nothing to move after all
        FreeImage(true);
        old.MoveImageTo(*this);
        return;
    }
    if (!ok) {
        old.MoveImageTo(*this);
        location_ = oldLocation;
        return;
    }
    if (format_ != old.format_) {
        // ie16gray into a platform bitmap: kept as its 8-bit gray
        old.SetPixelFormat(format_);
    }
    CopyPixelsFrom(old);
    old.CopyPaletteTo(*this);
    if (format_ == ie8p && location_ == ieTBitmap) SyncFromDib();
    fullFlag = old.fullFlag;
    alpha_ = std::move(old.alpha_);
    dirty_ = true;
}

// ---- alpha channel ----

TIEBitmap* TIEBitmap::GetAlphaChannel() {
    if (!alpha_) {
        SyncFromDib();
        auto a = std::make_unique<TIEBitmap>();
        a->isAlphaChannel = 1;
        a->memoryThreshold_ = memoryThreshold_;
        a->location_ = location_ == ieTBitmap ? ieInMemory : location_;
        if (width_ > 0 && height_ > 0 && a->Allocate(width_, height_, ie8g)) {
            for (int r = 0; r < a->height_; ++r) std::memset(a->GetRow(r), 255, static_cast<size_t>(a->rowLength_));
            a->FlushFileRows();
            a->fullFlag = 1;
        }
        alpha_ = std::move(a);
    }
    return alpha_.get();
}

void TIEBitmap::RemoveAlphaChannel() { alpha_.reset(); }

// Only ie24RGB is blended over the background before the alpha is dropped; other formats just lose
// it. Each byte becomes (pixel * a + bg * (255 - a)) / 255, so a black pixel at a = 128 over white
// gives 255 * 127 / 255 = 127.
void TIEBitmap::RemoveAlphaChannel(bool merge, TColor background) {
    if (merge && alpha_ && PixelFormat() == ie24RGB) {
        const TRGB bg = IEColorToRGB(background);
        for (int r = 0; r < height_; ++r) {
            uint8_t* a = alpha_->GetRowKeep(r);
            uint8_t* p = GetRow(r);
            for (int x = 0; x < width_; ++x) {
                const int al = a[x];
                p[3 * x] = static_cast<uint8_t>((p[3 * x] * al + bg.b * (255 - al)) / 255);
                p[3 * x + 1] = static_cast<uint8_t>((p[3 * x + 1] * al + bg.g * (255 - al)) / 255);
                p[3 * x + 2] = static_cast<uint8_t>((p[3 * x + 2] * al + bg.r * (255 - al)) / 255);
            }
            alpha_->ReleaseRow(r);
        }
        FlushFileRows();
    }
    alpha_.reset();
}

// ---- block copy ----

void TIEBitmap::CopyRect(TIEBitmap& destination, int sourceX, int sourceY, int width, int height, int destX,
                         int destY) {
    // Copies only within one format, plus the expansion of 1-bit into 24-bit; any other pair
    // returns without copying. A negative corner moves the block's start and shrinks it, and the
    // size is clipped to both bitmaps: destX -3 with width 10 becomes destX 0, sourceX + 3 and
    // width 7.
    SyncFromDib();
    destination.SyncFromDib();
    const TIEPixelFormat sf = format_, df = destination.format_;
    const bool expand = sf == ie1g && df == ie24RGB;
    if (sf == ieNone || (sf != df && !expand)) return;
    // cut the leading part of the block where a corner lies outside
    if (destX < 0) { sourceX -= destX; width += destX; destX = 0; }
    if (destY < 0) { sourceY -= destY; height += destY; destY = 0; }
    if (sourceX < 0) { destX -= sourceX; width += sourceX; sourceX = 0; }
    if (sourceY < 0) { destY -= sourceY; height += sourceY; sourceY = 0; }
    width = std::min({width, width_ - sourceX, destination.width_ - destX});
    height = std::min({height, height_ - sourceY, destination.height_ - destY});
    if (width <= 0 || height <= 0) return;
    // A file-backed source takes its rows through GetRowKeep, so the source row stays valid while
    // destination.GetRow runs, even when destination is this bitmap.
    const bool keep = fileBuffer_->IsOpen();
    const uint8_t dmode = destination.accessMode_;
    // Read-write keeps the bytes of each destination row outside the copied range.
    destination.accessMode_ = iemReadWrite;
    const int bpp = bitsPerPixel_;
    for (int i = 0; i < height; ++i) {
        const uint8_t* s = keep ? GetRowKeep(sourceY + i) : GetRow(sourceY + i);
        uint8_t* d = destination.GetRow(destY + i);
        if (expand) {
            for (int x = 0; x < width; ++x) {
                const uint8_t v = GetBit(s, sourceX + x) ? 255 : 0;
                uint8_t* p = d + 3 * (destX + x);
                p[0] = p[1] = p[2] = v;
            }
        } else if (bpp == 1) {
            IECopyBits(s, sourceX, d, destX, width);
        } else {
            const size_t b = static_cast<size_t>(bpp / 8);
            // memmove allows source and destination ranges that overlap within the same bitmap.
            std::memmove(d + destX * b, s + sourceX * b, width * b);
        }
        if (keep) ReleaseRow(sourceY + i);
    }
    destination.FlushFileRows();
    destination.accessMode_ = dmode;
}

// ---- pixel format ----

// Fills this bitmap (already allocated in `target`) from source.
bool TIEBitmap::ConvertFrom(TIEBitmap& source, TIEPixelFormat target) {
    using namespace quillet::detail;
    // This bitmap must already be allocated at the source's size in target. Direct pairs convert
    // row by row. Every other pair goes through an ie24RGB copy, skipped when the source is
    // already ie24RGB, and then to 1 bit by ordered dither or error diffusion, to ie8p by
    // TIEQuantizer, or to anything else by RowFromRGB24. Only a failed allocation of that copy
    // returns false.
    const int w = width_, h = height_;
    const TIEPixelFormat sf = source.format_;
    const uint8_t smode = source.accessMode_, dmode = accessMode_;
    source.accessMode_ = iemRead;
    accessMode_ = iemWrite;
    const TGrayWeights weights = CurrentGrayWeights();

    if (HasDirect(sf, target)) {
        for (int r = 0; r < h; ++r) RowDirect(sf, target, source.GetRow(r), GetRow(r), w);
    } else {
        // everything else goes through ie24RGB
        TIEBitmap rgbStore;
        TIEBitmap* rgb = &source;
        if (sf != ie24RGB) {
            rgbStore.memoryThreshold_ = memoryThreshold_;
            if (!rgbStore.Allocate(w, h, ie24RGB)) {
                source.accessMode_ = smode;
                accessMode_ = dmode;
                return false;
            }
            rgbStore.accessMode_ = iemWrite;
            TToRGBContext ctx;
            ctx.palette = source.palette_.empty() ? nullptr : source.palette_.data();
            ctx.paletteLength = static_cast<int>(source.palette_.size() / 3);
            ctx.grayLow = source.grayRangeLow;
            ctx.grayHigh = source.grayRangeHigh;
            for (int r = 0; r < h; ++r) RowToRGB24(sf, source.GetRow(r), rgbStore.GetRow(r), w, ctx);
            rgbStore.FlushFileRows();
            rgbStore.accessMode_ = iemRead;
            rgb = &rgbStore;
        }
        if (target == ie1g) {
            std::vector<uint8_t> gray(static_cast<size_t>(w));
            if (ditherMethod == 0) {
                for (int r = 0; r < h; ++r) {
                    const uint8_t* s = rgb->GetRow(r);
                    for (int x = 0; x < w; ++x) gray[x] = GrayOf(weights, s[3 * x + 2], s[3 * x + 1], s[3 * x]);
                    DitherOrderedRow(gray.data(), GetRow(r), w, r);
                }
            } else {
                // Floyd-Steinberg error diffusion, serpentine
                std::vector<int> cur(static_cast<size_t>(w) + 2, 0), next(static_cast<size_t>(w) + 2, 0);
                for (int r = 0; r < h; ++r) {
                    const uint8_t* s = rgb->GetRow(r);
                    uint8_t* d = GetRow(r);
                    std::memset(d, 0, static_cast<size_t>(rowLength_));
                    std::fill(next.begin(), next.end(), 0);
                    const bool ltr = (r & 1) == 0;
                    for (int i = 0; i < w; ++i) {
                        const int x = ltr ? i : w - 1 - i;
                        // For example, gray 100 with no incoming error becomes black and leaves an
                        // error of 100: 700 goes ahead in this row, and 300, 500 and 100 go to the
                        // next row.
                        const int v = GrayOf(weights, s[3 * x + 2], s[3 * x + 1], s[3 * x]) + cur[x + 1] / 16;
                        const int out = v >= 128 ? 255 : 0;
                        if (out) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                        const int e = v - out;
                        const int fwd = ltr ? 1 : -1;
                        cur[x + 1 + fwd] += e * 7;
                        next[x + 1 - fwd] += e * 3;
                        next[x + 1] += e * 5;
                        next[x + 1 + fwd] += e;
                    }
                    std::swap(cur, next);
                }
            }
        } else if (target == ie8p) {
            TIEQuantizer q(*rgb, paletteTarget_);
            palette_ = q.PaletteBytes();
            for (int r = 0; r < h; ++r) q.MapRow(rgb->GetRow(r), GetRow(r), w);
        } else {
            for (int r = 0; r < h; ++r) RowFromRGB24(target, rgb->GetRow(r), GetRow(r), w, weights);
        }
    }
    FlushFileRows();
    source.accessMode_ = smode;
    accessMode_ = dmode;
    // The display range applies only to ie8g, so converting away from it clears the range.
    if (sf == ie8g && target != ie8g) {
        grayRangeLow = grayRangeHigh = 0;
    }
    return true;
}

// For an empty bitmap only the description changes. A platform bitmap is converted through an
// in-memory copy and assigned back, keeping its alpha and flip; formats it can't hold are ignored.
// Any other bitmap parks its image, allocates in the new format and converts, and gets the old
// image back if either step fails.
void TIEBitmap::SetPixelFormat(TIEPixelFormat format) {
    SyncFromDib();
    if (format == format_ || format > ie32RGBX) return;
    if (IsEmpty()) {
        if (location_ == ieTBitmap && dib_) {
            // An empty platform bitmap only tells 1 bit apart from 24, so every other format comes
            // out as 24 bits.
            dib_->SetBitCount(format == ie1g ? 1 : 24);
            SyncFromDib();
            return;
        }
        format_ = format;
        bitsPerPixel_ = Info(format).bits;
        channels_ = Info(format).channels;
        return;
    }
    if (location_ == ieTBitmap) {
        // the platform bitmap holds only its five forms
        switch (format) {
            case ie1g:
            case ie8p:
            case ie8g:
            case ie24RGB:
            case ie32RGBX: break;
            default: return;
        }
        TIEBitmap work;
        work.SetLocation(ieInMemory);
        work.memoryThreshold_ = memoryThreshold_;
        // The flag stops Assign from copying or dropping an alpha channel on the work copy.
        work.isAlphaChannel = 1;  // leave our alpha channel where it is
        work.Assign(*this);
        work.isAlphaChannel = 0;
        work.ditherMethod = ditherMethod;
        work.paletteTarget_ = paletteTarget_;
        work.SetPixelFormat(format);
        if (work.format_ != format) return;
        std::unique_ptr<TIEBitmap> alpha = std::move(alpha_);
        const uint8_t flip = rowFlip;
        Assign(work);
        rowFlip = flip;
        alpha_ = std::move(alpha);
        grayRangeLow = work.grayRangeLow;
        grayRangeHigh = work.grayRangeHigh;
        return;
    }
    TIEBitmap old;
    old.memoryThreshold_ = memoryThreshold_;
    old.ditherMethod = ditherMethod;
    old.grayRangeLow = grayRangeLow;
    old.grayRangeHigh = grayRangeHigh;
    MoveImageTo(old);
    std::unique_ptr<TIEBitmap> alpha = std::move(old.alpha_);
    const uint8_t flip = rowFlip;
    // rowFlip is cleared during the conversion so that rows are addressed as stored on both sides,
    // then restored.
    rowFlip = 0;
    if (!Allocate(old.width_, old.height_, format) || !ConvertFrom(old, format)) {
        old.MoveImageTo(*this);
        rowFlip = flip;
        alpha_ = std::move(alpha);
        return;
    }
    // Only a palette target keeps the palette that ConvertFrom built.
    if (format != ie8p) palette_.clear();
    rowFlip = flip;
    alpha_ = std::move(alpha);
}
