#include "codecs/tiff/TIFFRawTags.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <vector>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFFieldTypes.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEGlobalSettings.h"
#include "platform/fs/TStream.h"

namespace {

using D = TIOExifDirectory;

// Tags of the image directory that are not carried raw, besides the EXIF
// group's fields: what the reader and writer interpret, and what would
// point at or describe data that a rewrite does not keep.
using T = TTIFFTag;

// Tags of the image directory that are not carried raw, besides the EXIF
// group's fields: what the reader and writer interpret, and what would
// point at or describe data that a rewrite does not keep.
constexpr TTIFFTag kImageDirectoryNotCarried[] = {
    // the image data's layout, written anew by the writer (Thresholding and
    // the sample ranges are carried, the ranges widened for the border)
    T::newSubfileType, T::subfileType, T::imageWidth, T::imageLength, T::bitsPerSample, T::compression,
    T::photometricInterpretation, T::cellWidth, T::cellLength, T::fillOrder, T::stripOffsets, T::orientation,
    T::samplesPerPixel, T::rowsPerStrip, T::stripByteCounts, T::xResolution, T::yResolution,
    T::planarConfiguration, T::xPosition, T::yPosition, T::t4Options, T::t6Options, T::pageNumber, T::predictor,
    T::colorMap, T::tileWidth, T::tileLength, T::tileOffsets, T::tileByteCounts, T::badFaxLines,
    T::cleanFaxData, T::consecutiveBadFaxLines, T::extraSamples, T::sampleFormat, T::jpegTables,
    T::yCbCrSubSampling, T::matteing, T::dataType, T::imageDepth, T::tileDepth, T::lercParameters,
    // old-style JPEG: the interchange stream, its tables and their offsets
    T::jpegProc, T::jpegInterchangeFormat, T::jpegInterchangeFormatLength, T::jpegRestartInterval,
    T::jpegLosslessPredictors, T::jpegPointTransforms, T::jpegQTables, T::jpegDCTables, T::jpegACTables,
    // free space, sub-images and sub-directories of this file
    T::freeOffsets, T::freeByteCounts, T::subIFDs, T::globalParametersIFD, T::exifIFD, T::gpsIFD,
    T::interoperabilityIFD,
    // descriptive tags and metadata blocks the record holds
    T::documentName, T::pageName, T::xmp, T::imagingAnnotations, T::iptc, T::photoshop, T::iccProfile,
    T::imageSourceData,
};
// Pointers only: every other tag of these directories is either a field of
// the EXIF group or carried.
constexpr TTIFFTag kExifDirectoryNotCarried[] = {T::exifIFD, T::gpsIFD, T::interoperabilityIFD};
// Written from the record's resolution, not copied.
constexpr TTIFFTag kResolutionTags[] = {T::xResolution, T::yResolution, T::resolutionUnit};

template <class R>
bool Contains(const R& range, uint16_t tag) {
    return std::find(std::begin(range), std::end(range), TTIFFTag{tag}) != std::end(range);
}

bool IsExifField(D directory, uint16_t tag) {
    return std::any_of(std::begin(kTIOExifFieldTags), std::end(kTIOExifFieldTags),
                       [&](const TIOExifFieldTag& f) { return f.directory == directory && f.tag == tag; });
}

// The types whose elements have a fixed size and hold no offset.
bool CarriedType(uint16_t type) {
    switch (type) {
        case ttBYTE: case ttASCII: case ttSHORT: case ttLONG: case ttRATIONAL: case ttSBYTE: case ttUNDEFINED:
        case ttSSHORT: case ttSLONG: case ttSRATIONAL: case ttFLOAT: case ttDOUBLE: return true;
        default: return false;
    }
}

// The data of a file of the other byte order, element by element.
void ToLittleEndian(std::vector<uint8_t>& data, uint16_t type) {
    const TIETIFFFieldTypeRow* t = IETIFFFieldType(type);
    if (!t || t->swapUnit <= 1) return;
    for (size_t k = 0; k + t->swapUnit <= data.size(); k += t->swapUnit)
        std::reverse(data.begin() + static_cast<std::ptrdiff_t>(k),
                     data.begin() + static_cast<std::ptrdiff_t>(k + t->swapUnit));
}

double LoadDouble(const std::vector<uint8_t>& d, size_t i) { return std::bit_cast<double>(IELoadLE64(&d[8 * i])); }
void StoreDouble(std::vector<uint8_t>& d, size_t i, double v) { IEStoreLE64(&d[8 * i], std::bit_cast<uint64_t>(v)); }

}  // namespace

