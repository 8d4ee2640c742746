/*
 * Decodes one page of a TIFF stream into a bitmap and mask, or into the caller's sample frame,
 * through TTIFFReaderContext. Run calls the steps in a fixed order: OpenPage finds the page's
 * directory, ReadRecord fills the parameter record, and then either ReadSamples fills the frame,
 * or WithinSizeLimits, PrepareMask, ReadPixels and Orient fill the bitmap. OpenPage reaches the
 * directory through a known offset list or by walking the chain, and can then switch to a
 * sub-directory. A step that stops sets result_ through Fail or Refuse and returns false, so Run
 * returns result_ at the first stop. ReadTIFF turns any std::exception into a failed result.
 */
#include "codecs/tiff/TIFFReader.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFEntryCounts.h"
#include "codecs/tiff/TIFFFrameBorder.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFImageValues.h"
#include "codecs/tiff/TIFFPageRecord.h"
#include "codecs/tiff/TIFFPixelData.h"
#include "codecs/tiff/TIFFRowConvert.h"
#include "codecs/tiff/TIFFRowDecoder.h"
#include "codecs/tiff/TIFFSizeLimits.h"
#include "codecs/tiff/TIFFWebp.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TiffCodec.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TIOTIFFCodes.h"
#include "imaging/IEOrientBitmap.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEICC.h"
#include "imaging/TIESampleFrame.h"
#include "platform/fs/TStream.h"

namespace {

// Largest width or height accepted in thumbnail mode; PixelsReadable refuses a page of 401 pixels
// on either side.
constexpr int64_t kMaxThumbnailSide = 400;

// The one place a pixel result becomes the load's outcome. An unusable
// result for want of a decoder for the layout is the reader's limit, not
// the file's fault.
TLoadResult LoadResultOf(const TStripResult& r) {
    // Whole and damaged results keep their row count. A damaged result with no reason gets
    // kStripBadCode.
    switch (r.status) {
        case TStripStatus::whole: return TLoadResult::Whole(r.count);
        case TStripStatus::damaged: return TLoadResult::Damaged(r.count, r.reason ? r.reason : kStripBadCode);
        case TStripStatus::unusable: break;
    }
    // Only the kStripUnsupported reason makes an unusable result Unsupported. Any other reason is
    // a failure, and an unusable result with no reason is failed with kStripBadParameters.
    if (r.reason == kStripUnsupported) return TLoadResult::Unsupported(r.reason);
    return TLoadResult::Failed(r.reason ? r.reason : kStripBadParameters);
}

// The numeric code always appears, and the name is added only when IETIFFCompressionName returns
// one: code 99 with no name gives "compression 99 not supported".
std::string CompressionNotSupported(TTIFFCompressionCode code) {
    const char* name = IETIFFCompressionName(code);
    return "compression " + std::to_string(IENum(code)) + (name ? " (" + std::string(name) + ")" : "") +
           " not supported";
}

// Why the row converter has nothing for the page's samples.
TLoadResult SamplesNotSupported(const TTIFFImageValues& v) {
    // Checks run from broken to merely unhandled. A zero or negative count is a failure, while
    // float samples, samples wider than 16 bits and any other combination are Unsupported. The
    // last message names the sample count, bits and photometric code.
    if (v.bitsPerSample <= 0 || v.samplesPerPixel <= 0) return TLoadResult::Failed("the page has no samples");
    if (v.sampleFormat == IENum(TTIFFSampleFormat::ieeeFloat))
        return TLoadResult::Unsupported("floating-point samples not supported");
    if (v.bitsPerSample > 16)
        return TLoadResult::Unsupported(std::to_string(v.bitsPerSample) + "-bit samples not supported");
    return TLoadResult::Unsupported(std::to_string(v.samplesPerPixel) + " samples of " +
                                    std::to_string(v.bitsPerSample) + " bits, photometric " +
                                    std::to_string(IENum(v.photometric)) + ", not supported");
}

// Sets the bitmap's access mode for the decode and puts the old one back.
// Photometric interpretations whose samples a frame keeps and a border can
// be expressed in.
bool FramePhotometric(TTIFFPhotometricCode p) {
    using P = TTIFFPhotometricCode;
    // FrameWanted sends a page with any other photometric interpretation, such as palette or
    // YCbCr, down the bitmap path.
    return p == P::whiteIsZero || p == P::blackIsZero || p == P::rgb || p == P::separated || p == P::cieLab;
}

// Any SampleFormat value other than signed or float, including an unknown one, counts as unsigned.
TIESampleKind SampleKindOf(int sampleFormat) {
    if (sampleFormat == IENum(TTIFFSampleFormat::signedInteger)) return TIESampleKind::signedInt;
    if (sampleFormat == IENum(TTIFFSampleFormat::ieeeFloat)) return TIESampleKind::ieeeFloat;
    return TIESampleKind::unsignedInt;
}

// The constructor saves the current mode before setting the new one, and the destructor restores
// it even when the decode throws. Copying is deleted so that the mode is restored only once.
class TAccessScope {
public:
    TAccessScope(TIEBitmap& bitmap, uint8_t mode) : bitmap_(bitmap), old_(bitmap.AccessMode()) {
        bitmap.SetAccessMode(mode);
    }
    ~TAccessScope() { bitmap_.SetAccessMode(old_); }
    TAccessScope(const TAccessScope&) = delete;
    TAccessScope& operator=(const TAccessScope&) = delete;

private:
    TIEBitmap& bitmap_;
    uint8_t old_;
};

}  // namespace

