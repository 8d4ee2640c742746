/*
 * Builds a palette of at most n colours for a bitmap and maps colours to indexes in it. Non-gray
 * 8-bit palettes are reused and gray images get an evenly spaced ramp. Other images are scanned as
 * 24-bit rows: at most n distinct colours are kept exactly, while more go through a
 * 6-bit-per-channel histogram into median cut or an octree. Lookups fill map_ with nearest matches
 * as they go, so even const calls write that cache.
 */
#include "imaging/TIEQuantizer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/TIEGlobalSettings.h"
#include "imaging/TIEBitmap.h"

namespace {

inline uint32_t Key(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }
inline uint32_t Key(TRGB c) { return Key(c.r, c.g, c.b); }

// Counts and colour sums of the image on a 6-bit-per-channel grid.
struct TBin {
    uint32_t count = 0;
    uint64_t r = 0, g = 0, b = 0;
};
constexpr int kBinBits = 6;
// Keeps the top 6 bits of each channel, red highest: r 200, g 100, b 8 give 50, 25, 2 and index
// 50*4096 + 25*64 + 2 = 206402.
inline int BinIndex(uint8_t r, uint8_t g, uint8_t b) {
    return ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2);
}

// Rounded mean, black for no pixels: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3. Braced TRGB
// values take blue first, like the rows' bytes.
TRGB MeanOf(uint64_t r, uint64_t g, uint64_t b, uint64_t count) {
    if (!count) return TRGB{0, 0, 0};
    return TRGB{static_cast<uint8_t>((b + count / 2) / count), static_cast<uint8_t>((g + count / 2) / count),
                static_cast<uint8_t>((r + count / 2) / count)};
}

// Reads 3 bytes per pixel, blue first, so it expects an ie24RGB bitmap; the bins keep exact 8-bit
// sums, so the means are not snapped to the 6-bit grid.
std::vector<TBin> Histogram(TIEBitmap& bmp) {
    std::vector<TBin> bins(size_t{1} << (3 * kBinBits));
    const int w = bmp.Width(), h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bmp.GetRow(y);
        for (int x = 0; x < w; ++x, p += 3) {
            TBin& bin = bins[BinIndex(p[2], p[1], p[0])];
            ++bin.count;
            bin.r += p[2];
            bin.g += p[1];
            bin.b += p[0];
        }
    }
    return bins;
}

