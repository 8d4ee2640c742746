#include "app/TPyramidLevels.h"

#include "codecs/tiff/TiffCodec.h"
#include "imageio/TImageIO.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEAreaAverage.h"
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

bool ComposeReducedLevel(TImageView& source, TImageView& target, const TIEBitmap& full,
                         const TIETIFFLevel& fullLevel, const TIETIFFLevel& level, TColor color) {
    if (level.width < 1 || level.height < 1 || fullLevel.width < level.width || fullLevel.height < level.height)
        return false;
    const double ratioX = static_cast<double>(fullLevel.width) / static_cast<double>(level.width);
    const double ratioY = static_cast<double>(fullLevel.height) / static_cast<double>(level.height);
    // full / ratio rounded up, in integers so that an exact ratio gives an exact size.
    const int64_t width = (int64_t{full.Width()} * level.width + fullLevel.width - 1) / fullLevel.width;
    const int64_t height = (int64_t{full.Height()} * level.height + fullLevel.height - 1) / fullLevel.height;
    TIEBitmap dropped;
    source.GetBitmap()->MoveImageTo(dropped);
    target.AssignView(&source);
    if (!IEAreaAverage(full, ratioX, ratioY, static_cast<int>(width), static_cast<int>(height), *target.GetBitmap()))
        return false;
    WidenTIFFSampleRange(target.GetImageIO()->Params(), color);
    return true;
}
