#pragma once
// The load and save front: picks a codec by file type or extension, keeps
// the parameter record that travels with the image, reports progress.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/TIEEvents.h"
#include "imageio/TIEImageHost.h"
#include "imageio/TLoadResult.h"
#include "imageio/TProgressRec.h"
#include "imaging/IETypes.h"

class TStream;
class TIEBitmap;
class TIEDibBitmap;
class TIOParamsVals;
class TIEFileFormatInfo;
struct TTIFFChainEnd;
struct TIECodecRow;

class TImageIO : public TObject {
public:
    // With a view the object works on the view's bitmap; without one it
    // creates and owns a bitmap of its own.
    explicit TImageIO(TIEImageHost* attachedView = nullptr);
    ~TImageIO() override;
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    // ---- attachment ----
    TIEImageHost* AttachedImageView() const { return attachedView_; }
    // Attaching drops an owned bitmap and uses the view's; detaching (null)
    // creates an owned bitmap again.
    void SetAttachedImageView(TIEImageHost* view);
    // The view tells the object it is going away (free notification).
    void ViewFreed(TIEImageHost* view);
    // The bitmap loads fill and saves read; null when the object has none.
    TIEBitmap* Bitmap() const;
    // Works on a caller's bitmap (not owned); null leaves the object without one.
    void SetIEBitmap(TIEBitmap* bitmap);
    bool OwnsBitmap() const { return ownsBitmap_; }
    // The attached platform bitmap: the bitmap's own when it is stored as
    // one (location ieTBitmap), else null.
    virtual TIEDibBitmap* GetGraphic();

    // ---- properties ----
    TIOParamsVals& Params() { return *params_; }
    const TIOParamsVals& Params() const { return *params_; }
    TColor Background() const;
    void SetBackground(TColor c);
    bool StreamHeaders() const { return streamHeaders_; }
    void SetStreamHeaders(bool v) { streamHeaders_ = v; }
    bool AutoAdjustDPI() const { return autoAdjustDPI_; }
    void SetAutoAdjustDPI(bool v) { autoAdjustDPI_ = v; }
    bool FilteredAdjustDPI() const { return filteredAdjustDPI_; }
    void SetFilteredAdjustDPI(bool v) { filteredAdjustDPI_ = v; }
    bool NativePixelFormat() const;
    void SetNativePixelFormat(bool v);
    // True when the last load or save failed (or was asked to stop).
    bool Aborting() const { return aborting_; }
    void SetAborting(bool v) { aborting_ = v; }

    // Progress handler given to codecs (code and data); by default this
    // object's DoProgress.
    void SetProgressHandler(TIEProgressEvent handler, void* data);
    TIEProgressEvent ProgressHandler() const { return progressHandler_; }
    void* ProgressHandlerData() const { return progressData_; }

    // Events; may be empty.
    TIEProgressHandler OnProgress;
    TNotifyHandler OnFinishWork;

    // ---- loading ----
    // Loads the file (its type by extension, as LoadFile(path, -1)) or the
    // stream (by content) as the options ask, and says what came of it.
    // Aborting() and the boolean loads below agree with the result: only a
    // loaded or damaged image is a load that did not fail.
    TLoadResult Load(const std::string& path, const TLoadOptions& options);
    TLoadResult Load(TStream& stream, const TLoadOptions& options);
    // format > 0: that file type; <= 0: by extension; -9: by extension, then
    // by content when that fails.
    bool LoadFile(const std::string& fileName, int fileType = -1);
    bool LoadFileAuto(const std::string& fileName);
    bool LoadFileDetect(const std::string& fileName);
    bool LoadFileFormat(const std::string& fileName, int fileType);
    // Detects the type by content (position restored) and loads.
    bool LoadStream(TStream& stream);
    bool LoadStreamFormat(TStream& stream, int fileType);
    // fileType 0 detects by content. A null block or size 0 sets Aborting only.
    bool LoadBuffer(const void* buffer, int64_t size, int fileType = 0);

