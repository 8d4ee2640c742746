#pragma once
// The real per-file steps of a run: load into the first view, border into
// the second, save the second over the file. A TIFF of several pages is
// bordered page by page into one replacement of the file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/TBatchRun.h"
#include "app/TBorderComposer.h"
#include "app/TPyramidLevels.h"
#include "imageio/TIECodecRow.h"
#include "imaging/TIESampleFrame.h"

class TIEBitmap;
class TImageView;
class TStream;
struct TTIFFChainEnd;

class TViewFileSteps : public TFileSteps {
public:
    // settings is asked at every composition (the window reads its controls
    // then); maxImageBytes, when given, at every load: the cap on a file's
    // decoded size (else the process's).
    TViewFileSteps(TImageView& source, TImageView& target, std::function<TBorderSettings()> settings,
                   std::function<int64_t()> maxImageBytes = {});

    TLoadOutcome LoadFile(const std::string& path) override;
    bool ComposeBorder() override;
    TSaveOutcome SaveFile(const std::string& path) override;
    ~TViewFileSteps() override;
    TViewFileSteps(const TViewFileSteps&) = delete;
    TViewFileSteps& operator=(const TViewFileSteps&) = delete;

    // The second view takes the first one's image instead of a copy (the
    // first is empty afterwards): a run without a window to show the
    // original needs only one image's memory for it. Such a run also keeps
    // the pixel block of one file for the next (TIEDibBitmap::KeepFreedBlock).
    void SetMoveImage(bool move);
    bool TakeBilevelBorderNote() override { return std::exchange(bilevelSubstituted_, false); }
    void SetPageWrap(TPageWrap* wrap) override { wrap_ = wrap ? wrap : &noWrap_; }

private:
    // Both views on platform bitmaps (the fast storage) or on the
    // container's memory storage, which also holds CMYK, 16-bit and Lab; the
    // images they held are dropped on a change, as the next load replaces
    // them anyway.
    void UsePlatformStorage(bool platform);
    // The border's room in the block the next load fills (TIEBitmap::
    // ReserveCanvasMargins), so that bordering moves no row.
    void ReserveBorder();
    // Loads page `page` of the file into the first view, inside the wrap;
    // unwrapped, entry `sub` of its SubIFDs instead when sub >= 0.
    TLoadOutcome LoadPage(const std::string& path, int page);
    TLoadOutcome LoadPageUnwrapped(const std::string& path, int page, int sub);
    // Image `at` of the plan loaded and, bordered or reduced from the image
    // kept, in the second view.
    TSaveOutcome MakeLevel(int at);
    // Describes the file's chain into chain_: what it means for the whole file.
    TLoadOutcome WalkChain(const std::string& path);
    // The second view's page 0, then every further image loaded, bordered
    // (or reduced) and appended, into one replacement of the file.
    TSaveOutcome SavePages(const std::string& path);
    // The page loaded last was put in frame_ (no pixel format holds it).
    bool FramePage() const { return !frame_.IsEmpty(); }
    bool WriteFramePage(TStream& out, bool append, TTIFFChainEnd* end);

    TImageView& source_;
    TImageView& target_;
    std::function<TBorderSettings()> settings_;
    std::function<int64_t()> maxImageBytes_;
    int pages_ = 1;  // pages of the file loaded last
    TIECodecDescription chain_;  // its chain of directories, when a TIFF
    bool chainWalked_ = false;  // chain_ was read from that file
    std::vector<TLevelPlan> plan_;  // its images, when more than its one page
    // Bordered images reduced ones are still to be made from, by plan entry.
    std::map<int, std::unique_ptr<TIEBitmap>> kept_;
    // The same for images held in their own samples.
    std::map<int, std::unique_ptr<TIESampleFrame>> keptFrames_;
    std::string sourcePath_;  // that file
    bool bilevelSubstituted_ = false;
    bool moveImage_ = false;
    TPageWrap noWrap_;
    TPageWrap* wrap_ = &noWrap_;
    TIESampleFrame frame_;  // the page loaded last, when no pixel format holds it
};
