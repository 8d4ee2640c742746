/*
 * Reads the EXIF, interoperability and GPS sub-directories reached from the first directory into
 * the record, and writes them back from it. Reading opens each sub-directory with a reader copied
 * from its parent by AssignFrom, so it shares the parent's stream. It then fills the record's
 * fields, the tags as read and the raw entries. Writing runs in the other order: interoperability
 * first, so its offset can go into the EXIF directory, then EXIF and GPS, and only then the first
 * directory's fields and pointers. A pointer needs the offset that WriteIFD returned.
 */
#include "codecs/tiff/TIFFExifDirectories.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIETagsHandler.h"
#include "codecs/tiff/TIFFExifTags.h"
#include "codecs/tiff/TIFFRawTags.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"

namespace {

// A sub-directory the entry points at, in a reader sharing the parent's stream.
bool OpenSubDirectory(TIETIFFIFDReader& parent, TIETagId pointer, TIETIFFIFDReader& sub) {
    // No pointer entry: false, and sub is left as it was.
    if (parent.FindTag(pointer) < 0) return false;
    // The copy brings the parent's stream and settings; Clear drops the copied entries before the
    // sub-directory is read at the offset the pointer holds.
    sub.AssignFrom(parent);
    sub.Clear();
    return sub.ReadIFDAt(static_cast<uint64_t>(parent.GetInteger(pointer, 0)));
}

void ReadResolution(TIETIFFIFDReader& ifd0, TIOParamsVals& params) {
    TIOExifResolution& asRead = params.resolutionAsRead.exif;
    const int xAt = ifd0.FindTag(TTIFFTag::xResolution), yAt = ifd0.FindTag(TTIFFTag::yResolution);
    // Either tag present marks the block present, so AddResolution later writes it back as stored.
    asRead.state = xAt >= 0 || yAt >= 0 ? TIOBlockState::present : TIOBlockState::absent;
    // A missing ResolutionUnit is taken as 2.
    asRead.unit = static_cast<uint16_t>(ifd0.GetInteger(TTIFFTag::resolutionUnit, 2));
    // A resolution some writers store as a whole number is its fraction over 1.
    const auto stored = [&](int at) {
        if (at < 0) return TIORational{};
        const uint64_t v = ifd0.GetElement(at, 0);
        // A RATIONAL element comes as one 64-bit value: numerator in the low 32 bits, denominator
        // in the high 32.
        if (ifd0.EntryAt(at).type == ttRATIONAL)
            return TIORational{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
        // Any other type, say a SHORT 300, becomes 300/1.
        return TIORational{static_cast<uint32_t>(v), 1};
    };
    asRead.x = stored(xAt);
    asRead.y = stored(yAt);
    // Centimetres become dots per inch here, once.
    const double factor = asRead.unit == IENum(TTIFFResolutionUnit::centimetre) ? 2.54 : 1.0;
    params.SetXResolution(ifd0.GetRational(TTIFFTag::xResolution, 0, 0) * factor);
    params.SetYResolution(ifd0.GetRational(TTIFFTag::yResolution, 0, 0) * factor);
    params.exif.exifResolutionUnit = asRead.unit;
}

// The maker note, rewritten by its layout as a block that stands alone.
std::vector<uint8_t> ReadMakerNote(TIETIFFIFDReader& exif) {
    std::vector<uint8_t> raw = exif.GetBytes(TTIFFTag::makerNote);
    const int at = exif.FindTag(TTIFFTag::makerNote);
    // An empty note, or one held inside the entry itself, comes back as the stored bytes.
    if (raw.empty() || exif.IsInline(at)) return raw;
    TIETagsHandler handler;
    // The handler parses the note where it lies in the file, at its offset past the base, in the
    // file's byte order.
    exif.stream->SetPosition(exif.baseOffset + static_cast<int64_t>(exif.EntryAt(at).offset));
    handler.ReadMakerNote(*exif.stream, static_cast<int64_t>(raw.size()), nullptr,
                          static_cast<int64_t>(exif.EntryAt(at).offset), exif.littleEndian);
    // Nothing recognised, or nothing written by the rewrite: the raw bytes are kept. Otherwise the
    // note is rewritten at offset 0 of a memory stream, so its inner offsets count from its own
    // start.
    if (handler.Empty()) return raw;
    TIEMemoryStream alone;
    if (handler.WriteMakerNote(alone, 0) <= 0) return raw;
    return std::vector<uint8_t>(alone.Memory(), alone.Memory() + alone.Size());
}

void ReadGps(TIETIFFIFDReader& gps, TIOParamsVals& params) {
    ReadExifDirectoryFields(gps, TIOExifDirectory::gps, params);
    if (gps.FindTag(TTIFFGpsTag::versionID) >= 0) {
        std::string v;
        for (int64_t b : gps.GetIntegerArray(TTIFFGpsTag::versionID)) {
            if (!v.empty()) v.push_back('.');
            v.append(std::to_string(b));
        }
        params.exif.gpsVersionId = v;
    }
    if (gps.FindTag(TTIFFGpsTag::altitudeRef) >= 0)
        params.exif.gpsAltitudeRef = std::to_string(gps.GetInteger(TTIFFGpsTag::altitudeRef, 0));
    // Coordinates are normalised only when the GPS directory has entries.
    if (gps.EntryCount() > 0) NormaliseGpsCoordinates(params);
}

}  // namespace

void ReadExifDirectories(TIETIFFIFDReader& ifd0, TIOParamsVals& params) {
    ReadExifDirectoryFields(ifd0, TIOExifDirectory::ifd0, params);
    params.exif.exifFieldsAsRead.ifd0 = ReadExifFieldsAsRead(ifd0, TIOExifDirectory::ifd0);
    ReadResolution(ifd0, params);
    params.SetOrientation(static_cast<int32_t>(ifd0.GetInteger(TTIFFTag::orientation, 1)));
    // Cleared first so that sub-directories this file lacks leave no raw entries behind in the
    // record.
    params.meta.rawTags.ClearSubDirectories();
    TIETIFFIFDReader sub;
    if (OpenSubDirectory(ifd0, TTIFFTag::exifIFD, sub)) {
        params.exif.hasExif = true;
        ReadExifDirectoryFields(sub, TIOExifDirectory::exif, params);
        params.exif.exifFieldsAsRead.exif = ReadExifFieldsAsRead(sub, TIOExifDirectory::exif);
        params.meta.rawTags.exif = ReadRawTags(sub, TIOExifDirectory::exif);
        ReadExifUserComment(sub.GetBytes(TTIFFTag::userComment), params);
        // Without a UserComment entry the code stays empty, so BuildExifUserComment gives nothing
        // unless text is added later.
        if (sub.FindTag(TTIFFTag::userComment) < 0) params.exif.exifUserCommentCode.clear();
        params.exif.exifMakerNote = ReadMakerNote(sub);
        TIETIFFIFDReader interop;
        if (OpenSubDirectory(sub, TTIFFTag::interoperabilityIFD, interop)) {
            ReadExifDirectoryFields(interop, TIOExifDirectory::interop, params);
            params.exif.exifFieldsAsRead.interop = ReadExifFieldsAsRead(interop, TIOExifDirectory::interop);
            params.meta.rawTags.interop = ReadRawTags(interop, TIOExifDirectory::interop);
        }
    }
    // sub is reused; OpenSubDirectory copies and clears it again before reading GPS.
    if (OpenSubDirectory(ifd0, TTIFFTag::gpsIFD, sub)) {
        ReadGps(sub, params);
        params.exif.exifFieldsAsRead.gps = ReadExifFieldsAsRead(sub, TIOExifDirectory::gps);
        params.meta.rawTags.gps = ReadRawTags(sub, TIOExifDirectory::gps);
    }
}

// One RATIONAL exactly as it was stored.
static void AddStoredRational(TIETIFFIFDWriter& w, TStream& s, TIETagId tag, TIORational r) {
    uint8_t bytes[8];
    // The pair is packed little-endian into the eight bytes handed to AddRaw.
    IEStoreLE32(bytes, r.num);
    IEStoreLE32(bytes + 4, r.den);
    w.AddRaw(s, tag, ttRATIONAL, 1, bytes);
}

void AddResolution(TIETIFFIFDWriter& w, TStream& s, const TIOParamsVals& params) {
    const TIOExifResolution& asRead = params.resolutionAsRead.exif;
    // Unchanged and present: each stored fraction goes back exactly (a 0/0 one is left out), with
    // the stored unit.
    if (!params.ResolutionChanged() && asRead.state == TIOBlockState::present) {
        if (asRead.x.den != 0 || asRead.x.num != 0) AddStoredRational(w, s, TTIFFTag::xResolution, asRead.x);
        if (asRead.y.den != 0 || asRead.y.num != 0) AddStoredRational(w, s, TTIFFTag::yResolution, asRead.y);
        w.AddShort(TTIFFTag::resolutionUnit, asRead.unit);
        return;
    }
    // Unchanged and absent: nothing is written, so a file without resolution stays without.
    if (!params.ResolutionChanged() && asRead.state == TIOBlockState::absent) return;
    // Otherwise dpiX and dpiY go out in inches, the unit reading converted to.
    w.AddRational(s, TTIFFTag::xResolution, params.dpiX);
    w.AddRational(s, TTIFFTag::yResolution, params.dpiY);
    w.AddShort(TTIFFTag::resolutionUnit, IENum(TTIFFResolutionUnit::inch));
}

void ReadImageDirectoryRawTags(TIETIFFIFDReader& ifd0, TIOParamsVals& params) {
    params.meta.rawTags.ifd0 = ReadRawTags(ifd0, TIOExifDirectory::ifd0);
}


namespace {

// The group's fields of one directory: as stored while nothing changed
// them, so odd fractions come back exactly; the record's values otherwise.
void AddFields(TIETIFFIFDWriter& w, TStream& s, TIOExifDirectory d, const TIOParamsVals& params) {
    // While EXIF is unchanged, the stored entries go in first; AddExifDirectoryFields then skips
    // every tag the writer already holds, so stored fractions win over the record's values.
    if (!params.ExifChanged()) AddRawTags(w, s, params.exif.exifFieldsAsRead.Of(d));
    AddExifDirectoryFields(w, s, d, params);
}

// The maker note lands where the stream stands, its offsets made for that place.
void AddMakerNote(TIETIFFIFDWriter& w, TStream& s, const std::vector<uint8_t>& note, bool* aborting) {
    // Notes of 12 bytes or fewer are not written at all.
    if (note.size() <= 12) return;
    // Aligned to an even offset before the position is taken, so the entry points at the note's
    // first byte.
    AlignEven(s, aborting);
    const int64_t at = s.Position();
    TIEMemoryStream source(note.data(), static_cast<int64_t>(note.size()));
    // The note keeps the byte order it was read in, which need not be that
    // of the little-endian block it now lands in.
    TIETagsHandler handler;
    // Little-endian is tried first, big-endian only if that parse found nothing.
    for (const bool littleEndian : {true, false}) {
        if (!handler.Empty()) break;
        source.SetPosition(0);
        handler.ReadMakerNote(source, static_cast<int64_t>(note.size()), nullptr, 0, littleEndian);
    }
    int64_t written = handler.Empty() ? 0 : handler.WriteMakerNote(s, at, aborting);
    // No layout parsed, or the rewrite wrote nothing: the original bytes are copied as they are,
    // from the same position.
    if (written <= 0) {
        s.SetPosition(at);
        if (s.Write(note.data(), static_cast<int64_t>(note.size())) != static_cast<int64_t>(note.size()) && aborting)
            *aborting = true;
        written = static_cast<int64_t>(note.size());
    }
    // The entry records where the note starts and its written length.
    w.AddEntry(TTIFFTag::makerNote, ttUNDEFINED, static_cast<uint64_t>(at), static_cast<uint64_t>(written));
}

// Sub-directories take the layout of the directory pointing at them: libtiff
// reads a BigTIFF's EXIF directory with BigTIFF entries.
uint64_t WriteExifDirectory(TStream& s, TIOParamsVals& params, bool bigTiff, bool* aborting) {
    uint64_t interopAt = 0;
    // An interoperability directory is written only when the record has an index or raw entries
    // for it.
    if (!params.exif.exifInteropIndex.empty() || !params.meta.rawTags.interop.empty()) {
        TIETIFFIFDWriter interop(aborting, bigTiff);
        AddFields(interop, s, TIOExifDirectory::interop, params);
        AddRawTags(interop, s, params.meta.rawTags.interop);
        // Written before the EXIF directory, so its offset is known for the pointer added below.
        interopAt = static_cast<uint64_t>(interop.WriteIFD(s));
    }
    TIETIFFIFDWriter w(aborting, bigTiff);
    AddFields(w, s, TIOExifDirectory::exif, params);
    // Only when the stored fields brought no UserComment; BuildExifUserComment may give no bytes.
    if (!w.HasTag(TTIFFTag::userComment))
        w.AddByteArray(s, TTIFFTag::userComment, BuildExifUserComment(params), ttUNDEFINED);
    AddMakerNote(w, s, params.exif.exifMakerNote, aborting);
    if (interopAt) w.AddIFDPointer(TTIFFTag::interoperabilityIFD, interopAt);
    AddRawTags(w, s, params.meta.rawTags.exif);
    return static_cast<uint64_t>(w.WriteIFD(s));
}

uint64_t WriteGpsDirectory(TStream& s, TIOParamsVals& params, bool bigTiff, bool* aborting) {
    TIETIFFIFDWriter w(aborting, bigTiff);
    AddFields(w, s, TIOExifDirectory::gps, params);
    uint8_t version[4] = {};
    size_t k = 0, from = 0;
    const std::string& v = params.exif.gpsVersionId;
    // Example: "2.3" fills 2, then 3; from then passes the end and the loop stops, leaving 2, 3,
    // 0, 0. A part that is not a number becomes 0 through atoi, and parts after the fourth are
    // ignored.
    while (k < 4 && from <= v.size()) {
        const size_t dot = std::min(v.find('.', from), v.size());
        version[k++] = static_cast<uint8_t>(std::atoi(v.substr(from, dot - from).c_str()));
        from = dot + 1;
    }
    // The version entry is always four bytes.
    w.AddByteArray(s, TTIFFGpsTag::versionID, version);
    if (!params.exif.gpsAltitudeRef.empty())
        w.AddByte(TTIFFGpsTag::altitudeRef, static_cast<uint8_t>(std::atoi(params.exif.gpsAltitudeRef.c_str())));
    AddRawTags(w, s, params.meta.rawTags.gps);
    return static_cast<uint64_t>(w.WriteIFD(s));
}

}  // namespace

void WriteExifDirectories(TIETIFFIFDWriter& ifd0, TStream& s, TIOParamsVals& params, bool* aborting) {
    const bool big = ifd0.BigTiff();
    const uint64_t exifAt = WriteExifDirectory(s, params, big, aborting);
    // GPS is written only when the record has a version text; 0 means no pointer is added.
    const uint64_t gpsAt = params.exif.gpsVersionId.empty() ? 0 : WriteGpsDirectory(s, params, big, aborting);
    // The first directory's fields come after the sub-directories are in the stream; orientation
    // is added only when they did not already bring one.
    AddFields(ifd0, s, TIOExifDirectory::ifd0, params);
    AddResolution(ifd0, s, params);
    // 0 is no orientation at all: a record that never had one writes none.
    if (!ifd0.HasTag(TTIFFTag::orientation) && params.exif.exifOrientation >= 1 && params.exif.exifOrientation <= 8)
        ifd0.AddShort(TTIFFTag::orientation, static_cast<uint16_t>(params.exif.exifOrientation));
    // The EXIF pointer is always added, even for a record that read no EXIF directory.
    ifd0.AddIFDPointer(TTIFFTag::exifIFD, exifAt);
    if (gpsAt) ifd0.AddIFDPointer(TTIFFTag::gpsIFD, gpsAt);
}

void WriteImageDirectoryFields(TIETIFFIFDWriter& ifd0, TStream& stream, const TIOParamsVals& params) {
    // Stored and record fields first, then the directory's raw entries.
    AddFields(ifd0, stream, TIOExifDirectory::ifd0, params);
    AddRawTags(ifd0, stream, params.meta.rawTags.ifd0);
}
