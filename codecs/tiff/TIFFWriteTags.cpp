/*
 * Adds a TIFF page's entries to a TIETIFFIFDWriter, passing the stream along so that values too
 * big for an entry can be written to it. AddDescriptionTags picks either the EXIF directories or
 * the plain directory-0 fields, then the image directory fields. The other functions add
 * data-form, page, embedded-block and ColorMap entries. Many entries are added only when they
 * differ from the TIFF default or when TIFFTagStated shows the page read held them, so a page read
 * and written back keeps the tags it had.
 */
#include "codecs/tiff/TIFFWriteTags.h"

#include <algorithm>
#include <vector>

#include "codecs/tiff/TIFFExifDirectories.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEGlobalSettings.h"
#include "platform/colour/IEColorService.h"
#include "platform/fs/TStream.h"

namespace {

// A profile counts only if the colour service can open it. An empty or unreadable profile is left
// out of the file.
bool ValidProfile(const TIEICC& icc) {
    if (icc.IsEmpty()) return false;
    TIECmsProfile h = IECmsOpenProfile(icc.Data(), icc.Size());
    if (!h) return false;
    IECmsCloseProfile(h);
    return true;
}

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

void AddDirectory0Tags(TIETIFFIFDWriter& ifd, TStream& s, const TIOParamsVals& params) {
    ifd.AddString(s, TTIFFTag::imageDescription, params.tiff.tiffImageDescription);
    AddResolution(ifd, s, params);
    // The page is written back as stored, so it must keep saying how it is shown.
    const bool stated = params.tiff.tiffOrientation == 1 && TIFFTagStated(params, TTIFFTag::orientation);
    // Orientations 2 to 8 are always written. A 1 is written only when the page read stated it,
    // and values outside 1 to 8 are never written.
    if ((params.tiff.tiffOrientation >= 2 && params.tiff.tiffOrientation <= 8) || stated)
        ifd.AddShort(TTIFFTag::orientation, static_cast<uint16_t>(params.tiff.tiffOrientation));
}

void AddDescriptionTags(TIETIFFIFDWriter& ifd, TStream& s, TIOParamsVals& params, bool* aborting) {
    // With EXIF data, the EXIF route writes the description and resolution itself and may set the
    // abort flag.
    if (params.exif.hasExif)
        WriteExifDirectories(ifd, s, params, aborting);
    else
        AddDirectory0Tags(ifd, s, params);
    // Make, Model, Artist, Copyright and the rest, and the tags nobody here
    // interprets (GeoTIFF keys, scanner tags): a tag already added keeps
    // the value written above.
    WriteImageDirectoryFields(ifd, s, params);
}

// A linear search of the stated tag codes, comparing each with the tag's numeric code.
bool TIFFTagStated(const TIOParamsVals& params, TTIFFTag tag) {
    const std::vector<uint16_t>& held = params.tiff.tiffStatedTags;
    return std::find(held.begin(), held.end(), IENum(tag)) != held.end();
}

namespace {

uint16_t TIFFSampleFormatOf(TIESampleKind kind) {
    switch (kind) {
        case TIESampleKind::signedInt: return IENum(TTIFFSampleFormat::signedInteger);
        case TIESampleKind::ieeeFloat: return IENum(TTIFFSampleFormat::ieeeFloat);
        default: return IENum(TTIFFSampleFormat::unsignedInteger);
    }
}

}  // namespace

void AddDataFormTags(TIETIFFIFDWriter& ifd, TStream& s, const TTIFFWriterContext& ctx) {
    const TIOParamsVals& params = ctx.params;
    // Only fax rows are coded in the record's bit order; other data goes
    // most significant bit first.
    if (ctx.Fax() || TIFFTagStated(params, TTIFFTag::fillOrder))
        ifd.AddShort(TTIFFTag::fillOrder, static_cast<uint16_t>(ctx.Fax() ? ctx.fillOrder : 1));
    // PlanarConfiguration is written for fax data, for separate planes (2), or when it was stated;
    // chunky data otherwise omits it.
    if (ctx.Fax() || ctx.Planar() == 2 || TIFFTagStated(params, TTIFFTag::planarConfiguration))
        ifd.AddShort(TTIFFTag::planarConfiguration, static_cast<uint16_t>(ctx.Planar()));
    if (ctx.Fax()) ifd.AddShort(TTIFFTag::cleanFaxData, 0);
    if (ctx.compression == TTIFFCompressionCode::lerc) {
        // LercParameters holds the version and the additional compression. Any additional value
        // other than 1 or 2 is written as 0.
        const int wrap = params.tiff.tiffLercAdditional;
        const uint32_t lerc[2] = {static_cast<uint32_t>(params.tiff.tiffLercVersion),
                                  static_cast<uint32_t>(wrap == 1 || wrap == 2 ? wrap : 0)};
        ifd.AddLongArray(s, TTIFFTag::lercParameters, lerc);
    }
    // Every sample written from a bitmap is an unsigned integer; a frame's
    // are of its own kind.
    const uint16_t format = ctx.frame ? TIFFSampleFormatOf(ctx.frame->Layout().kind) : 1;
    if (format != 1 || TIFFTagStated(params, TTIFFTag::sampleFormat)) {
        // One entry per written sample; for example, three float samples give three equal entries.
        const std::vector<uint16_t> formats(static_cast<size_t>(ctx.SamplesWritten()), format);
        ifd.AddShortArray(s, TTIFFTag::sampleFormat, formats);
    }
}

void AddPageTags(TIETIFFIFDWriter& ifd, TStream& s, const TIOParamsVals& params) {
    ifd.AddString(s, TTIFFTag::pageName, params.tiff.tiffPageName);
    if (params.tiff.tiffXPosition != 0 || TIFFTagStated(params, TTIFFTag::xPosition))
        ifd.AddRational(s, TTIFFTag::xPosition, params.tiff.tiffXPosition);
    if (params.tiff.tiffYPosition != 0 || TIFFTagStated(params, TTIFFTag::yPosition))
        ifd.AddRational(s, TTIFFTag::yPosition, params.tiff.tiffYPosition);
    ifd.AddLong(TTIFFTag::newSubfileType, static_cast<uint32_t>(params.tiff.tiffNewSubfileType));
    // Written when either value is set. A negative value becomes 0, so number 2 with count -1
    // gives {2, 0}.
    if (params.tiff.tiffPageNumber >= 0 || params.tiff.tiffPageCount >= 0) {
        const uint16_t page[2] = {static_cast<uint16_t>(std::max(params.tiff.tiffPageNumber, 0)),
                                  static_cast<uint16_t>(std::max(params.tiff.tiffPageCount, 0))};
        ifd.AddShortArray(s, TTIFFTag::pageNumber, page);
    }
}

void AddEmbeddedBlocks(TIETIFFIFDWriter& ifd, TStream& s, const TIOParamsVals& params) {
    // The records alone, a version record first (no Photoshop wrapper).
    std::vector<uint8_t> iptc = params.meta.iptcRecords.SaveToBlock(false);
    if (!iptc.empty()) {
        // The block is padded with zeros to a multiple of 4 and packed as little-endian longs; for
        // example, 10 bytes become 12 bytes, which make 3 longs.
        iptc.resize((iptc.size() + 3) / 4 * 4, 0);
        std::vector<uint32_t> longs(iptc.size() / 4);
        for (size_t k = 0; k < longs.size(); ++k) longs[k] = IELoadLE32(&iptc[4 * k]);
        ifd.AddLongArray(s, TTIFFTag::iptc, longs);
    }
    ifd.AddByteArray(s, TTIFFTag::xmp, Bytes(params.meta.xmpPacket));
    if (params.meta.imagingAnnotations) ifd.AddByteArray(s, TTIFFTag::imagingAnnotations, *params.meta.imagingAnnotations);
    const int ownTag = IEGlobalSettings().annotationTag;
    // Only a usable 16-bit tag number adds the block; 0, a negative value or one above 0xFFFF adds
    // nothing.
    if (ownTag > 0 && ownTag <= 0xFFFF)
        ifd.AddByteArray(s, static_cast<uint16_t>(ownTag), params.meta.annotationBlock.Bytes());
    const TIEICC* icc = params.inputProfile.get();
    if (icc && !icc->IsApplied() && ValidProfile(*icc)) ifd.AddByteArray(s, TTIFFTag::iccProfile, icc->Raw(), ttUNDEFINED);
    ifd.AddByteArray(s, TTIFFTag::photoshop, params.tiff.tiffPhotoshopData);
    ifd.AddByteArray(s, TTIFFTag::imageSourceData, params.tiff.tiffImageSourceData, ttUNDEFINED);
}

void AddColorMap(TIETIFFIFDWriter& ifd, TStream& s, const TTIFFWriterContext& ctx) {
    if (ctx.photometric != TTIFFPhotometricCode::palette) return;
    // The map has 2^bits entries per channel, stored as all reds, then all greens, then all blues.
    // With 4 bits that is 16 entries and 48 shorts. Multiplying by 257 widens 8 bits to 16, so 255
    // becomes 65535.
    const size_t n = size_t{1} << ctx.BitsWritten();
    std::vector<uint16_t> map(3 * n, 0);
    const auto put = [&](size_t i, TRGB c) {
        map[i] = static_cast<uint16_t>(c.r * 257);
        map[n + i] = static_cast<uint16_t>(c.g * 257);
        map[2 * n + i] = static_cast<uint16_t>(c.b * 257);
    };
    // The colours come from the bitmap's own palette or else the quantizer's. Entries past the
    // palette, or all entries when neither source is present, stay 0.
    if (ctx.bitmap->PixelFormat() == ie8p) {
        for (size_t i = 0; i < n && i < static_cast<size_t>(ctx.bitmap->PaletteLength()); ++i)
            put(i, ctx.bitmap->GetPaletteEntry(static_cast<int>(i)));
    } else if (ctx.quantizer) {
        const std::vector<TRGB>& palette = ctx.quantizer->Palette();
        for (size_t i = 0; i < n && i < palette.size(); ++i) put(i, palette[i]);
    }
    ifd.AddShortArray(s, TTIFFTag::colorMap, map);
}