// Median cut over the occupied bins.
std::vector<TRGB> MedianCut(const std::vector<TBin>& bins, int n) {
    // The occupied bins; each box owns a contiguous range [begin, end) of this list, sorted in
    // place when that box splits.
    std::vector<int> cells;
    for (int i = 0; i < static_cast<int>(bins.size()); ++i)
        if (bins[i].count) cells.push_back(i);
    auto channel = [](int cell, int c) { return (cell >> (12 - 6 * c)) & 63; };  // 0 r, 1 g, 2 b
    struct Box {
        int begin, end;
        uint64_t count;
        int lo[3], hi[3];
    };
    auto shape = [&](Box& box) {
        box.count = 0;
        for (int c = 0; c < 3; ++c) {
            box.lo[c] = 63;
            box.hi[c] = 0;
        }
        for (int i = box.begin; i < box.end; ++i) {
            box.count += bins[cells[i]].count;
            for (int c = 0; c < 3; ++c) {
                box.lo[c] = std::min(box.lo[c], channel(cells[i], c));
                box.hi[c] = std::max(box.hi[c], channel(cells[i], c));
            }
        }
    };
    std::vector<Box> boxes;
    Box first{0, static_cast<int>(cells.size()), 0, {}, {}};
    shape(first);
    boxes.push_back(first);
    while (static_cast<int>(boxes.size()) < n) {
        // first halve by population, then by extent
        const bool byCount = static_cast<int>(boxes.size()) < n / 2;
        int pick = -1;
        double best = -1;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
            const Box& b = boxes[i];
            // A one-cell box cannot split; when no box can, the loop ends and the palette holds
            // fewer than n colours.
            if (b.end - b.begin < 2) continue;
            const int extent = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
            if (extent == 0) continue;
            const double score = byCount ? static_cast<double>(b.count) : extent * std::sqrt(double(b.count));
            if (score > best) {
                best = score;
                pick = i;
            }
        }
        if (pick < 0) break;
        Box box = boxes[pick];
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (box.hi[c] - box.lo[c] > box.hi[axis] - box.lo[axis]) axis = c;
        std::sort(cells.begin() + box.begin, cells.begin() + box.end,
                  [&](int a, int b) { return channel(a, axis) < channel(b, axis); });
        uint64_t acc = 0;
        int cut = box.begin + 1;
        // Cuts after the first cell where the running count reaches half, and cut stays between
        // begin + 1 and end - 1, so both halves keep a cell: counts 1, 1, 10 never reach half
        // before the last cell, so the cut falls just before the 10.
        for (int i = box.begin; i < box.end - 1; ++i) {
            acc += bins[cells[i]].count;
            cut = i + 1;
            if (acc * 2 >= box.count) break;
        }
        Box a{box.begin, cut, 0, {}, {}}, b{cut, box.end, 0, {}, {}};
        shape(a);
        shape(b);
        boxes[pick] = a;
        boxes.push_back(b);
    }
    std::vector<TRGB> palette;
    for (const Box& box : boxes) {
        uint64_t r = 0, g = 0, b = 0, c = 0;
        for (int i = box.begin; i < box.end; ++i) {
            const TBin& bin = bins[cells[i]];
            r += bin.r;
            g += bin.g;
            b += bin.b;
            c += bin.count;
        }
        palette.push_back(MeanOf(r, g, b, c));
    }
    return palette;
}

// Octree over the occupied bins, reduced from the deepest level up.
std::vector<TRGB> Octree(const std::vector<TBin>& bins, int n) {
    struct Node {
        int child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        uint64_t count = 0, r = 0, g = 0, b = 0;
        bool leaf = false;
        int level = 0;
    };
    std::vector<Node> nodes(1);
    // Internal nodes by depth 0 to 5, the candidates for merging at each level.
    std::vector<std::vector<int>> reducible(kBinBits);
    int leaves = 0;
    for (int cell = 0; cell < static_cast<int>(bins.size()); ++cell) {
        const TBin& bin = bins[cell];
        if (!bin.count) continue;
        const int cr = (cell >> 12) & 63, cg = (cell >> 6) & 63, cb = cell & 63;
        int cur = 0;
        // Each level takes the next bit of red, green and blue, most significant first, as a child
        // index 0..7 with red worth 4, so each occupied bin gets its own leaf at depth 6.
        for (int level = 0; level < kBinBits; ++level) {
            const int shift = kBinBits - 1 - level;
            const int idx = (((cr >> shift) & 1) << 2) | (((cg >> shift) & 1) << 1) | ((cb >> shift) & 1);
            if (nodes[cur].child[idx] < 0) {
                nodes[cur].child[idx] = static_cast<int>(nodes.size());
                Node child;
                child.level = level + 1;
                child.leaf = level + 1 == kBinBits;
                if (child.leaf)
                    ++leaves;
                else
                    reducible[level + 1].push_back(static_cast<int>(nodes.size()));
                nodes.push_back(child);
            }
            cur = nodes[cur].child[idx];
        }
        nodes[cur].count += bin.count;
        nodes[cur].r += bin.r;
        nodes[cur].g += bin.g;
        nodes[cur].b += bin.b;
    }
    // The root is listed after the inserts so that, as a last resort, every colour can fold into
    // one.
    reducible[0].push_back(0);
    // Merges whole levels from depth 5 upward; stopping partway through a level also ends this
    // loop, since leaves then fell to n or below.
    for (int level = kBinBits - 1; level >= 0 && leaves > n; --level) {
        auto& list = reducible[level];
        // merge the least populated nodes first
        auto population = [&](int id) {
            uint64_t c = 0;
            for (int k : nodes[id].child)
                if (k >= 0) c += nodes[k].count;
            return c;
        };
        std::vector<std::pair<uint64_t, int>> order;
        for (int id : list) order.emplace_back(population(id), id);
        std::sort(order.begin(), order.end());
        for (auto& [pop, id] : order) {
            if (leaves <= n) break;
            // Folding a node with 3 leaf children removes 3 leaves and adds 1, so leaves drops by
            // 2; a merge can take the total below n.
            Node& node = nodes[id];
            int merged = 0;
            for (int& k : node.child) {
                if (k < 0) continue;
                node.count += nodes[k].count;
                node.r += nodes[k].r;
                node.g += nodes[k].g;
                node.b += nodes[k].b;
                k = -1;
                ++merged;
            }
            node.leaf = true;
            leaves -= merged - 1;
        }
    }
    std::vector<TRGB> palette;
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int id = stack.back();
        stack.pop_back();
        const Node& node = nodes[id];
        if (node.leaf) {
            if (node.count) palette.push_back(MeanOf(node.r, node.g, node.b, node.count));
            continue;
        }
        for (int k : node.child)
            if (k >= 0) stack.push_back(k);
    }
    return palette;
}

}  // namespace

