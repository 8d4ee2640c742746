/*
 * Reads and writes the APP1 EXIF payload: a six-byte header, then a TIFF structure whose first
 * directory holds the fields and whose second a JPEG thumbnail. ReadExifBlock parses a payload
 * into a record and decodes the thumbnail through the JPEG reader entry point. BuildExifBlock
 * writes a little-endian structure from the record and encodes the thumbnail through the writer
 * entry point. KeepExifBlock decides whether a loaded payload can go back instead: it rereads it
 * with ReadExifBlock to compare, then patches orientation, thumbnail and resolution in place.
 */
#include "codecs/tiff/ExifBlock.h"

#include <cstring>
#include <string>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFExifDirectories.h"
#include "codecs/tiff/TIFFExifTags.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFRawTags.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"
#include "imaging/IEOrientBitmap.h"
#include "imaging/TIEBitmap.h"

namespace {

constexpr int kHeaderSize = 6;         // "Exif" and two zero bytes
constexpr int kMaxThumbnailSide = 400;  // larger "thumbnails" are refused

// The five bytes compared include the literal's closing zero, so "Exif" must be followed by a zero
// byte.
bool ExifSignature(const uint8_t* payload, int length) {
    return payload && length >= 5 && std::memcmp(payload, "Exif", 5) == 0;
}

// The thumbnail of the second directory, stored as a JPEG interchange stream.
void ReadThumbnail(TIETIFFIFDReader& reader, uint64_t firstIFD, TIOParamsVals& params) {
    // Emptied first, so each early return below leaves no thumbnail.
    TIEBitmap* thumbnail = params.EnsureExifThumbnail();
    thumbnail->FreeImage();
    int count = 0;
    TIETIFFIFDReader ifd1;
    ifd1.AssignFrom(reader);
    ifd1.Clear();
    const auto readJpeg = IECodecEntryPoints().readJpeg;
    if (!readJpeg || !ifd1.ReadIFD(1, firstIFD, count)) return;
    const int64_t at = ifd1.GetInteger(TTIFFTag::jpegInterchangeFormat, 0);
    const int64_t size = ifd1.GetInteger(TTIFFTag::jpegInterchangeFormatLength, 0);
    const int64_t total = reader.stream->Size();
    // Written as size > total - at so nothing overflows: in a 1000-byte stream, at 900 with size
    // 200 is refused.
    if (at <= 0 || size <= 0 || at >= total || size > total - at) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    reader.stream->SetPosition(at);
    if (reader.stream->Read(bytes.data(), size) != size) return;
    TIEMemoryStream source(bytes.data(), size);
    TIOParamsVals thumbParams(params.owner);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TJpegReadOptions header;
    header.parametersOnly = true;
    header.readMetadata = false;
    TIEBitmap probe;
    // A header-only pass first, so an oversized picture is refused before any pixels are decoded.
    const TLoadResult probed = readJpeg(source, probe, header, progress, thumbParams);
    if (!probed.Loaded() || aborting || thumbParams.width > kMaxThumbnailSide ||
        thumbParams.height > kMaxThumbnailSide)
        return;
    // The probe consumed the memory stream, so it is rewound for the full decode.
    source.SetPosition(0);
    TJpegReadOptions full;
    full.readMetadata = false;
    const TLoadResult read = readJpeg(source, *thumbnail, full, progress, thumbParams);
    // A damaged thumbnail that still gave every row is kept.
    if (aborting || !read.Delivered(thumbnail->Height(), false)) thumbnail->FreeImage();
}

}  // namespace