// The state of one ReadTIFF call: the page's directory and values, the
// record and the mask being filled.
class TTIFFReaderContext {
public:
    // ignoreAlpha_ starts from the option, but PrepareMask sets it when no mask can be had, and
    // the row converter then gets no alpha.
    TTIFFReaderContext(TIEBitmap& bitmap, TStream& stream, const TTIFFReadOptions& options, TProgressRec& progress,
                       TIOParamsVals& params)
        : bitmap_(bitmap), stream_(stream), options_(options), progress_(progress), params_(params),
          ignoreAlpha_(options.ignoreAlpha) {}

    TLoadResult Run(int& imageCount);

private:
    // Both return false so that a step can write return Fail(...). Fail always records Failed,
    // while Refuse keeps the status it is given, such as Unsupported or TooLarge.
    bool Fail(std::string why) { return Refuse(TLoadResult::Failed(std::move(why))); }
    bool Refuse(TLoadResult result) {
        result_ = std::move(result);
        return false;
    }
    // Rows came out that a caller may use: the whole page, or a damaged one
    // decoded to its end.
    bool Delivered() const {
        // A damaged page counts as delivered only when decoding past damage is allowed. Under
        // stopOnDamage, Orient leaves its rows alone and ReadSamples clears the frame.
        return result_.status == TLoadStatus::loaded ||
               (result_.status == TLoadStatus::damaged && !options_.load.stopOnDamage);
    }
    bool OpenPage(int& imageCount);
    bool ReadRecord(int imageCount);
    bool PixelsReadable();
    bool MaskNeeded() const;
    bool WithinSizeLimits();
    void PrepareMask();
    bool AllocateBitmap(TIEPixelFormat format);
    // Where the page's blocks are read from, and how.
    TTIFFPixelSource PixelSource();
    void ReadPixels();
    bool FrameWanted();
    void ReadSamples();
    void TakeResult(const TStripResult& result);
    void Orient();
    void FinishProfile(bool profileApplied);

    TIEBitmap& bitmap_;
    TStream& stream_;
    // These references belong to ReadTIFF's caller; the context lives only within that call.
    const TTIFFReadOptions& options_;
    TProgressRec& progress_;
    TIOParamsVals& params_;
    // OpenPage may replace this directory with a sub-IFD; every later step reads tags from
    // whichever directory is left.
    TIETIFFIFDReader ifd_;
    TTIFFImageValues values_;
    // Set only for LZW pages and otherwise left null; PixelSource passes it on as it is.
    TTIFFLZWDecompressFunc lzw_ = nullptr;
    // Points at the mask held in the caller's options_.mask and is never owned here. Null means
    // alpha is ignored.
    TIEBitmap* mask_ = nullptr;
    bool ignoreAlpha_;
    // Set when a decode produced at least one row; FinishProfile copies the profile onto the
    // bitmap only then.
    bool decoded_ = false;
    TLoadResult result_;
};