TIEQuantizer::TIEQuantizer(TIEBitmap& bitmap, int colorCount)
    : TIEQuantizer(bitmap, colorCount, IEGlobalSettings().quantizerMethod) {}

TIEQuantizer::TIEQuantizer(TIEBitmap& bitmap, int colorCount, TIEQuantizerMethod method) {
    n_ = std::clamp(colorCount, 1, 256);
    const TIEPixelFormat f = bitmap.PixelFormat();
    // A palette whose entries all have equal red, green and blue is replaced by the gray ramp
    // below rather than kept.
    if (f == ie8p) {
        const int len = bitmap.PaletteLength();
        bool gray = true;
        std::vector<TRGB> pal(static_cast<size_t>(len));
        for (int i = 0; i < len; ++i) {
            pal[i] = bitmap.GetPaletteEntry(i);
            if (pal[i].r != pal[i].g || pal[i].g != pal[i].b) gray = false;
        }
        if (gray) {
            gray_ = true;
        } else {
            fromPalette_ = true;
            palette_ = std::move(pal);
            for (int i = static_cast<int>(palette_.size()) - 1; i >= 0; --i)
                map_[Key(palette_[i])] = static_cast<uint8_t>(i);  // the first equal entry wins
        }
    } else if (f == ie1g || f == ie8g || f == ie16gray || f == ie32f) {
        gray_ = true;
    } else if (f == ie24RGB) {
        BuildFromRGB(bitmap, n_, method);
    } else if (f != ieNone) {
        TIEBitmap rgb(bitmap);
        rgb.SetPixelFormat(ie24RGB);
        BuildFromRGB(rgb, n_, method);
    }
    if (gray_) {
        // Gray levels 256 / n apart, capped at 255: n 4 gives 0, 64, 128, 192, and RGBIndex maps
        // red 200 to 200 * 4 / 256 = 3, the level 192.
        palette_.resize(static_cast<size_t>(n_));
        for (int i = 0; i < n_; ++i) {
            const auto v = static_cast<uint8_t>(std::min(255, static_cast<int>(256.0 / n_ * i)));
            palette_[i] = TRGB{v, v, v};
        }
    }
}

TIEQuantizer::~TIEQuantizer() = default;

