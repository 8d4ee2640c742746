#include "app/TPyramidLevels.h"

#include "codecs/tiff/TiffCodec.h"
#include "imageio/TImageIO.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEAreaAverage.h"
#include "imaging/IEFrameAreaAverage.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"

bool PlanLevels(const std::vector<TIETIFFLevel>& levels, std::vector<TLevelPlan>& plan) {
    plan.clear();
    plan.reserve(levels.size());
    int page = -1;  // the plan entry of the page whose SubIFDs follow
    for (const TIETIFFLevel& l : levels) {
        TLevelPlan p;
        p.level = l;
        const int at = static_cast<int>(plan.size());
        if (l.sub < 0) {
            page = at;
        } else {
            if (l.subIFDs || page < 0 || (!l.Reduced() && !l.Mask())) return false;
            ++plan[static_cast<size_t>(page)].subIFDs;
        }
        if (l.Reduced()) {
            // The nearest full-size image of its kind before it: in the chain
            // the page it follows; in SubIFDs its page or a mask beside it.
            for (int i = at - 1; i >= (l.sub < 0 ? 0 : page) && p.from < 0; --i) {
                const TIETIFFLevel& f = plan[static_cast<size_t>(i)].level;
                if (!f.Reduced() && f.Mask() == l.Mask() && (l.sub >= 0 || f.sub < 0)) p.from = i;
            }
            if (p.from < 0) return false;
            const TIETIFFLevel& f = plan[static_cast<size_t>(p.from)].level;
            if (l.width < 1 || l.height < 1 || l.width > f.width || l.height > f.height) return false;
            plan[static_cast<size_t>(p.from)].keep = true;
        }
        plan.push_back(p);
    }
    return true;
}

namespace {

// The ratio of a reduced image to its full one in the file, and its size
// made from the bordered full image: that size divided by the ratio, rounded
// up (in integers, so that an exact ratio gives an exact size).
struct TReduction {
    double ratioX = 1, ratioY = 1;
    int64_t width = 0, height = 0;
};

bool Reduction(int64_t fullWidth, int64_t fullHeight, const TIETIFFLevel& fullLevel, const TIETIFFLevel& level,
               TReduction& r) {
    if (level.width < 1 || level.height < 1 || fullLevel.width < level.width || fullLevel.height < level.height)
        return false;
    r.ratioX = static_cast<double>(fullLevel.width) / static_cast<double>(level.width);
    r.ratioY = static_cast<double>(fullLevel.height) / static_cast<double>(level.height);
    r.width = (fullWidth * level.width + fullLevel.width - 1) / fullLevel.width;
    r.height = (fullHeight * level.height + fullLevel.height - 1) / fullLevel.height;
    return true;
}

}  // namespace

bool ComposeReducedLevel(TImageView& source, TImageView& target, const TIEBitmap& full,
                         const TIETIFFLevel& fullLevel, const TIETIFFLevel& level, TColor color) {
    TReduction r;
    if (!Reduction(full.Width(), full.Height(), fullLevel, level, r)) return false;
    const double ratioX = r.ratioX, ratioY = r.ratioY;
    const int64_t width = r.width, height = r.height;
    TIEBitmap dropped;
    source.GetBitmap()->MoveImageTo(dropped);
    target.AssignView(&source);
    if (!IEAreaAverage(full, ratioX, ratioY, static_cast<int>(width), static_cast<int>(height), *target.GetBitmap()))
        return false;
    WidenTIFFSampleRange(target.GetImageIO()->Params(), color);
    return true;
}

bool ComposeReducedFrameLevel(TIESampleFrame& frame, TIOParamsVals& params, const TIESampleFrame& full,
                              const TIETIFFLevel& fullLevel, const TIETIFFLevel& level, TColor color, int64_t cap) {
    TReduction r;
    if (!Reduction(full.Width(), full.Height(), fullLevel, level, r)) return false;
    // No border of its own: only what the colour does to the samples.
    if (!BorderTIFFFrame(frame, params, 0, 0, 0, 0, color, cap)) return false;
    TIESampleLayout layout = frame.Layout();
    layout.width = r.width;
    layout.height = r.height;
    return IEAreaAverageFrame(full, r.ratioX, r.ratioY, layout, frame, cap);
}