bool TTIFFReaderContext::OpenPage(int& imageCount) {
    // With relativeToPosition, offsets in the file count from where the stream stands now. For a
    // TIFF starting at position 1000, an IFD offset of 8 is read at 1008.
    const int64_t base = options_.relativeToPosition ? stream_.Position() : 0;
    TIETIFFHeaderInfo header;
    if (!ReadTIFFHeader(stream_, options_.header, header)) return Fail("not a TIFF header");
    ifd_.SetHeader(header);
    ifd_.stream = &stream_;
    ifd_.baseOffset = base;
    const std::vector<uint64_t>* known = options_.load.pageOffsets;
    // An explicit page in the options wins; a negative one falls back to the index already in the
    // record.
    const int index = options_.load.page >= 0 ? options_.load.page : params_.tiffImageIndex();
    bool found = false;
    // With a cached offset list, the directory is read directly and the list's size is the page
    // count. With no list, or an index outside it, the chain is walked from the header's first
    // IFD, and the walk counts the pages.
    if (known && index >= 0 && static_cast<size_t>(index) < known->size()) {
        found = ifd_.ReadIFDAt((*known)[static_cast<size_t>(index)]);
        imageCount = static_cast<int>(known->size());
    } else {
        found = ifd_.ReadIFD(index, header.firstIFD, imageCount);
    }
    if (!found) return Fail("page " + std::to_string(index) + " not found");
    params_.SetImageIndex(index);  // the page the record describes, for the save that follows
    // A non-negative sub-index selects an entry of the SubIFDs tag, and a zero offset keeps the
    // main page. The child is cleared before it reads, and ifd_ takes it over only when the read
    // succeeds.
    if (params_.tiff.tiffSubIndex >= 0) {
        const int64_t sub = ifd_.GetInteger(TTIFFTag::subIFDs, 0, static_cast<uint64_t>(params_.tiff.tiffSubIndex));
        if (sub != 0) {
            TIETIFFIFDReader child;
            child.AssignFrom(ifd_);
            child.Clear();
            if (!child.ReadIFDAt(static_cast<uint64_t>(sub))) return Fail("sub-image directory not readable");
            ifd_.AssignFrom(child);
        }
    }
    return true;
}

bool TTIFFReaderContext::ReadRecord(int imageCount) {
    // Both checks must pass before any metadata or field is written to params_.
    if (!FetchTIFFImageValues(ifd_, params_.tiff.tiffTileIndex, values_) || !TIFFEntryCountsValid(ifd_, values_))
        return Fail("the directory's layout tags are inconsistent");
    ReadTIFFMetadataBlocks(ifd_, params_);
    StoreTIFFPageFields(ifd_, values_, imageCount, params_);
    // Thumbnail mode lets a zero-size page through so that its record is filled; PixelsReadable
    // still refuses to decode it.
    if ((values_.width == 0 || values_.height == 0) && !options_.thumbnailMode) return Fail("the image is empty");
    if (values_.compression == TTIFFCompressionCode::lzw) lzw_ = &TIFFLZWDecompress;
    // A WebP page is saved as its data was coded: lossless or lossy.
    const std::vector<uint64_t>& at = values_.Tiled() ? values_.tileOffsets : values_.stripOffsets;
    const std::vector<uint64_t>& n = values_.Tiled() ? values_.tileByteCounts : values_.stripByteCounts;
    // Only the first block is examined, and its lossless flag stands for the whole page.
    if (values_.compression == TTIFFCompressionCode::webp && !at.empty() && !n.empty())
        params_.tiff.tiffWebpLossless = TIFFWebpBlockLossless(stream_, ifd_.baseOffset + at[0], n[0]);
    return true;
}

// What must hold before a bitmap is allocated for the pixels.
bool TTIFFReaderContext::PixelsReadable() {
    if (options_.thumbnailMode && (values_.width > kMaxThumbnailSide || values_.height > kMaxThumbnailSide))
        return Fail("thumbnail larger than " + std::to_string(kMaxThumbnailSide) + " pixels a side");
    // These bounds make the static_cast<int> sizes in PrepareMask and AllocateBitmap exact.
    if (values_.width <= 0 || values_.height <= 0 || values_.width > INT_MAX || values_.height > INT_MAX)
        return Fail("image size out of range");
    // An unknown compression would leave every row as allocated.
    if (IETIFFCompressionFromCode(values_.compression, values_.t4Options) == tiffcUnknown)
        return Refuse(TLoadResult::Unsupported(CompressionNotSupported(values_.compression)));
    const bool hasData = values_.Tiled() ? !values_.tileOffsets.empty() : !values_.stripOffsets.empty();
    // A page with no strip or tile offsets is failed rather than allocated and left blank.
    return hasData || Fail("the page has no image data");
}