    // ---- parameters-only reads (record filled, no pixels) ----
    void ReadParamsFile(const std::string& fileName);
    void ReadParamsFileFormat(const std::string& fileName, int fileType);
    void ReadParamsStream(TStream& stream);
    void ReadParamsStreamFormat(TStream& stream, int fileType);
    void ReadParamsBuffer(const void* buffer, int64_t size, int fileType = 0);

    // ---- saving ----
    // Success is Aborting() false afterwards. format >= 0 selects by id as
    // well as by extension; -1 by extension only. The target is replaced only
    // when the whole image was written.
    void SaveFile(const std::string& fileName, int fileType = -1);
    void SaveStream(TStream& stream, int fileType);
    // Adds the image as a page of the TIFF the stream holds (from its start),
    // at position tiffImageIndex of the chain or at its end; so a file of
    // several pages is written back whole, page by page, into one stream.
    // chainEnd, when given, carries the chain's end from one append to the next.
    void AppendTIFFPage(TStream& stream, TTIFFChainEnd* chainEnd = nullptr);
    bool AppendingTIFFPage() const { return appendTIFFPage_; }
    TTIFFChainEnd* AppendChainEnd() const { return appendChainEnd_; }
    // The JPEG branch of a save: optional 12-byte block header around what
    // the JPEG codec's row writes (the datastream and the record's
    // jpegTrailer after its end marker).
    void SaveJpeg(TStream& stream, bool writeStreamHeader);

    // ---- notifications and helpers ----
    virtual void DoProgress(TObject* sender, int percent);
    virtual void DoFinishWork();
    virtual void UpdateViewResolution();
    void RefreshView();
    // False when there is no bitmap.
    bool PrepareBitmap();
    // A progress record wired to this object's handler and abort flag.
    TProgressRec MakeProgressRec();

private:
    TLoadResult LoadPath(const std::string& fileName, int fileType, const TLoadOptions& options);
    TLoadResult LoadPathFormat(const std::string& fileName, int fileType, const TLoadOptions& options);
    // fileType 0: detected by content.
    TLoadResult LoadFromStream(TStream& stream, int fileType, const TLoadOptions& options);
    TLoadResult LoadBuiltin(const TIECodecRow& format, TStream* stream, const std::string* fileName,
                            const TLoadOptions& options);
    // A load refused before any reader ran: the abort flag, the finish notification.
    TLoadResult Refused(const char* why);
    TLoadResult Settled(TLoadResult result) const;
    void EncodeBuiltin(const TIECodecRow& format, TStream& stream, bool blockHeader);
    void SaveBuiltinFile(const TIECodecRow& format, const std::string& fileName);
    TLoadResult LoadWithEntry(const TIEFileFormatInfo& entry, const std::string& fileName);
    TLoadResult LoadStreamWithEntry(const TIEFileFormatInfo& entry, TStream& stream);
    TLoadResult ReadWithEntry(const TIEFileFormatInfo& entry, TStream& source);
    bool StartSave();
    void WriteWithEntry(const TIEFileFormatInfo& entry, TStream& stream);
    void ReadParamsFromStream(TStream& stream, int fileType);
    void ResolutionStep();
    void AdjustDPI();
    void CreateOwnBitmap();
    void DropOwnBitmap();

    std::unique_ptr<TIOParamsVals> params_;
    TIEBitmap* bitmap_ = nullptr;
    bool ownsBitmap_ = false;
    bool explicitBitmap_ = false;  // SetIEBitmap: a caller's bitmap, even with a view
    bool registered_ = false;      // registered with the view for its free notification
    TIEImageHost* attachedView_ = nullptr;
    TColor background_ = clBtnFace;
    bool streamHeaders_ = false;
    bool appendTIFFPage_ = false;
    TTIFFChainEnd* appendChainEnd_ = nullptr;
    bool autoAdjustDPI_ = false;
    bool filteredAdjustDPI_ = false;
    bool aborting_ = false;
    TIEProgressEvent progressHandler_ = nullptr;
    void* progressData_ = nullptr;
};
