#include "codecs/jpeg/JpegDecodeCore.h"

#include <algorithm>
#include <jerror.h>
#include <optional>
#include <string>
#include <vector>

#include "codecs/jpeg/EIEJpegException.h"
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegScanBound.h"
#include "codecs/jpeg/JpegSourceTables.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "imageio/IEColorConvert.h"
#include "imageio/TProgressRec.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEBitmap.h"

using namespace quillet::detail;

namespace {

// Library calls under the error manager's jump. Nothing with a destructor
// may live in these frames: a library error longjmps back into them.
bool GuardedCreate(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_create_decompress(c); }); }
bool GuardedReadHeader(jpeg_decompress_struct* c, boolean requireImage) {
    return JpegGuarded(c, [&] { jpeg_read_header(c, requireImage); });
}
bool GuardedSaveMarkers(jpeg_decompress_struct* c) {
    return JpegGuarded(c, [&] {
        jpeg_save_markers(c, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(c, JPEG_APP0 + m, 0xFFFF);
    });
}
bool GuardedCalcOutput(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_calc_output_dimensions(c); }); }
bool GuardedStart(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_start_decompress(c); }); }
bool GuardedReadRow(jpeg_decompress_struct* c, JSAMPROW row, JDIMENSION* got) {
    return JpegGuarded(c, [&] { *got = jpeg_read_scanlines(c, &row, 1); });
}
bool GuardedFinish(jpeg_decompress_struct* c) { return JpegGuarded(c, [&] { jpeg_finish_decompress(c); }); }

// A progressive file whose scans left a coefficient of a component never
// sent, or without its last refinement bits, decodes to an image that is not
// the one encoded. Meaningful once the input has been read to its end, as
// starting a progressive decode does, and before the library frees its state.
bool ProgressionIncomplete(const jpeg_decompress_struct& c) {
    if (!c.progressive_mode || !c.coef_bits) return false;
    for (int ci = 0; ci < c.num_components; ++ci)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (c.coef_bits[ci][k] != 0) return true;
    return false;
}

// What one decoded row needs on its way into the bitmap.
struct TRowJob {
    jpeg_decompress_struct* c;
    std::vector<uint8_t> buffer;
    int width;
    const TJpegRowConvert& convert;
    bool invertCmyk;
    bool storedRgbOrder;  // the library gives R, G, B
};

using TRowHandler = bool (*)(TRowJob&, uint8_t* row, JDIMENSION* got);

void InvertInk(uint8_t* p, int width) {
    for (size_t i = 0; i < size_t(width) * 4; ++i) p[i] = uint8_t(255 - p[i]);
}

// The row as the library gives it: the bitmap's own layout.
bool ReadRowAsIs(TRowJob& j, uint8_t* row, JDIMENSION* got) { return GuardedReadRow(j.c, row, got); }

// CMYK kept as CMYK: a TIFF page's ink goes in as every CMYK load stores it, 255 no ink.
bool ReadInkRow(TRowJob& j, uint8_t* row, JDIMENSION* got) {
    if (!GuardedReadRow(j.c, row, got)) return false;
    if (j.invertCmyk) InvertInk(row, j.width);
    return true;
}