bool TTIFFReaderContext::MaskNeeded() const {
    const int spp = values_.samplesPerPixel;
    const std::vector<uint16_t>& extra = values_.extraSamples;
    const int first = extra.empty() ? 0 : extra[0];
    // Any one term asks for a mask. For example, 2 gray samples of 8 bits, any page whose first
    // extra sample is associated alpha, or 5-sample RGB (5 > 3 colour samples) each ask for one.
    return (spp == 4 && first == IENum(TTIFFExtraSample::unassociatedAlpha)) || (spp >= 4 && !extra.empty()) ||
           (spp == 2 && values_.bitsPerSample == 8) ||
           (spp >= 2 && first == IENum(TTIFFExtraSample::associatedAlpha)) ||
           (spp == 4 && values_.photometric == TTIFFPhotometricCode::rgb) ||
           // Any extra sample travels in the mask, so that a save keeps it.
           spp > values_.ColorSamples();
}

// Before the mask or the bitmap is allocated: a header can claim any size.
bool TTIFFReaderContext::WithinSizeLimits() {
    // ChooseTIFFPixelFormat may rewrite values_.photometric, turning 1-bit RGB into BlackIsZero,
    // so every later step sees the adjusted value.
    const TIEPixelFormat format = ChooseTIFFPixelFormat(values_, params_.nativePixelFormat);
    // As PrepareMask decides: a mask given is filled whether or not needed.
    const bool alpha = !ignoreAlpha_ && options_.mask && (*options_.mask || MaskNeeded());
    std::string refusal =
        TIFFPageRefusal(values_, format, alpha, ifd_.baseOffset, stream_.Size(), options_.load.maxImageBytes);
    // An empty refusal means the page fits; any text becomes a TooLarge result.
    return refusal.empty() || Refuse(TLoadResult::TooLarge(std::move(refusal)));
}

void TTIFFReaderContext::PrepareMask() {
    std::unique_ptr<TIEBitmap>* given = options_.mask;
    // A mask is created in the caller's slot only when the page needs one and the slot is empty. A
    // mask already in the slot is reused and overwritten. The fill with 255 leaves pixels that no
    // row writes opaque. With no slot, or when allocation fails, alpha is off for the rest of the
    // run.
    if (!ignoreAlpha_ && MaskNeeded() && given && !*given) *given = std::make_unique<TIEBitmap>();
    mask_ = !ignoreAlpha_ && given ? given->get() : nullptr;
    if (mask_ && mask_->Allocate(static_cast<int>(values_.width), static_cast<int>(values_.height), ie8g))
        mask_->Fill(255);
    else
        mask_ = nullptr;
    if (!mask_) ignoreAlpha_ = true;
}

bool TTIFFReaderContext::AllocateBitmap(TIEPixelFormat format) {
    if (!bitmap_.Allocate(static_cast<int>(values_.width), static_cast<int>(values_.height), format))
        return Fail("the bitmap could not be allocated");
    // Thumbnails are zero-filled so that rows a decode never reaches still have defined values.
    if (options_.thumbnailMode) bitmap_.Fill(0);
    if (format == ie8p) {
        // The map is read as RGB byte triplets, at most 256 of them. A 600-byte map sets entries 0
        // to 199 and leaves the others untouched.
        const int entries = std::min<int>(256, static_cast<int>(values_.colorMap.size() / 3));
        for (int i = 0; i < entries; ++i) {
            const uint8_t* e = &values_.colorMap[3 * static_cast<size_t>(i)];
            bitmap_.SetPaletteEntry(i, TRGB{e[0], e[1], e[2]});
        }
    }
    return true;
}

void TTIFFReaderContext::TakeResult(const TStripResult& result) {
    // decoded_ follows the row count even for damaged or unusable results, so a partly decoded
    // bitmap still receives the profile.
    decoded_ = result.count > 0;
    result_ = LoadResultOf(result);
}