bool ReadExifBlock(const uint8_t* payload, int length, TIOParamsVals& params) {
    if (!ExifSignature(payload, length)) return false;
    // Tags go into a fresh record; only the EXIF group and IFD0's raw tags are copied into params.
    TIOParamsVals block(params.owner);
    TIOParamsVals::TLoadScope loadingBlock(block);
    TIOParamsVals::TLoadScope loading(params);
    // TIFF offsets count from the structure's first byte, hence baseOffset 0 on a stream starting
    // past the header; max keeps a 5-byte payload from giving a negative size.
    TIEMemoryStream stream(payload + kHeaderSize, std::max(0, length - kHeaderSize));
    TIETIFFHeaderInfo info;
    TIETIFFIFDReader ifd0;
    int count = 0;
    const bool readable = ReadTIFFHeader(stream, nullptr, info);
    if (readable) {
        ifd0.SetHeader(info);
        ifd0.stream = &stream;
        ifd0.baseOffset = 0;
        if (ifd0.ReadIFD(0, info.firstIFD, count)) {
            ReadExifDirectories(ifd0, block);
            ReadImageDirectoryRawTags(ifd0, block);
        }
    }
    // Even an unreadable header replaces params' EXIF group with the fresh record's and sets
    // hasExif, so any payload with the signature returns true.
    TIOParamsVals::CopyExifGroup(block, params, false);
    params.meta.rawTags.ifd0 = block.meta.rawTags.ifd0;
    params.exif.hasExif = true;
    if (readable) {
        ReadThumbnail(ifd0, info.firstIFD, params);
        // ReadThumbnail's EnsureExifThumbnail guarantees a bitmap here; EncodeThumbnail undoes
        // this turn with the inverse orientation.
        OrientBitmap(*params.exif.exifThumbnail, params.exif.exifOrientation);
    } else {
        params.EnsureExifThumbnail()->FreeImage();
    }
    return true;
}