bool ReadGrayAsRgb(TRowJob& j, uint8_t* row, JDIMENSION* got) {
    if (!GuardedReadRow(j.c, j.buffer.data(), got)) return false;
    for (int x = 0; x < j.width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = j.buffer[x];
    return true;
}

bool ReadRgbConverted(TRowJob& j, uint8_t* row, JDIMENSION* got) {
    if (!GuardedReadRow(j.c, j.buffer.data(), got)) return false;
    j.convert(j.buffer.data(), j.storedRgbOrder ? ieclRGB : ieclBGR, row, j.width);
    return true;
}

bool ReadCmykAsRgb(TRowJob& j, uint8_t* row, JDIMENSION* got) {
    if (!GuardedReadRow(j.c, j.buffer.data(), got)) return false;
    if (j.invertCmyk) InvertInk(j.buffer.data(), j.width);
    if (j.convert)
        j.convert(j.buffer.data(), ieclCMYKInverted, row, j.width);
    else
        ConvertColorRow(j.buffer.data(), ieclCMYKInverted, row, ieclBGR, j.width, nullptr);
    return true;
}

// The pixel format and the row handler for the stored colour space, chosen
// once before the rows; no handler for colour spaces no row can represent.
struct TRowChoice {
    TIEPixelFormat format = ie24RGB;
    TRowHandler read = nullptr;
    bool storedRgbOrder = false;
};

TRowChoice ChooseRows(jpeg_decompress_struct* c, const TJpegDecodeRequest& r, bool converted) {
    const bool keep = r.keepStoredComponents;
    TRowChoice choice;
    switch (c->jpeg_color_space) {
        case JCS_GRAYSCALE:
            c->out_color_space = JCS_GRAYSCALE;
            choice.format = r.nativePixelFormat ? ie8g : ie24RGB;
            choice.read = r.nativePixelFormat ? ReadRowAsIs : ReadGrayAsRgb;
            break;
        case JCS_RGB:
        case JCS_YCbCr: {
            const bool rgb = c->jpeg_color_space == JCS_RGB;
            c->out_color_space = !keep ? JCS_EXT_BGR : rgb ? JCS_RGB : JCS_YCbCr;
            choice.storedRgbOrder = keep && rgb;
            // Stored YCbCr kept as it is has no colours to convert.
            choice.read = converted && (rgb || !keep) ? ReadRgbConverted : ReadRowAsIs;
            break;
        }
        case JCS_CMYK:
        case JCS_YCCK:
            c->out_color_space = JCS_CMYK;
            choice.format = r.nativePixelFormat ? ieCMYK : ie24RGB;
            choice.read = r.nativePixelFormat ? ReadInkRow : ReadCmykAsRgb;
            break;
        default: break;
    }
    return choice;
}

}  // namespace

struct TJpegDecodeCore::TState {
    TStream& source;
    TJpegDecodeRequest request;
    TProgressRec& progress;
    jpeg_decompress_struct cinfo{};
    TJpegErrorManager errors;
    TJpegSourceManager sourceManager;
    bool created = false;
    bool failed = false;  // the library or the stream gave up
    int64_t start = -1;
    int scale = 1;
    TJpegRowConvert convert;
    int outWidth = 0, outHeight = 0;
    bool progressionIncomplete = false;
    int64_t end = -1;

    TState(TStream& s, const TJpegDecodeRequest& r, TProgressRec& p) : source(s), request(r), progress(p) {}
    ~TState() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }

    std::string Message() const { return errors.message[0] ? errors.message : "the JPEG data could not be read"; }
    bool Ended() const { return failed || progress.Aborted(); }
    void NoteOutputSize() {
        outWidth = static_cast<int>(cinfo.output_width);
        outHeight = static_cast<int>(cinfo.output_height);
    }
    std::string RefuseAboveCap(TIEPixelFormat format, int64_t buffers);
    bool DataTooShort();
    std::optional<TLoadResult> Weigh(TIEPixelFormat format);
    TLoadResult StartDecompress();
    int ScanRows(TIEBitmap& bitmap, const TRowChoice& choice, int limit);
    TLoadResult FinishAfter(int rows, int limit);
    std::string DamageText() const;
};

// Why the image may not be decoded under the cap: its bitmap with `buffers`
// bytes the library holds beside it. Checked before decoding starts: a
// progressive file has the library allocate coefficient buffers for the
// whole image then, whatever the bitmap.
std::string TJpegDecodeCore::TState::RefuseAboveCap(TIEPixelFormat format, int64_t buffers) {
    if (!GuardedCalcOutput(&cinfo)) return {};  // the start reports the error
    const int64_t cap = request.load.maxImageBytes;
    const int64_t bitmap = IEDecodedImageBytes(cinfo.output_width, cinfo.output_height, format, false);
    const int64_t bytes = bitmap > INT64_MAX - buffers ? INT64_MAX : bitmap + buffers;
    if (IEAboveImageCap(bytes, cap)) return IEImageTooLargeText(cinfo.output_width, cinfo.output_height, bytes, cap);
    // The library's own arrays stay under the cap too: beyond it, it asks
    // for a backing store it does not have and fails.
    cinfo.mem->max_memory_to_use = static_cast<long>(IEImageCap(cap));
    return {};
}

