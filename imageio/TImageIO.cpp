#include "imageio/TImageIO.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "imageio/TIEAtomicFileWriter.h"
#include "imageio/TIEBufferedReadStream.h"
#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEResample.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"
#include "imaging/TIEBitmap.h"

using quillet::detail::IEExtractFileExt;
using quillet::detail::TIEAtomicFileWriter;

namespace {

// Runs a function when the scope ends, also by an exception: the "finally"
// of the load and save steps.
template <class F>
class Finally {
public:
    explicit Finally(F f) : f_(f) {}
    ~Finally() noexcept(false) {
        if (armed_) f_();
    }
    void Disarm() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

void ProgressThunk(void* data, TObject* sender, int percent) {
    static_cast<TImageIO*>(data)->DoProgress(sender, percent);
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool IsUrl(const std::string& name) {
    return StartsWithNoCase(name, "http://") || StartsWithNoCase(name, "https://") || StartsWithNoCase(name, "ftp://");
}

bool IsMediaExtension(const std::string& ext) {
    return ext == ".mpe" || ext == ".mpg" || ext == ".mpeg" || ext == ".wmv";
}


// A reader or writer reference that really reads or writes (built-in entries
// carry markers that only tell what the format can do).
bool RealReader(const TIEFileFormatInfo& e) { return e.readFunction && e.readFunction != IEUnavailableRead; }
bool RealWriter(const TIEFileFormatInfo& e) { return e.writeFunction && e.writeFunction != IEUnavailableWrite; }

// The 12-byte block header of stream loads and saves.
bool ReadBlockHeader(TStream& s, const char magic[4], uint32_t& length) {
    uint8_t h[12];
    if (s.Read(h, 12) != 12) return false;
    if (std::memcmp(h, magic, 4) != 0 || h[4] != 0) return false;
    length = IELoadLE32(h + 8);
    return true;
}

void WriteBlockHeader(TStream& s, const char magic[4], uint32_t length) {
    uint8_t h[12] = {};
    std::memcpy(h, magic, 4);
    IEStoreLE32(h + 8, length);
    s.WriteBuffer(h, 12);
}

// A save with a block header writes zeros first and fills them in once the
// block's length is known.
int64_t ReserveBlockHeader(TStream& s) {
    const int64_t start = s.Position();
    const uint8_t zeros[12] = {};
    s.WriteBuffer(zeros, 12);
    return start;
}

void FillBlockHeader(TStream& s, int64_t start, const char magic[4]) {
    const int64_t end = s.Position();
    s.SetPosition(start);
    WriteBlockHeader(s, magic, static_cast<uint32_t>(end - start - 12));
    s.SetPosition(end);
}

// The writers take ie24RGB or ie1g; anything else is written as ie24RGB.
void MakeWritable(TIEBitmap& bmp) {
    if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie1g) bmp.SetPixelFormat(ie24RGB);
}

struct ChainStep {
    int32_t id;
    const char* extensions;  // space-separated, with dots
    bool needsView;
};

// The save chain: the first step whose id equals the requested format or
// whose extensions hold the name's extension is taken.
// A codec's own row names its extensions.
const ChainStep kSaveChain[] = {
    {ioJPEG, "", false},
    {ioJP2, ".jp2", false},
    {ioJ2K, ".j2k .jpc .j2c", false},
    {ioPCX, ".pcx", false},
    {ioDCX, ".dcx", false},
    {ioGIF, ".gif", false},
    {ioTIFF, "", false},
    {ioPNG, ".png", false},
    {ioBMP, ".bmp .dib .rle", false},
    {ioTGA, ".tga .targa .vda .icb .vst .win", false},
    {ioPXM, ".pxm .pbm .pgm .ppm", false},
    {ioICO, ".ico", false},
    {ioWBMP, ".wbmp", false},
    {ioPS, ".ps .eps", false},
    {ioPDF, ".pdf", false},
    {ioPSD, ".psd .psb", false},
    {ioHDP, ".hdp .wdp .jxr", false},
    {ioDICOM, ".dcm .dic .dicom .v2", false},
    {ioALL, ".all", true},
    {ioLYR, ".lyr", true},
};

bool ListHas(const char* list, const std::string& ext) {
    if (ext.empty()) return false;
    const char* p = list;
    while (*p) {
        const char* e = std::strchr(p, ' ');
        size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
        if (ext.size() == n && ext.compare(0, n, p, n) == 0) return true;
        if (!e) break;
        p = e + 1;
    }
    return false;
}

}  // namespace

// ============================== object ==============================

TImageIO::TImageIO(TIEImageHost* attachedView) : attachedView_(attachedView) {
    if (!attachedView_) CreateOwnBitmap();
    progressHandler_ = ProgressThunk;
    progressData_ = this;
    params_ = std::make_unique<TIOParamsVals>(this);
}

TImageIO::~TImageIO() {
    if (registered_ && attachedView_) attachedView_->UnregisterImageIO(this);
    if (ownsBitmap_) delete bitmap_;
}

void TImageIO::CreateOwnBitmap() {
    if (!ownsBitmap_) {
        bitmap_ = new TIEBitmap();
        ownsBitmap_ = true;
    }
    explicitBitmap_ = false;
}

void TImageIO::DropOwnBitmap() {
    if (ownsBitmap_) delete bitmap_;
    bitmap_ = nullptr;
    ownsBitmap_ = false;
}

TIEBitmap* TImageIO::Bitmap() const {
    if (explicitBitmap_ || !attachedView_) return bitmap_;
    // The view's current bitmap, which follows its current layer.
    return attachedView_->GetBitmap();
}

void TImageIO::SetAttachedImageView(TIEImageHost* view) {
    if (view == attachedView_) return;
    if (registered_ && attachedView_) attachedView_->UnregisterImageIO(this);
    registered_ = false;
    attachedView_ = view;
    explicitBitmap_ = false;
    if (view) {
        DropOwnBitmap();
        view->RegisterImageIO(this);
        registered_ = true;
    } else {
        CreateOwnBitmap();
    }
}

void TImageIO::ViewFreed(TIEImageHost* view) {
    if (!view || view != attachedView_) return;
    attachedView_ = nullptr;
    registered_ = false;
    if (!explicitBitmap_) CreateOwnBitmap();
}

void TImageIO::SetIEBitmap(TIEBitmap* bitmap) {
    DropOwnBitmap();
    bitmap_ = bitmap;
    explicitBitmap_ = true;
}

TIEDibBitmap* TImageIO::GetGraphic() {
    TIEBitmap* b = Bitmap();
    return b && b->Location() == ieTBitmap ? b->VclBitmap() : nullptr;
}

TColor TImageIO::Background() const { return attachedView_ ? attachedView_->Background() : background_; }

void TImageIO::SetBackground(TColor c) {
    if (attachedView_)
        attachedView_->SetBackground(c);
    else
        background_ = c;
}

bool TImageIO::NativePixelFormat() const { return params_->nativePixelFormat; }
void TImageIO::SetNativePixelFormat(bool v) { params_->nativePixelFormat = v; }

void TImageIO::SetProgressHandler(TIEProgressEvent handler, void* data) {
    progressHandler_ = handler;
    progressData_ = data;
}

TProgressRec TImageIO::MakeProgressRec() {
    TProgressRec rec;
    rec.fOnProgress = progressHandler_;
    rec.fOnProgressData = progressData_;
    rec.Sender = this;
    rec.Aborting = &aborting_;
    return rec;
}

void TImageIO::DoProgress(TObject* sender, int percent) {
    if (OnProgress) OnProgress(sender, percent);
}

void TImageIO::DoFinishWork() {
    if (progressHandler_) progressHandler_(progressData_, this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

void TImageIO::UpdateViewResolution() {
    if (!attachedView_) return;
    attachedView_->LockUpdate();
    attachedView_->SetDpi(params_->dpiX, params_->dpiY);
    attachedView_->UnlockUpdate();
}

void TImageIO::RefreshView() {
    // No picture control can be attached here, so there is no separate
    // platform graphic to mark modified.
    if (attachedView_) attachedView_->Update();
}

bool TImageIO::PrepareBitmap() {
    // The bitmap is its own platform graphic (ieTBitmap) or has none: there
    // is nothing to synchronise from.
    return Bitmap() != nullptr;
}

// Runs inside the load: the default is what the load leaves, not a change.
// AdjustDPI writes the fields directly, so its resampled image is saved
// with the new resolution in every block.
void TImageIO::ResolutionStep() {
    TIEGlobalSettings& g = IEGlobalSettings();
    if (params_->dpiX < 2) params_->SetDpiX(g.defaultDpiX);
    if (params_->dpiY < 2) params_->SetDpiY(g.defaultDpiY);
    if (autoAdjustDPI_) AdjustDPI();
}

void TImageIO::AdjustDPI() {
    TIOParamsVals& p = *params_;
    TIEBitmap* bmp = Bitmap();
    if (!bmp || bmp->IsEmpty()) return;
    if (p.dpiX == p.dpiY || p.dpiX <= 0 || p.dpiY <= 0 || p.width <= 0 || p.height <= 0) return;
    if (p.height < p.width) {
        p.height = static_cast<int32_t>(std::trunc(static_cast<double>(p.height) / p.dpiY * p.dpiX));
        p.dpiY = p.dpiX;
    } else {
        p.width = static_cast<int32_t>(std::trunc(static_cast<double>(p.width) / p.dpiX * p.dpiY));
        p.dpiX = p.dpiY;
    }
    if (p.width <= 0 || p.height <= 0) return;
    if (filteredAdjustDPI_) {
        if (bmp->PixelFormat() != ie24RGB) bmp->SetPixelFormat(ie24RGB);
        quillet::detail::IEResampleFiltered(*bmp, p.width, p.height, IEGlobalSettings().defaultResampleFilter);
    } else {
        quillet::detail::IEResizePlain(*bmp, p.width, p.height);
    }
}

// ============================== loading ==============================

TLoadResult TImageIO::Load(const std::string& path, const TLoadOptions& options) {
    return Settled(LoadPath(path, -1, options));
}

TLoadResult TImageIO::Load(TStream& stream, const TLoadOptions& options) {
    return Settled(LoadFromStream(stream, 0, options));
}

// The boolean loads answer with the abort flag, which every load below sets
// when it did not deliver the image (a damaged picture a viewer may show is
// delivered).
bool TImageIO::LoadFile(const std::string& fileName, int fileType) {
    static_cast<void>(LoadPath(fileName, fileType, {}));
    return Bitmap() && !aborting_;
}

bool TImageIO::LoadFileAuto(const std::string& fileName) { return LoadFile(fileName, -9); }

bool TImageIO::LoadFileDetect(const std::string& fileName) {
    int32_t id = DetectFileType(fileName, false);
    return id != 0 ? LoadFileFormat(fileName, id) : LoadFile(fileName, -1);
}

bool TImageIO::LoadFileFormat(const std::string& fileName, int fileType) {
    static_cast<void>(LoadPathFormat(fileName, fileType, {}));
    return Bitmap() && !aborting_;
}

bool TImageIO::LoadStream(TStream& stream) {
    static_cast<void>(LoadFromStream(stream, 0, {}));
    return Bitmap() && !aborting_;
}

bool TImageIO::LoadStreamFormat(TStream& stream, int fileType) {
    static_cast<void>(LoadFromStream(stream, fileType, {}));
    return Bitmap() && !aborting_;
}

bool TImageIO::LoadBuffer(const void* buffer, int64_t size, int fileType) {
    if (!buffer || size <= 0) {
        aborting_ = true;
        return false;
    }
    TIEMemoryStream ms(buffer, size);
    return fileType == 0 ? LoadStream(ms) : LoadStreamFormat(ms, fileType);
}

TLoadResult TImageIO::Settled(TLoadResult result) const {
    // Something after the codec (the view, a custom reader) may still fail the load.
    if (aborting_ && result.Loaded()) return TLoadResult::Failed("the load failed after decoding", result.rows);
    return result;
}

TLoadResult TImageIO::Refused(const char* why) {
    aborting_ = true;
    DoFinishWork();
    return TLoadResult::Failed(why);
}

TLoadResult TImageIO::LoadPath(const std::string& fileName, int fileType, const TLoadOptions& options) {
    if (!Bitmap()) return TLoadResult::Failed("no bitmap to load into");
    if (fileName.empty()) return Refused("no file name");
    const std::string ext = IEExtractFileExt(fileName);
    // Network fetches, video frames and media files are not supported: such
    // a name fails like an unknown format.
    if (IsUrl(fileName) || ext == ".avi") return Refused("not a file this program reads");
    if (fileType > 0) return LoadPathFormat(fileName, fileType, options);
    TIEFileFormatInfo* entry = FindByExtension(ext);
    if (!entry && IsMediaExtension(ext)) return Refused("not a file this program reads");

    TLoadResult result = TLoadResult::Failed("not a format this program reads");
    bool noReader = false;
    const int32_t entryId = entry ? entry->fileType : 0;
    if (!entry) {
        result = Refused("no format has this extension");
    } else if (const TIECodecRow* row = entry->builtIn ? IECodecRowFor(entryId) : nullptr) {
        result = LoadBuiltin(*row, nullptr, &fileName, options);
    } else if (entry->builtIn && !RealReader(*entry)) {
        result = Refused("no reader for this format in this program");
    } else {
        noReader = !entry->readFunction;
        result = LoadWithEntry(*entry, fileName);
    }

    if (aborting_ && fileType == -9) {
        int32_t detected = DetectFileType(fileName, false);
        if (detected != 0 && (!entry || detected != entryId)) {
            aborting_ = false;
            result = LoadPathFormat(fileName, detected, options);
            noReader = false;
        }
    }
    if (noReader && aborting_) result = Refused("no reader for this format in this program");
    return result;
}

TLoadResult TImageIO::LoadPathFormat(const std::string& fileName, int fileType, const TLoadOptions& options) {
    if (!Bitmap()) return TLoadResult::Failed("no bitmap to load into");
    TIEFileFormatInfo* entry = FindByType(fileType);
    if (!entry) {
        // An unknown format is a failed load, also for callers that look at the flag.
        aborting_ = true;
        return TLoadResult::Failed("not a format this program reads");
    }
    if (entry->builtIn && !RealReader(*entry)) {
        if (const TIECodecRow* row = IECodecRowFor(entry->fileType))
            return LoadBuiltin(*row, nullptr, &fileName, options);
        return Refused("no reader for this format in this program");
    }
    if (!entry->readFunction) return Refused("no reader for this format in this program");
    return LoadWithEntry(*entry, fileName);
}

TLoadResult TImageIO::LoadFromStream(TStream& stream, int fileType, const TLoadOptions& options) {
    if (!Bitmap()) return TLoadResult::Failed("no bitmap to load into");
    if (fileType == 0) fileType = DetectStreamType(stream);
    if (fileType == 0) return Refused("not a format this program reads");
    TIEFileFormatInfo* entry = FindByType(fileType);
    if (!entry) return Refused("not a format this program reads");
    if (entry->builtIn && !RealReader(*entry)) {
        if (const TIECodecRow* row = IECodecRowFor(fileType)) return LoadBuiltin(*row, &stream, nullptr, options);
        return Refused("no reader for this format in this program");
    }
    return LoadStreamWithEntry(*entry, stream);
}

// A load through a registered format's own reader; a reader's exception is
// a failed load. The result is the one before the view is refreshed.
TLoadResult TImageIO::ReadWithEntry(const TIEFileFormatInfo& entry, TStream& source) {
    aborting_ = false;
    TProgressRec rec = MakeProgressRec();
    params_->fileType = entry.fileType;
    try {
        entry.readFunction(source, *Bitmap(), *params_, false, rec);
    } catch (...) {
        aborting_ = true;
    }
    if (!aborting_) {
        if (autoAdjustDPI_) AdjustDPI();
        UpdateViewResolution();
    }
    const TLoadResult result =
        aborting_ ? TLoadResult::Failed("the format's reader failed") : TLoadResult::Whole(Bitmap()->Height());
    RefreshView();
    return result;
}

TLoadResult TImageIO::LoadWithEntry(const TIEFileFormatInfo& entry, const std::string& fileName) {
    TIOParamsVals& p = *params_;
    TIOParamsVals::TLoadScope loading(p);
    p.fileName.clear();
    p.fileType = 0;
    p.ClearMetadata();
    aborting_ = true;
    if (!entry.readFunction) return TLoadResult::Failed("no reader for this format in this program");
    if (!PrepareBitmap()) return TLoadResult::Failed("no bitmap to load into");
    TIEWideFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
    Finally finish([this] { DoFinishWork(); });
    p.fileName = fileName;
    return ReadWithEntry(entry, fs);
}

TLoadResult TImageIO::LoadStreamWithEntry(const TIEFileFormatInfo& entry, TStream& stream) {
    TIOParamsVals& p = *params_;
    TIOParamsVals::TLoadScope loading(p);
    p.fileName.clear();
    p.fileType = 0;
    p.ClearMetadata();
    Finally finish([this] { DoFinishWork(); });
    if (!entry.readFunction || !PrepareBitmap()) {
        aborting_ = true;
        return TLoadResult::Failed("no reader for this format in this program");
    }
    return ReadWithEntry(entry, stream);
}

// A load by a codec's row, from a file (stream null) or a stream. The row
// holds what differs between the codecs.
TLoadResult TImageIO::LoadBuiltin(const TIECodecRow& format, TStream* stream, const std::string* fileName,
                                  const TLoadOptions& asked) {
    std::unique_ptr<TIEWideFileStream> file;
    auto open = [&] { file = std::make_unique<TIEWideFileStream>(*fileName, fmOpenRead | fmShareDenyWrite); };
    if (fileName && !format.loadOpensInFinally) open();
    // The default resolution below is part of the load, not a change.
    TIOParamsVals::TLoadScope loading(*params_);
    aborting_ = true;
    Finally finish([this] { DoFinishWork(); });
    if (!PrepareBitmap()) return TLoadResult::Failed("no bitmap to load into");
    params_->ClearMetadata();
    if (fileName && !file) open();
    TStream& source = file ? *file : *stream;

    // Stream loads may carry the front's 12-byte block header.
    const int64_t start = source.Position();
    uint32_t blockLength = 0;
    bool block = false;
    if (!fileName && (format.streamProbesBlock || streamHeaders_)) {
        block = ReadBlockHeader(source, format.blockMagic, blockLength);
        if (!block && !format.streamProbesBlock) {
            return TLoadResult::Failed("the stream lacks its block header");  // which StreamHeaders asks for
        }
        if (!block) source.SetPosition(start);
    }

    aborting_ = false;
    TLoadResult result = TLoadResult::Failed("no reader for this format in this program");
    {
        // A framed block ends at its declared length: what follows belongs to
        // someone else (not, for instance, to a JPEG's trailer).
        const int64_t end = block ? start + 12 + static_cast<int64_t>(blockLength) : -1;
        TIEBufferedReadStream buf(&source, format.loadBuffer, format.loadBufferRelative, end);
        TIEBitmap& bmp = *Bitmap();
        bmp.RemoveAlphaChannel();
        std::unique_ptr<TIEBitmap> mask;
        TIEReadRequest request;
        request.relativeToPosition = !block;
        request.mask = &mask;
        TLoadOptions options = asked;
        // A block's offsets count from the block: a chain walked in the file does not fit them.
        if (block) options.pageOffsets = nullptr;
        TProgressRec rec = MakeProgressRec();
        if (format.read) result = format.read(buf, bmp, *params_, request, options, rec);
        // A damaged load still counts for the boolean calls when every row came
        // and nobody asked it to stop there: a viewer shows what the data gave.
        const bool parametersRead = request.parametersOnly && result.status == TLoadStatus::damaged;
        if (!parametersRead && !result.Delivered(bmp.Height(), options.stopOnDamage)) aborting_ = true;
        ResolutionStep();
        if (mask) bmp.GetAlphaChannel()->Assign(*mask);
    }
    params_->fileName = fileName ? *fileName : std::string();
    params_->fileType = format.fileType;
    UpdateViewResolution();
    RefreshView();
    if (block) source.SetPosition(start + 12 + static_cast<int64_t>(blockLength));
    return result;
}


// ======================== parameters-only reads ========================

void TImageIO::ReadParamsFromStream(TStream& stream, int fileType) {
    TIOParamsVals& p = *params_;
    TIOParamsVals::TLoadScope loading(p);
    p.ClearMetadata();
    p.fileType = fileType;
    TIEBitmap scratch;
    TIEBitmap& bmp = Bitmap() ? *Bitmap() : scratch;
    try {
        aborting_ = false;
        TProgressRec rec = MakeProgressRec();
        TIEFileFormatInfo* entry = FindByType(fileType);
        if (!entry) {
            aborting_ = true;
        } else if (entry->builtIn && !RealReader(*entry)) {
            const TIECodecRow* row = IECodecRowFor(fileType);
            TIEReadRequest request;
            request.parametersOnly = true;
            if (row && row->read) {
                TIEBufferedReadStream buf(&stream, row->loadBuffer, true);
                const TLoadResult r = row->read(buf, bmp, p, request, TLoadOptions{}, rec);
                if (r.status != TLoadStatus::loaded && r.status != TLoadStatus::damaged) aborting_ = true;
            } else {
                aborting_ = true;
            }
        } else if (entry->readFunction) {
            entry->readFunction(stream, bmp, p, true, rec);
        } else {
            aborting_ = true;
        }
    } catch (...) {
        p.fileType = 0;
        aborting_ = true;
    }
    if (aborting_) p.fileType = 0;
}

void TImageIO::ReadParamsStreamFormat(TStream& stream, int fileType) { ReadParamsFromStream(stream, fileType); }

void TImageIO::ReadParamsStream(TStream& stream) { ReadParamsFromStream(stream, DetectStreamType(stream)); }

void TImageIO::ReadParamsFile(const std::string& fileName) {
    ReadParamsFileFormat(fileName, DetectFileType(fileName, true));
}

void TImageIO::ReadParamsFileFormat(const std::string& fileName, int fileType) {
    try {
        TIEWideFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        ReadParamsFromStream(fs, fileType);
    } catch (...) {
        params_->ClearMetadata();
        params_->fileType = 0;
        aborting_ = true;
    }
    params_->fileName = fileName;
}

void TImageIO::ReadParamsBuffer(const void* buffer, int64_t size, int fileType) {
    if (!buffer || size <= 0) {
        aborting_ = true;
        return;
    }
    TIEMemoryStream ms(buffer, size);
    if (fileType == 0)
        ReadParamsStream(ms);
    else
        ReadParamsStreamFormat(ms, fileType);
}

// ============================== saving ==============================

void TImageIO::SaveJpeg(TStream& stream, bool writeStreamHeader) {
    if (const TIECodecRow* row = IECodecRowFor(ioJPEG))
        EncodeBuiltin(*row, stream, writeStreamHeader);
    else
        aborting_ = true;
}

// The codec's bytes, framed by the block header when asked.
void TImageIO::EncodeBuiltin(const TIECodecRow& format, TStream& stream, bool blockHeader) {
    const int64_t start = blockHeader ? ReserveBlockHeader(stream) : 0;
    if (format.write) {
        TIEWriteRequest request;
        request.append = appendTIFFPage_;
        request.chainEnd = appendChainEnd_;
        TProgressRec progress = MakeProgressRec();
        format.write(stream, Bitmap(), *params_, request, progress);
    } else {
        aborting_ = true;
    }
    if (blockHeader) FillBlockHeader(stream, start, format.blockMagic);
}

// A file save by a built-in codec: the target is replaced only when the
// whole image was written.
void TImageIO::SaveBuiltinFile(const TIECodecRow& format, const std::string& fileName) {
    if (!StartSave()) return;
    std::unique_ptr<TIEAtomicFileWriter> out;
    if (!format.saveOpensInFinally) out = std::make_unique<TIEAtomicFileWriter>(fileName);
    {
        Finally finish([this] { DoFinishWork(); });
        if (!out) out = std::make_unique<TIEAtomicFileWriter>(fileName);
        aborting_ = false;
        EncodeBuiltin(format, out->Stream(), false);
        if (!aborting_ && !out->Commit()) aborting_ = true;
    }
    params_->fileName = fileName;
    params_->fileType = format.fileType;
}

// The start of every save: a save without a bitmap fails and finishes here.
bool TImageIO::StartSave() {
    aborting_ = true;
    if (!PrepareBitmap()) {
        DoFinishWork();
        return false;
    }
    return true;
}

// A save through a registered format's own writer.
void TImageIO::WriteWithEntry(const TIEFileFormatInfo& entry, TStream& stream) {
    aborting_ = false;
    TProgressRec rec = MakeProgressRec();
    params_->fileType = entry.fileType;
    entry.writeFunction(stream, *Bitmap(), *params_, rec);
}

void TImageIO::SaveFile(const std::string& fileName, int fileType) {
    const std::string ext = IEExtractFileExt(fileName);
    if (fileName.empty()) return;

    const ChainStep* step = nullptr;
    for (const ChainStep& s : kSaveChain) {
        if (s.needsView && !attachedView_) continue;
        const TIECodecRow* row = IECodecRowFor(s.id);
        if (s.id == fileType || ListHas(row ? row->saveExtensions : s.extensions, ext)) {
            step = &s;
            break;
        }
    }

    if (const TIECodecRow* row = step ? IECodecRowFor(step->id) : nullptr) {
        SaveBuiltinFile(*row, fileName);
        return;
    }
    if (step) {
        // A format whose writer this program does not have: nothing is
        // written, the target stays as it was.
        aborting_ = true;
        return;
    }

    TIEFileFormatInfo* entry = fileType >= 0 ? FindByType(fileType) : FindByExtension(ext);
    if (!entry || !RealWriter(*entry)) {
        aborting_ = true;
        return;
    }
    if (!StartSave()) return;
    MakeWritable(*Bitmap());
    Finally finish([this] { DoFinishWork(); });
    TIEAtomicFileWriter out(fileName);
    params_->fileName = fileName;
    WriteWithEntry(*entry, out.Stream());
    if (!aborting_ && !out.Commit()) aborting_ = true;
    params_->fileName = fileName;
    params_->fileType = entry->fileType;
}

void TImageIO::AppendTIFFPage(TStream& stream, TTIFFChainEnd* chainEnd) {
    appendTIFFPage_ = true;
    appendChainEnd_ = chainEnd;
    Finally restore([this] {
        appendTIFFPage_ = false;
        appendChainEnd_ = nullptr;
    });
    SaveStream(stream, ioTIFF);
}

void TImageIO::SaveStream(TStream& stream, int fileType) {
    if (const TIECodecRow* row = IECodecRowFor(fileType)) {
        if (!StartSave()) return;
        aborting_ = false;
        Finally finish([this] { DoFinishWork(); });
        EncodeBuiltin(*row, stream, streamHeaders_);
        params_->fileType = row->fileType;
        return;
    }
    TIEFileFormatInfo* entry = FindByType(fileType);
    if (!entry || !RealWriter(*entry)) {
        aborting_ = true;
        return;
    }
    if (!StartSave()) return;
    MakeWritable(*Bitmap());
    Finally finish([this] { DoFinishWork(); });
    WriteWithEntry(*entry, stream);
}