namespace {

// The thumbnail, turned so that the orientation written with it shows it
// upright, as a JPEG interchange stream; empty when it cannot be encoded.
std::vector<uint8_t> EncodeThumbnail(const TIOParamsVals& params) {
    const auto writeJpeg = IECodecEntryPoints().writeJpeg;
    if (!writeJpeg || !params.exif.exifThumbnail || params.exif.exifThumbnail->IsEmpty()) return {};
    TIEBitmap stored(*params.exif.exifThumbnail);
    OrientBitmap(stored, InverseOrientation(params.exif.exifOrientation));
    // A fresh record, so the thumbnail is encoded with default settings and none of params'
    // markers.
    TIOParamsVals thumbParams(params.owner);
    TIEMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    writeJpeg(out, stored, thumbParams, progress);
    if (aborting) return {};
    return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// The second directory: the thumbnail as old-style JPEG.
uint32_t AppendThumbnail(TStream& s, const std::vector<uint8_t>& jpeg, bool* aborting) {
    // The JPEG data goes first at an even offset; the directory written after it records that
    // offset and length.
    AlignEven(s, aborting);
    const int64_t at = s.Position();
    if (s.Write(jpeg.data(), static_cast<int64_t>(jpeg.size())) != static_cast<int64_t>(jpeg.size()) && aborting)
        *aborting = true;
    TIETIFFIFDWriter w(aborting);
    w.AddShort(TTIFFTag::compression, IENum(TTIFFCompressionCode::oldJpeg));
    w.AddRational(s, TTIFFTag::xResolution, 72);
    w.AddRational(s, TTIFFTag::yResolution, 72);
    w.AddShort(TTIFFTag::resolutionUnit, IENum(TTIFFResolutionUnit::inch));
    w.AddLong(TTIFFTag::jpegInterchangeFormat, static_cast<uint32_t>(at));
    w.AddLong(TTIFFTag::jpegInterchangeFormatLength, static_cast<uint32_t>(jpeg.size()));
    return static_cast<uint32_t>(w.WriteIFD(s));
}

// An entry of the block's first directory, or null.
uint8_t* FindIfd0Entry(std::vector<uint8_t>& payload, uint16_t tag, bool& le) {
    // Fourteen bytes: the EXIF header and the TIFF header. le is handed back for the caller's
    // later reads.
    if (payload.size() < kHeaderSize + 8) return nullptr;
    uint8_t* tiff = payload.data() + kHeaderSize;
    const size_t size = payload.size() - kHeaderSize;
    if (tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) return nullptr;
    le = tiff[0] == 'I';
    const uint32_t ifd = IELoad32(tiff + 4, le);
    // The directory must start past the TIFF header and leave room for its two-byte count.
    if (ifd < 8 || ifd > size - 2) return nullptr;
    const uint32_t n = IELoad16(tiff + ifd, le);
    for (uint32_t k = 0; k < n && ifd + 2 + 12 * (k + 1) <= size; ++k) {
        uint8_t* e = tiff + ifd + 2 + 12 * k;
        if (IELoad16(e, le) == tag) return e;
    }
    return nullptr;
}

// A RATIONAL entry's value, written where the entry's data lies.
bool PatchRational(std::vector<uint8_t>& payload, TIETagId tag, uint32_t value) {
    bool le = true;
    uint8_t* e = FindIfd0Entry(payload, tag.number, le);
    if (!e) return true;  // the block states no resolution and keeps stating none
    // Only a single rational is patched; its eight bytes never fit the entry, so they lie at the
    // offset read next.
    if (IELoad16(e + 2, le) != ttRATIONAL || IELoad32(e + 4, le) != 1) return false;
    const uint32_t at = IELoad32(e + 8, le);
    // The value's eight bytes must lie inside the TIFF structure; payload holds at least 14 bytes
    // here, so nothing wraps.
    if (at > payload.size() - kHeaderSize - 8) return false;
    uint8_t* p = payload.data() + kHeaderSize + at;
    IEStore32(p, value, le);
    IEStore32(p + 4, 1, le);
    return true;
}

// Unlike PatchRational, a missing entry gives false; a single SHORT sits in the first two bytes of
// the value field.
bool PatchShort(std::vector<uint8_t>& payload, TIETagId tag, uint16_t value) {
    bool le = true;
    uint8_t* e = FindIfd0Entry(payload, tag.number, le);
    if (!e || IELoad16(e + 2, le) != ttSHORT || IELoad32(e + 4, le) != 1) return false;
    IEStore16(e + 8, value, le);
    return true;
}

// A thumbnail stored for the old orientation is stored anew for the patched
// one, where the block ends with it (as blocks commonly do); false when it
// lies elsewhere.
bool RestoreThumbnail(std::vector<uint8_t>& payload, const TIOParamsVals& params) {
    bool le = true;
    // Also validates the header and IFD0's start, which the reads below rely on.
    if (!FindIfd0Entry(payload, IENum(TTIFFTag::orientation), le)) return false;
    uint8_t* tiff = payload.data() + kHeaderSize;
    const size_t size = payload.size() - kHeaderSize;
    const uint32_t ifd0 = IELoad32(tiff + 4, le);
    const uint32_t n0 = IELoad16(tiff + ifd0, le);
    // IFD0's four-byte next-directory link follows its entries: IFD0 at 8 with 5 entries has it at
    // 70.
    if (uint64_t(ifd0) + 2 + 12 * n0 + 4 > size) return false;
    const uint32_t ifd1 = IELoad32(tiff + ifd0 + 2 + 12 * n0, le);
    if (ifd1 == 0) return true;  // no thumbnail
    if (ifd1 < 8 || uint64_t(ifd1) + 2 > size) return false;
    const uint32_t n1 = IELoad16(tiff + ifd1, le);
    uint8_t *at = nullptr, *length = nullptr;
    for (uint32_t k = 0; k < n1 && uint64_t(ifd1) + 2 + 12 * (k + 1) <= size; ++k) {
        uint8_t* e = tiff + ifd1 + 2 + 12 * k;
        if (IELoad16(e, le) == IENum(TTIFFTag::jpegInterchangeFormat)) at = e + 8;
        if (IELoad16(e, le) == IENum(TTIFFTag::jpegInterchangeFormatLength)) length = e + 8;
    }
    if (!at || !length) return false;
    const uint64_t from = IELoad32(at, le), count = IELoad32(length, le);
    // The data must end the block and lie after IFD1, so truncating at its start loses nothing
    // else and the stored offset stays right.
    if (from + count != size || from <= uint64_t(ifd1)) return false;
    const std::vector<uint8_t> jpeg = EncodeThumbnail(params);
    if (jpeg.empty()) return false;
    // Stored before the resize, which may move the buffer and leave length and at dangling.
    IEStore32(length, static_cast<uint32_t>(jpeg.size()), le);
    payload.resize(kHeaderSize + from);
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    return payload.size() <= 65533;  // what one marker holds
}

// Whether a thumbnail is still the one the block holds (decoded the same
// way, so equal pixels mean the same picture).
bool SameThumbnail(const TIEBitmap* a, const TIEBitmap* b) {
    // Two empty thumbnails match; an empty one matches nothing else.
    const bool hasA = a && !a->IsEmpty(), hasB = b && !b->IsEmpty();
    if (!hasA || !hasB) return hasA == hasB;
    if (a->Width() != b->Width() || a->Height() != b->Height() || a->PixelFormat() != b->PixelFormat()) return false;
    const size_t used = static_cast<size_t>(IERowLength(a->Width(), IEBitsPerPixel(a->PixelFormat()), 8));
    for (int y = 0; y < a->Height(); ++y)
        if (std::memcmp(a->GetRow(y), b->GetRow(y), used) != 0) return false;
    return true;
}

}  // namespace

std::vector<uint8_t> BuildExifBlock(TIOParamsVals& params, bool withHeader) {
    TIEMemoryStream s;
    bool aborting = false;
    // The IFD0 offset stays zero until WriteIFD reports where the directory went.
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    s.Write(header, 8);
    TIETIFFIFDWriter ifd0(&aborting);
    if (params.exif.hasExif) {
        WriteExifDirectories(ifd0, s, params, &aborting);
        AddRawTags(ifd0, s, params.meta.rawTags.ifd0);
    } else {
        ifd0.AddString(s, TTIFFTag::imageDescription, params.tiff.tiffImageDescription);
        ifd0.AddRational(s, TTIFFTag::xResolution, params.dpiX);
        ifd0.AddRational(s, TTIFFTag::yResolution, params.dpiY);
        ifd0.AddShort(TTIFFTag::resolutionUnit, IENum(TTIFFResolutionUnit::inch));
    }
    const int64_t ifd0At = ifd0.WriteIFD(s);
    std::vector<uint8_t> bytes(s.Memory(), s.Memory() + s.Size());
    IEStoreLE32(bytes.data() + 4, static_cast<uint32_t>(ifd0At));
    const std::vector<uint8_t> thumbnail = EncodeThumbnail(params);
    if (!thumbnail.empty()) {
        TIEMemoryStream tail;
        tail.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        const uint32_t ifd1At = AppendThumbnail(tail, thumbnail, &aborting);
        bytes.assign(tail.Memory(), tail.Memory() + tail.Size());
        // IFD0's next-directory link follows its entries: at 200 with 10 entries, bytes 322 to 325
        // take IFD1's offset.
        IEStoreLE32(bytes.data() + ifd0At + 2 + 12 * ifd0.EntryCount(), ifd1At);
    }
    // Prepending shifts no offset, since all count from the TIFF header.
    if (withHeader) bytes.insert(bytes.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return bytes;
}

bool KeepExifBlock(std::vector<uint8_t>& payload, const TIOParamsVals& params) {
    TIOParamsVals kept(params.owner);
    if (!ReadExifBlock(payload.data(), static_cast<int>(payload.size()), kept)) return false;
    if (params.ExifChanged()) {
        // After a change to the record's EXIF, any difference in fields, presence or thumbnail
        // pixels means the block is not kept.
        if (!SameExifFields(kept, params) || kept.exif.hasExif != params.exif.hasExif) return false;
        if (!SameThumbnail(kept.exif.exifThumbnail.get(), params.exif.exifThumbnail.get())) return false;
    }
    if (kept.exif.exifOrientation != params.exif.exifOrientation) {
        if (!PatchShort(payload, TTIFFTag::orientation, static_cast<uint16_t>(params.exif.exifOrientation))) return false;
        const bool thumbnail = params.exif.exifThumbnail && !params.exif.exifThumbnail->IsEmpty();
        // The stored thumbnail was made for the old orientation, so it must be re-encoded in place
        // or the block is not kept.
        if (thumbnail && !RestoreThumbnail(payload, params)) return false;
    }
    if (params.ResolutionChanged()) {
        if (!PatchRational(payload, TTIFFTag::xResolution, static_cast<uint32_t>(params.dpiX)) ||
            !PatchRational(payload, TTIFFTag::yResolution, static_cast<uint32_t>(params.dpiY)))
            return false;
        // Its result is ignored, so a block lacking the unit still keeps its patched rationals.
        PatchShort(payload, TTIFFTag::resolutionUnit, IENum(TTIFFResolutionUnit::inch));
    }
    // After a false return payload may already hold some patches.
    return true;
}