// Whether the data after the first scan's header is too short for the rows
// asked. Measured against what the stream holds from there: at least the
// scans' data.
bool TJpegDecodeCore::TState::DataTooShort() {
    int64_t rows = cinfo.image_height;
    if (request.maxLines >= 0) rows = std::min<int64_t>(rows, int64_t(request.maxLines - 1) * scale);
    try {
        const int64_t left = source.Size() - (source.Position() - JpegSourceUnread(sourceManager));
        return JpegDataTooShort(cinfo, rows, left);
    } catch (const std::exception&) {
        return false;  // a stream that cannot tell its size is decoded as it comes
    }
}

// The refusals made before anything large is allocated. The data's length
// is weighed before the library's buffers: they would hold blocks the file
// has not got.
std::optional<TLoadResult> TJpegDecodeCore::TState::Weigh(TIEPixelFormat format) {
    std::string refusal = RefuseAboveCap(format, 0);
    if (refusal.empty() && DataTooShort()) {
        NoteOutputSize();
        return TLoadResult::Damaged(0, "the data is too short for the " + std::to_string(cinfo.image_height) +
                                           " rows its header declares");
    }
    if (refusal.empty()) refusal = RefuseAboveCap(format, JpegCoefficientBufferBytes(cinfo));
    if (refusal.empty()) return std::nullopt;
    NoteOutputSize();
    return TLoadResult::TooLarge(refusal);
}

TLoadResult TJpegDecodeCore::TState::StartDecompress() {
    if (GuardedStart(&cinfo) && !Ended()) {
        NoteOutputSize();
        progressionIncomplete = ProgressionIncomplete(cinfo);
        if (!progressionIncomplete || !errors.stopOnDamage) return TLoadResult::Whole(0);
        errors.stopped = true;  // all scans are in: the missing ones are known now
        return TLoadResult::Damaged(0, DamageText());
    }
    if (errors.pub.msg_code == JERR_NO_BACKING_STORE)
        return TLoadResult::TooLarge("image too large: the decoder's working memory would exceed the cap of " +
                                     std::to_string(IEImageCap(request.load.maxImageBytes)) + " bytes");
    if (errors.stopped) return TLoadResult::Damaged(0, DamageText());
    return TLoadResult::Failed(progress.Aborted() ? "the load was stopped" : Message());
}

// Rows are written from the top; returns how many arrived whole.
int TJpegDecodeCore::TState::ScanRows(TIEBitmap& bitmap, const TRowChoice& choice, int limit) {
    const int width = outWidth, height = outHeight;
    TRowJob job{&cinfo, std::vector<uint8_t>(size_t(width) * 4), width, convert, request.invertCmyk,
                choice.storedRgbOrder};
    progress.val = 0;
    progress.per1 = height > 0 ? 100.0 / height : 0;
    progress.lastPercent = -1;
    int rows = 0;
    while (static_cast<int>(cinfo.output_scanline) < height && rows < limit && !Ended()) {
        uint8_t* row = bitmap.GetRow(static_cast<int>(cinfo.output_scanline));
        JDIMENSION got = 0;
        if (!row) break;
        if (!choice.read(job, row, &got)) {
            failed = true;
            break;
        }
        rows += static_cast<int>(got);
        progress.val += static_cast<int32_t>(got);
        progress.Report();
        if (got == 0) break;
    }
    return rows;
}

std::string TJpegDecodeCore::TState::DamageText() const {
    if (errors.stopped && errors.message[0]) return std::string("damaged data: ") + errors.message;
    if (progressionIncomplete) return "damaged data: scans of the progressive image are missing";
    return "damaged data: " + JpegMessageText(errors.pub, errors.pub.msg_code);
}

// Corrupt data the library reported, or scans missing from a progressive
// file; a decode stopped there is damaged whatever it delivered.
TLoadResult TJpegDecodeCore::TState::FinishAfter(int rows, int limit) {
    bool ended = Ended() || rows < limit;
    if (!ended) {
        errors.abortFlag = nullptr;  // rows owed by a partial decode are no failure here
        ended = !GuardedFinish(&cinfo);
    }
    if (!ended && !sourceManager.insertedEnd) {
        // The library stops right after the end marker; a made-up one means
        // the data has none.
        try {
            end = source.Position() - JpegSourceUnread(sourceManager);
        } catch (const std::exception&) {
            end = -1;
        }
    }
    if (errors.stopped || (rows > 0 && (errors.damaged || progressionIncomplete)))
        return TLoadResult::Damaged(rows, DamageText());
    if (ended) return TLoadResult::Failed(progress.Aborted() ? "the load was stopped" : Message(), rows);
    return TLoadResult::Whole(rows);
}