bool IsRawTagCarried(TIOExifDirectory directory, uint16_t tag, uint16_t type) {
    if (!CarriedType(type) || IsExifField(directory, tag)) return false;
    // The annotation block's tag is a setting; the record holds the block.
    if (directory == D::ifd0)
        return !Contains(kImageDirectoryNotCarried, tag) && tag != IEGlobalSettings().annotationTag;
    return !Contains(kExifDirectoryNotCarried, tag);
}

namespace {

template <class Keep>
TIORawTagList ReadEntries(TIETIFFIFDReader& reader, Keep keep) {
    TIORawTagList out;
    std::vector<uint8_t> data;
    std::vector<bool> seen(UINT16_MAX + 1);
    // The values of a real file's entries do not overlap, so together they
    // fit in the stream. Thousands of entries that all point at the same
    // large span would make a small file cost gigabytes of copies.
    uint64_t room = static_cast<uint64_t>(std::max<int64_t>(0, reader.stream ? reader.stream->Size() : 0));
    for (int i = 0; i < reader.EntryCount(); ++i) {
        const TIETIFFIFDReader::Entry& e = reader.EntryAt(i);
        const bool duplicate = seen[e.tag];  // the first entry of a tag counts
        seen[e.tag] = true;
        if (duplicate || e.count == 0 || e.count > UINT32_MAX || !keep(e.tag, e.type)) continue;
        const uint64_t size = reader.DataSize(i);
        if (size > UINT32_MAX || size > room || !reader.GetEntryData(i, data) || data.size() != size) continue;
        room -= size;
        if (!reader.littleEndian) ToLittleEndian(data, e.type);
        out.push_back(TIORawTag{e.tag, e.type, static_cast<uint32_t>(e.count), data});
    }
    return out;
}

}  // namespace

TIORawTagList ReadExifFieldsAsRead(TIETIFFIFDReader& reader, TIOExifDirectory directory) {
    return ReadEntries(reader, [&](uint16_t tag, uint16_t type) {
        const bool resolution = directory == D::ifd0 && Contains(kResolutionTags, tag);
        // A maker note's offsets point into the block it came from: its
        // handler moves them to where it lands.
        const bool makerNote = directory == D::exif && tag == IENum(T::makerNote);
        return CarriedType(type) && IsExifField(directory, tag) && !resolution && !makerNote;
    });
}

TIORawTagList ReadRawTags(TIETIFFIFDReader& reader, TIOExifDirectory directory) {
    return ReadEntries(reader, [&](uint16_t tag, uint16_t type) { return IsRawTagCarried(directory, tag, type); });
}

void AddRawTags(TIETIFFIFDWriter& writer, TStream& stream, const TIORawTagList& entries) {
    for (const TIORawTag& e : entries) {
        // A record filled by hand may hold what a file could not.
        if (writer.HasTag(e.tag) || !CarriedType(e.type) || e.count == 0 ||
            e.data.size() != IETIFFDataSize(e.type, e.count))
            continue;
        writer.AddRaw(stream, e.tag, e.type, e.count, e.data);
    }
}

void ShiftGeoTIFFRaster(TIOParamsVals& params, int32_t left, int32_t top) {
    for (TIORawTag& e : params.meta.rawTags.ifd0) {
        if (e.type != ttDOUBLE || e.data.size() != 8 * size_t{e.count}) continue;
        if (e.tag == IENum(T::modelTiepoint)) {
            // Points of I, J, K, X, Y, Z: the raster position is I, J.
            for (size_t p = 0; p + 6 <= e.count; p += 6) {
                StoreDouble(e.data, p, LoadDouble(e.data, p) + left);
                StoreDouble(e.data, p + 1, LoadDouble(e.data, p + 1) + top);
            }
        } else if (e.tag == IENum(T::modelTransformation) && e.count == 16) {
            // Rows of the 4 x 4 matrix from (I, J, K, 1) to (X, Y, Z, 1):
            // the new pixel (I + left, J + top) must land where (I, J) did.
            for (size_t row = 0; row < 3; ++row) {
                const size_t r = 4 * row;
                const double moved =
                    LoadDouble(e.data, r + 3) - LoadDouble(e.data, r) * left - LoadDouble(e.data, r + 1) * top;
                StoreDouble(e.data, r + 3, moved);
            }
        }
    }
}