TTIFFPixelSource TTIFFReaderContext::PixelSource() {
    TTIFFPixelSource source;
    source.stream = &stream_;
    source.base = ifd_.baseOffset;
    source.values = &values_;
    source.lzw = lzw_;
    // stopOnDamage travels with the source so that the block readers decide whether to go on past
    // a bad block.
    source.stopOnDamage = options_.load.stopOnDamage;
    return source;
}

void TTIFFReaderContext::ReadPixels() {
    const TTIFFPixelSource source = PixelSource();
    // Old-style JPEG is recognised either by its compression code or by a JPEGInterchangeFormat
    // offset on a page not marked LZW or JPEG. Only a jpegProc below 2 takes the old-JPEG reader,
    // and any other value goes on to the general path.
    const bool oldJpeg =
        values_.compression == TTIFFCompressionCode::oldJpeg ||
        (values_.jpegInterchangeFormat != 0 && values_.compression != TTIFFCompressionCode::lzw &&
         values_.compression != TTIFFCompressionCode::jpeg);
    if (oldJpeg && values_.jpegProc < 2) {
        TAccessScope writing(bitmap_, iemWrite);
        // This path skips PixelsReadable, the converter and AllocateBitmap, and always reports the
        // profile as not applied.
        TakeResult(ReadTIFFOldJpeg(source, bitmap_, progress_, params_));
        FinishProfile(false);
        return;
    }
    if (!PixelsReadable()) return;
    const TIEPixelFormat format = ChooseTIFFPixelFormat(values_, params_.nativePixelFormat);
    if (const auto photometric = IETIFFPhotometricFromCode(values_.photometric)) params_.tiff.tiffPhotometric = *photometric;
    bool profileApplied = false;
    {
        // The converter gets alpha only when PrepareMask kept a mask. It also gets params_, so
        // that its colour conversion can use the record's profile.
        TTIFFRowConverter converter(values_, format, !ignoreAlpha_, &params_);
        // JPEG blocks come out of the JPEG reader in the bitmap's format.
        const bool jpeg = values_.compression == TTIFFCompressionCode::jpeg;
        // JPEG pages skip the Supported test because their rows arrive already in the bitmap's
        // format.
        if (!jpeg && !converter.Supported()) {
            Refuse(SamplesNotSupported(values_));
            return;
        }
        if (!AllocateBitmap(format)) return;
        // The pixel loop sets the bitmap's access mode for its own layout.
        TakeResult(ReadTIFFPixels(source, converter, bitmap_, mask_, progress_, params_));
        // Read while the converter still exists, because its colour cache gives the answer.
        profileApplied = converter.UsedColorProfile();
    }  // the converter releases its colour transform here
    FinishProfile(profileApplied);
}

// A page no pixel format holds exactly goes into the caller's frame when it
// gave one and a row codec delivers the page's samples as stored.
bool TTIFFReaderContext::FrameWanted() {
    TIESampleFrame* frame = options_.load.samples;
    // Thumbnails, fax, JPEG in either form, unknown row codecs, photometric interpretations a
    // frame cannot take and a missing frame all stay on the bitmap path.
    if (!frame || options_.thumbnailMode || values_.Fax() || values_.compression == TTIFFCompressionCode::jpeg ||
        values_.compression == TTIFFCompressionCode::oldJpeg || values_.jpegInterchangeFormat != 0 ||
        !FramePhotometric(values_.photometric) || !TIFFRowCodecKnown(values_.compression))
        return false;
    // Set before TIFFFrameColourable, which reads it from the record.
    if (const auto photometric = IETIFFPhotometricFromCode(values_.photometric)) params_.tiff.tiffPhotometric = *photometric;
    if (!TIFFFrameColourable(params_)) return false;
    const TIEPixelFormat format = ChooseTIFFPixelFormat(values_, params_.nativePixelFormat);
    const bool alpha = !ignoreAlpha_ && options_.mask && (*options_.mask || MaskNeeded());
    // The bitmap path is kept only when a pixel format holds the page exactly and the converter
    // can fill it. A page that a format would hold but the converter cannot convert goes to the
    // frame.
    if (TIFFPageHeldExactly(params_, format, alpha)) {
        TTIFFRowConverter converter(values_, format, alpha, nullptr);
        if (converter.Supported()) return false;
    }
    return true;
}

