/*
 * Sums up a TIFF's main directory chain and its SubIFDs (page count, reduced images, masks,
 * damage) without decoding any pixels. ReadTIFFChainInfo reads the header through a buffered
 * wrapper over the stream and walks the chain up to kMaxTIFFPages. It then reads each page's
 * directory and its SubIFDs into levels through AddLevels, and sets the summary flags from those
 * levels. Any exception makes the result false, and the stream's position is put back whether or
 * not the scan succeeds.
 */
#include "codecs/tiff/TIFFChainInfo.h"

#include <utility>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "imageio/TIEBufferedReadStream.h"
#include "platform/fs/TStream.h"

namespace {

TIETIFFLevel LevelOf(TIETIFFIFDReader& ifd, int page, int sub) {
    TIETIFFLevel l;
    l.page = page;
    l.sub = sub;
    // Missing tags read as 0.
    l.newSubfileType = static_cast<uint32_t>(ifd.GetInteger(TTIFFTag::newSubfileType, 0));
    l.width = ifd.GetInteger(TTIFFTag::imageWidth, 0);
    l.height = ifd.GetInteger(TTIFFTag::imageLength, 0);
    l.subIFDs = ifd.FindTag(TTIFFTag::subIFDs) >= 0;
    return l;
}

// More images hung off one page than this are not read at all.
constexpr int64_t kMaxSubIFDs = 64;

// The page's level and those of its SubIFDs; false when one cannot be read.
bool AddLevels(TIETIFFIFDReader& ifd, int page, TTIFFChainInfo& info) {
    info.levels.push_back(LevelOf(ifd, page, -1));
    if (!info.levels.back().subIFDs) return true;
    info.subIFDs = true;
    const std::vector<int64_t> subs = ifd.GetIntegerArray(TTIFFTag::subIFDs);
    // No SubIFD offsets, or more than kMaxSubIFDs of them, fails the page, and the caller marks
    // the file damaged.
    if (subs.empty() || static_cast<int64_t>(subs.size()) > kMaxSubIFDs) return false;
    TIETIFFIFDReader child;
    child.AssignFrom(ifd);
    for (size_t i = 0; i < subs.size(); ++i) {
        child.Clear();
        // An offset of 0 or less fails; each child's level takes its index as sub, while the
        // page's own level has sub -1.
        if (subs[i] <= 0 || !child.ReadIFDAt(static_cast<uint64_t>(subs[i]))) return false;
        info.levels.push_back(LevelOf(child, page, static_cast<int>(i)));
    }
    return true;
}

}  // namespace

bool ReadTIFFChainInfo(TStream& stream, TTIFFChainInfo& info) {
    // Reset first, so that a failing call leaves no earlier results behind.
    info = {};
    const int64_t at = stream.Position();
    bool ok = false;
    try {
        // The header is at the file's start, whatever the caller's position was.
        stream.SetPosition(0);
        TIEBufferedReadStream buf(&stream, 4096, true);
        TIETIFFHeaderInfo h;
        if (ReadTIFFHeader(buf, nullptr, h)) {
            TIETIFFIFDReader ifd;
            ifd.SetHeader(h);
            ifd.stream = &buf;
            TIETIFFChain chain;
            ifd.WalkChain(h.firstIFD, kMaxTIFFPages, chain);
            info.damaged = chain.damaged;
            info.tooManyPages = chain.tooLong;
            // A file refused whole, too long or damaged, is not worth reading further.
            ok = info.tooManyPages || info.damaged || !chain.offsets.empty();
            info.pages = static_cast<int>(chain.offsets.size());
            // Directories are read only when the walk found neither too many pages nor damage; a
            // read that fails marks damage and stops, and keeps the levels found so far.
            for (size_t i = 0; !info.tooManyPages && !info.damaged && i < chain.offsets.size(); ++i) {
                if (!ifd.ReadIFDAt(chain.offsets[i]) || !AddLevels(ifd, static_cast<int>(i), info)) {
                    info.damaged = true;
                    break;
                }
            }
            for (const TIETIFFLevel& l : info.levels) {
                if (l.Reduced()) info.reducedImages = true;
                if (l.Mask()) info.masks = true;
            }
            info.offsets = std::move(chain.offsets);
        }
    } catch (...) {
        ok = false;
    }
    // Restored in its own try, so a failure to seek back leaves the result as it was.
    try {
        stream.SetPosition(at);
    } catch (...) {
    }
    return ok;
}