// One pass collects up to n distinct colours in first-seen order and tests whether every pixel is
// gray.
void TIEQuantizer::BuildFromRGB(TIEBitmap& bitmap, int n, TIEQuantizerMethod method) {
    const int w = bitmap.Width(), h = bitmap.Height();
    bool gray = true;
    std::vector<TRGB> distinct;
    bool tooMany = false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.GetRow(y);
        uint32_t last = UINT32_MAX;
        for (int x = 0; x < w; ++x, p += 3) {
            if (gray && (p[0] != p[1] || p[1] != p[2])) gray = false;
            if (tooMany) {
                if (!gray) break;
                continue;
            }
            const uint32_t k = Key(p[2], p[1], p[0]);
            if (k == last) continue;
            last = k;
            if (map_.find(k) == map_.end()) {
                // The (n + 1)th distinct colour marks the image as having too many; from then on
                // only the gray test runs, and the scan stops once a non-gray pixel has been seen.
                if (static_cast<int>(distinct.size()) == n) {
                    tooMany = true;
                    continue;
                }
                map_.emplace(k, static_cast<uint8_t>(distinct.size()));
                distinct.push_back(TRGB{p[0], p[1], p[2]});
            }
        }
        if (tooMany && !gray) break;
    }
    // An all-gray image takes the gray ramp even when it has few colours, so the exact indexes are
    // dropped.
    if (gray) {
        gray_ = true;
        map_.clear();
        return;
    }
    // At most n colours: the palette is exactly those, and map_ already holds the index of each.
    if (!tooMany) {
        exact_ = true;
        palette_ = std::move(distinct);
        return;
    }
    // The indexes gathered during the scan would not match the reduced palette.
    map_.clear();
    if (method == iqmAuto) method = n < 128 ? iqmMedianCut : iqmOctree;
    const std::vector<TBin> bins = Histogram(bitmap);
    palette_ = method == iqmOctree ? Octree(bins, n) : MedianCut(bins, n);
    if (palette_.empty()) palette_.push_back(TRGB{0, 0, 0});
}

std::vector<uint8_t> TIEQuantizer::PaletteBytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(palette_.size() * 3);
    for (const TRGB& c : palette_) {
        bytes.push_back(c.b);
        bytes.push_back(c.g);
        bytes.push_back(c.r);
    }
    return bytes;
}

// Linear search on squared differences weighted 3, 4, 2 for red, green and blue; ties keep the
// lower index, and an exact hit stops early. With palette red values 0 and 10, red 4 scores 48
// against 108, so index 0 wins.
int TIEQuantizer::Nearest(TRGB c) const {
    int best = 0;
    int bestDist = INT_MAX;
    for (int i = 0; i < static_cast<int>(palette_.size()); ++i) {
        const int dr = c.r - palette_[i].r, dg = c.g - palette_[i].g, db = c.b - palette_[i].b;
        const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (!d) break;
        }
    }
    return best;
}

int TIEQuantizer::RGBIndex(TRGB color) const {
    if (gray_) return color.r * n_ / 256;
    const uint32_t k = Key(color);
    auto it = map_.find(k);
    if (it != map_.end()) return it->second;
    // Misses are cached, so map_ grows by one entry for each new colour asked for.
    const int i = Nearest(color);
    map_.emplace(k, static_cast<uint8_t>(i));
    return i;
}

void TIEQuantizer::MapRow(const uint8_t* bgrRow, uint8_t* indexes, int width) const {
    if (gray_) {
        // The gray path reads the red byte, the third of each pixel, as RGBIndex does.
        for (int x = 0; x < width; ++x) indexes[x] = static_cast<uint8_t>(bgrRow[3 * x + 2] * n_ / 256);
        return;
    }
    // Consecutive equal pixels reuse the previous index; indexes must hold width bytes.
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastIndex = 0;
    for (int x = 0; x < width; ++x, bgrRow += 3) {
        const uint32_t k = Key(bgrRow[2], bgrRow[1], bgrRow[0]);
        if (k != lastKey) {
            lastKey = k;
            lastIndex = static_cast<uint8_t>(RGBIndex(TRGB{bgrRow[0], bgrRow[1], bgrRow[2]}));
        }
        indexes[x] = lastIndex;
    }
}