void TTIFFReaderContext::ReadSamples() {
    if (!PixelsReadable()) return;
    TIESampleLayout layout;
    layout.width = values_.width;
    layout.height = values_.height;
    layout.samplesPerPixel = values_.samplesPerPixel;
    layout.bitsPerSample = values_.bitsPerSample;
    layout.kind = SampleKindOf(values_.sampleFormat);
    // Planar matters only with more than one sample, because a one-sample page reads the same
    // either way.
    layout.separatePlanes = values_.planarConfig == 2 && values_.samplesPerPixel > 1;
    if (!layout.Valid()) {
        Refuse(SamplesNotSupported(values_));
        return;
    }
    TIESampleFrame& frame = *options_.load.samples;
    // A header can claim any size: refused before the frame is allocated.
    std::string refusal = TIFFDecodeRefusal(values_, TIESampleFrame::BytesOf(layout), ifd_.baseOffset,
                                            stream_.Size(), options_.load.maxImageBytes);
    if (!refusal.empty()) {
        Refuse(TLoadResult::TooLarge(std::move(refusal)));
        return;
    }
    // A refused allocation is reported with the page's sample reason, not as a memory failure.
    if (!frame.Allocate(layout, options_.load.maxImageBytes)) {
        Refuse(SamplesNotSupported(values_));
        return;
    }
    const TTIFFPixelSource source = PixelSource();
    TakeResult(ReadTIFFSamples(source, frame, progress_, params_));
    // An Unsupported result from the sample reader is replaced by the page's own reason text.
    if (result_.status == TLoadStatus::unsupported) result_ = SamplesNotSupported(values_);
    // A frame whose rows cannot be used is emptied, so the caller never holds half a frame.
    if (!Delivered()) frame.Clear();
}

void TTIFFReaderContext::Orient() {
    // The mask is turned with the bitmap so that the two stay aligned. Both are skipped on an
    // abort or an undelivered load.
    if (!params_.tiff.tiffAutoOrient || progress_.Aborted() || !Delivered()) return;
    OrientBitmap(bitmap_, values_.orientation);
    if (mask_) OrientBitmap(*mask_, values_.orientation);
}

// An embedded profile either went into the pixels already or travels with them.
void TTIFFReaderContext::FinishProfile(bool profileApplied) {
    TIEICC* profile = params_.inputProfile.get();
    // Without a non-empty input profile nothing happens. A profile the converter applied is only
    // marked applied. Otherwise it is copied onto the bitmap, and only if at least one row was
    // decoded.
    if (!profile || profile->IsEmpty()) return;
    if (profileApplied)
        profile->SetApplied(true);
    else if (decoded_)
        bitmap_.ColorProfile().Assign(*profile);
}

TLoadResult TTIFFReaderContext::Run(int& imageCount) {
    // Reset first, so that a failure before OpenPage leaves the count at zero.
    imageCount = 0;
    if (options_.thumbnailMode) bitmap_.FreeImage();
    if (!OpenPage(imageCount) || !ReadRecord(imageCount)) return result_;
    // parametersOnly stops once the record is filled and reports a whole load of zero rows.
    if (options_.parametersOnly) return TLoadResult::Whole(0);
    // The frame is cleared before either path, so a bitmap load never leaves an earlier page in
    // it.
    if (options_.load.samples) options_.load.samples->Clear();
    if (FrameWanted()) {
        ReadSamples();
        return result_;
    }
    if (!WithinSizeLimits()) return result_;
    PrepareMask();
    ReadPixels();
    Orient();
    return result_;
}

TLoadResult ReadTIFF(TIEBitmap& bitmap, TStream& stream, int& imageCount, const TTIFFReadOptions& options,
                     TProgressRec& progress, TIOParamsVals& params) {
    // Held across the whole call, and released on every return, including the catch.
    TIOParamsVals::TLoadScope loading(params);
    try {
        TTIFFReaderContext context(bitmap, stream, options, progress, params);
        return context.Run(imageCount);
    } catch (const std::exception&) {
        return TLoadResult::Failed("out of memory, or the stream failed while reading");
    }
}