TJpegDecodeCore::TJpegDecodeCore(TStream& source, const TJpegDecodeRequest& request, TProgressRec& progress)
    : s_(std::make_unique<TState>(source, request, progress)) {}

TJpegDecodeCore::~TJpegDecodeCore() = default;

TLoadResult TJpegDecodeCore::OpenHeader() {
    TState& s = *s_;
    jpeg_decompress_struct* c = &s.cinfo;
    s.start = FindJpegStart(s.source, true);
    if (s.start < 0) return TLoadResult::Failed("no JPEG start marker");
    s.source.SetPosition(s.start);
    c->err = JpegInitErrorManager(s.errors, &s.failed);
    s.errors.stopOnDamage = s.request.load.stopOnDamage;
    if (!GuardedCreate(c)) return TLoadResult::Failed(s.Message());
    s.created = true;
    TStream* tables = s.request.tables;
    if (tables && tables != &s.source) {
        JpegAttachSource(c, s.sourceManager, *tables, &s.failed);
        if (!GuardedReadHeader(c, FALSE)) throw EIEJpegException(s.errors.message);
    }
    JpegAttachSource(c, s.sourceManager, s.source, &s.failed);
    if (s.Ended()) return TLoadResult::Failed(s.Message());
    if ((s.request.saveMarkers && !GuardedSaveMarkers(c)) || !GuardedReadHeader(c, TRUE)) {
        s.failed = true;
        return TLoadResult::Failed(s.Message());
    }
    if (s.request.sourceTables) JpegTakeSourceTables(c, *s.request.sourceTables);
    return TLoadResult::Whole(0);
}

const jpeg_decompress_struct& TJpegDecodeCore::Header() const { return s_->cinfo; }
int64_t TJpegDecodeCore::Start() const { return s_->start; }
void TJpegDecodeCore::SetScale(int denominator) { s_->scale = denominator; }
void TJpegDecodeCore::SetRowConvert(TJpegRowConvert convert) { s_->convert = std::move(convert); }
int TJpegDecodeCore::OutputWidth() const { return s_->outWidth; }
int TJpegDecodeCore::OutputHeight() const { return s_->outHeight; }
int TJpegDecodeCore::Warnings() const { return s_->errors.warnings; }
int TJpegDecodeCore::LastMessage() const { return s_->errors.pub.msg_code; }
int64_t TJpegDecodeCore::EndPosition() const { return s_->end; }

TLoadResult TJpegDecodeCore::Decode(TIEBitmap& bitmap) {
    TState& s = *s_;
    jpeg_decompress_struct* c = &s.cinfo;
    const TRowChoice choice = ChooseRows(c, s.request, static_cast<bool>(s.convert));
    if (!choice.read)
        return TLoadResult::Unsupported("a JPEG colour space of " + std::to_string(c->num_components) +
                                        " components no pixel format holds");
    c->dct_method = s.request.dctMethod;
    c->scale_num = 1;
    c->scale_denom = static_cast<unsigned>(s.scale);
    if (std::optional<TLoadResult> refused = s.Weigh(choice.format)) return *std::move(refused);
    TLoadResult started = s.StartDecompress();
    if (!started.Loaded()) return started;
    if (!bitmap.AllocateForRows(s.outWidth, s.outHeight, choice.format))
        return TLoadResult::Failed("no memory for a " + std::to_string(s.outWidth) + " x " +
                                   std::to_string(s.outHeight) + " image");
    const int limit = std::min(s.request.maxLines < 0 ? s.outHeight : s.request.maxLines, s.outHeight);
    const int rows = s.ScanRows(bitmap, choice, limit);
    // Rows that were not written (a stop, a row limit, a failing row written
    // in part) are cleared.
    bitmap.ClearRows(rows, bitmap.Height());
    return s.FinishAfter(rows, limit);
}

TLoadResult DecodeJpegStream(TStream& source, const TJpegDecodeRequest& request, TIEBitmap& bitmap,
                             TProgressRec& progress, TJpegStreamLayout* layout) {
    TJpegDecodeCore core(source, request, progress);
    TLoadResult opened = core.OpenHeader();
    if (!opened.Loaded()) return opened;
    if (layout) *layout = {core.Header().jpeg_color_space, core.Header().num_components};
    return core.Decode(bitmap);
}
