/*
 * Builds one bordered frame of quantised blocks per component from a page's stored JPEG strips or
 * tiles, and cuts rectangles of it back out as new datastreams; only edge blocks pass through
 * samples. Begin fixes the page size, border widths, colour and colour space. Each Add reads one
 * datastream's coefficients, takes the sampling and tables from the first and requires later ones
 * to match, then copies its blocks into place. Write emits an MCU-aligned rectangle and fills what
 * lies past the frame with flat border blocks.
 */
#include "codecs/jpeg/JpegBlockMosaic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/jpeg/JpegBlockDct.h"
#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegStreamManagers.h"

using namespace quillet::detail;

namespace {

// Wraps a block's 64 coefficients so a vector can hold and copy them by value.
struct TBlock {
    JCOEF c[DCTSIZE2];
};

// One component's frame: its sampling factors, the natural-order table taken from the first block,
// and across * down blocks stored row by row.
struct TComponent {
    int h = 1, v = 1;
    UINT16 quant[DCTSIZE2] = {};
    JCOEF dc = 0;                  // a flat block of the border colour
    double value = 0;              // the colour's sample
    int64_t across = 0, down = 0;  // the frame, in blocks
    std::vector<TBlock> blocks;
};

// Ceiling division for a positive divisor; DivUp(17, 8) is 3.
int DivUp(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// A block's header, read after the page's tables, in the page's colour
// space: RGB and CMYK blocks carry no marker naming theirs.
bool ReadBlockHeader(jpeg_decompress_struct* d, const std::vector<uint8_t>& tables, const std::vector<uint8_t>& data,
                     int space) {
    // A non-empty tables stream is read first with no image required, so its tables stay in d for
    // the data's own header.
    return JpegGuarded(d, [&] {
        if (!tables.empty()) {
            jpeg_mem_src(d, tables.data(), static_cast<unsigned long>(tables.size()));
            jpeg_read_header(d, FALSE);
        }
        jpeg_mem_src(d, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(d, TRUE);
        // The override applies only when the component count fits that space; otherwise the
        // library's choice stands and Add's colour space check refuses the block.
        if ((space == JCS_RGB && d->num_components == 3) || (space == JCS_CMYK && d->num_components == 4))
            d->jpeg_color_space = static_cast<J_COLOR_SPACE>(space);
    });
}

bool GuardedRead(jpeg_decompress_struct* d, jvirt_barray_ptr** arrays) {
    return JpegGuarded(d, [&] { *arrays = jpeg_read_coefficients(d); });
}

bool GuardedAccess(jpeg_decompress_struct* d, jvirt_barray_ptr array, JDIMENSION row, JBLOCKARRAY* rows) {
    return JpegGuarded(d, [&] {
        *rows = d->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(d), array, row, 1, FALSE);
    });
}

}  // namespace

struct TJpegBlockMosaic::TState {
    int width = 0, height = 0, space = JCS_UNKNOWN;
    TJpegBorderWidths widths;
    TColor color = clWhite;
    // Set by TakeFirstLayout; 0 before it runs, so McuWidth and McuHeight report 0 then.
    int hMax = 0, vMax = 0;
    std::vector<TComponent> components;

    bool TakeFirstLayout(const jpeg_decompress_struct& d);
    bool SameLayout(const jpeg_decompress_struct& d) const;
    bool CopyBlocks(jpeg_decompress_struct* d, jvirt_barray_ptr* arrays, int left, int top);
    bool SetUpWrite(jpeg_compress_struct* c, int width, int rows, jvirt_barray_ptr* arrays) const;
    bool FillWrite(jpeg_compress_struct* c, int left, int top, int width, int rows, jvirt_barray_ptr* arrays) const;
};

// The first block sets the page's sampling and tables; every component
// starts as flat blocks of the border colour.
bool TJpegBlockMosaic::TState::TakeFirstLayout(const jpeg_decompress_struct& d) {
    // One border sample per component in the page's colour space; the count must match the block's
    // components.
    const std::vector<double> values = JpegBorderComponents(color, space, false);
    bool ok = static_cast<int>(values.size()) == d.num_components;
    hMax = d.max_h_samp_factor, vMax = d.max_v_samp_factor;
    // Whole MCUs covering the bordered page: left 16 + width 100 + right 16 with hMax 2 gives
    // DivUp(132, 16) = 9, so a component with h = 2 spans 18 blocks and one with h = 1 spans 9.
    const int mcusX = DivUp(int64_t{widths.left} + width + widths.right, 8 * hMax);
    const int mcusY = DivUp(int64_t{widths.top} + height + widths.bottom, 8 * vMax);
    for (int ci = 0; ok && ci < d.num_components; ++ci) {
        const jpeg_component_info& c = d.comp_info[ci];
        TComponent k;
        k.h = c.h_samp_factor, k.v = c.v_samp_factor;
        if (!c.quant_table) ok = false;
        else std::memcpy(k.quant, c.quant_table->quantval, sizeof k.quant);
        k.value = values[static_cast<size_t>(ci)];
        k.dc = JpegFlatDc(k.value, k.quant);
        k.across = int64_t{mcusX} * k.h, k.down = int64_t{mcusY} * k.v;
        k.blocks.assign(static_cast<size_t>(k.across * k.down), TBlock{});
        // Only the DC is set and every AC stays zero, so each block is flat border until a picture
        // block replaces it.
        for (TBlock& b : k.blocks) b.c[0] = k.dc;
        components.push_back(std::move(k));
    }
    // With no components kept, the next Add takes the first layout again.
    if (!ok) components.clear();
    return ok;
}

// Later blocks must share the first one's sampling and tables.
bool TJpegBlockMosaic::TState::SameLayout(const jpeg_decompress_struct& d) const {
    // Every block lands in one frame that is written with one set of tables, so the sampling and
    // the table bytes must match exactly.
    bool ok = d.num_components == static_cast<int>(components.size()) && d.max_h_samp_factor == hMax &&
              d.max_v_samp_factor == vMax;
    for (int ci = 0; ok && ci < d.num_components; ++ci) {
        const jpeg_component_info& c = d.comp_info[ci];
        const TComponent& k = components[static_cast<size_t>(ci)];
        ok = c.h_samp_factor == k.h && c.v_samp_factor == k.v && c.quant_table &&
             std::memcmp(c.quant_table->quantval, k.quant, sizeof k.quant) == 0;
    }
    return ok;
}

// The picture's part of the block goes in at its place; its padding past
// the page stays border.
bool TJpegBlockMosaic::TState::CopyBlocks(jpeg_decompress_struct* d, jvirt_barray_ptr* arrays, int left, int top) {
    const int mcuW = 8 * hMax, mcuH = 8 * vMax;
    // Picture blocks must fall whole on frame blocks: the block's origin and the left and top
    // border widths have to sit on the MCU grid.
    if (left % mcuW != 0 || top % mcuH != 0 || widths.left % mcuW != 0 || widths.top % mcuH != 0) return false;
    // The pixels of this datastream that lie inside the page; a last strip or tile may be coded
    // past the page's right or bottom edge.
    const int visibleW = std::min<int>(static_cast<int>(d->image_width), width - left);
    const int visibleH = std::min<int>(static_cast<int>(d->image_height), height - top);
    bool ok = visibleW > 0 && visibleH > 0;
    for (int ci = 0; ok && ci < d->num_components; ++ci) {
        TComponent& k = components[static_cast<size_t>(ci)];
        const jpeg_component_info& c = d->comp_info[ci];
        // visibleW 100 with h 1 and hMax 2 gives 50 samples in 7 blocks, the last keeping 50 - 48
        // = 2 columns; a left border of 16, left 0, MCU width 16 and h 2 put the first block at
        // frame column 2.
        const int samplesW = DivUp(int64_t{visibleW} * k.h, hMax), samplesH = DivUp(int64_t{visibleH} * k.v, vMax);
        const int blocksW = std::min<int>(DivUp(samplesW, 8), static_cast<int>(c.width_in_blocks));
        const int blocksH = std::min<int>(DivUp(samplesH, 8), static_cast<int>(c.height_in_blocks));
        const int64_t x0 = int64_t{widths.left + left} / mcuW * k.h, y0 = int64_t{widths.top + top} / mcuH * k.v;
        for (int by = 0; ok && by < blocksH; ++by) {
            JBLOCKARRAY row = nullptr;
            // A block row that cannot be fetched fails the whole Add; rows past the frame's bottom
            // end the copy without failing it.
            ok = GuardedAccess(d, arrays[ci], static_cast<JDIMENSION>(by), &row) && row;
            if (!ok || y0 + by >= k.down) break;
            for (int bx = 0; bx < blocksW && x0 + bx < k.across; ++bx) {
                JCOEF* to = k.blocks[static_cast<size_t>((y0 + by) * k.across + x0 + bx)].c;
                std::memcpy(to, row[0][bx], sizeof(JBLOCK));
                const int keepColumns = std::min(8, samplesW - 8 * bx), keepRows = std::min(8, samplesH - 8 * by);
                // Blocks reaching past the visible samples are decoded and their padding repainted
                // in the border colour, so it does not show inside the bordered frame.
                if (keepColumns < 8 || keepRows < 8) JpegRedrawEdgeBlock(to, k.quant, keepColumns, keepRows, k.value);
            }
        }
    }
    return ok;
}

// The frame of one written block, with the page's sampling and tables.
bool TJpegBlockMosaic::TState::SetUpWrite(jpeg_compress_struct* c, int w, int rows, jvirt_barray_ptr* arrays) const {
    const int n = static_cast<int>(components.size());
    return JpegGuarded(c, [&] {
        c->image_width = static_cast<JDIMENSION>(w);
        c->image_height = static_cast<JDIMENSION>(rows);
        c->input_components = n;
        c->in_color_space = static_cast<J_COLOR_SPACE>(space);
        // jpeg_set_colorspace resets the per-component settings, so the page's sampling and tables
        // are set after it.
        jpeg_set_defaults(c);
        jpeg_set_colorspace(c, static_cast<J_COLOR_SPACE>(space));
        c->write_JFIF_header = FALSE;
        c->write_Adobe_marker = FALSE;
        for (int ci = 0; ci < n; ++ci) {
            const TComponent& k = components[static_cast<size_t>(ci)];
            jpeg_component_info& info = c->comp_info[ci];
            info.h_samp_factor = k.h, info.v_samp_factor = k.v;
            // Component ci uses table slot ci, filled with the page's table and marked unsent so
            // it goes into this datastream.
            info.quant_tbl_no = ci;
            if (!c->quant_tbl_ptrs[ci]) c->quant_tbl_ptrs[ci] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(c));
            std::memcpy(c->quant_tbl_ptrs[ci]->quantval, k.quant, sizeof k.quant);
            c->quant_tbl_ptrs[ci]->sent_table = FALSE;
            // Blocks rounded up to whole MCUs: w = 100 with h 1 and hMax 2 gives 50 samples and 7
            // blocks; with h 2 it gives 100 samples, DivUp(100, 16) = 7 MCUs and 14 blocks.
            const JDIMENSION across = static_cast<JDIMENSION>(DivUp(DivUp(int64_t{w} * k.h, hMax), 8 * k.h) * k.h);
            const JDIMENSION down = static_cast<JDIMENSION>(DivUp(DivUp(int64_t{rows} * k.v, vMax), 8 * k.v) * k.v);
            arrays[ci] = c->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, TRUE, across,
                                                     down, static_cast<JDIMENSION>(k.v));
        }
        // The arrays are realised after every request and before any access.
        c->mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(c));
    });
}

// The block's coefficients from the mosaic; past the mosaic, border.
bool TJpegBlockMosaic::TState::FillWrite(jpeg_compress_struct* c, int left, int top, int w, int rows,
                                          jvirt_barray_ptr* arrays) const {
    const int mcuW = 8 * hMax, mcuH = 8 * vMax;
    bool ok = true;
    for (size_t ci = 0; ok && ci < components.size(); ++ci) {
        const TComponent& k = components[ci];
        // Here left and top are frame coordinates on the MCU grid, turned into this component's
        // block origin as in CopyBlocks.
        const int64_t x0 = int64_t{left} / mcuW * k.h, y0 = int64_t{top} / mcuH * k.v;
        const JDIMENSION across = static_cast<JDIMENSION>(DivUp(DivUp(int64_t{w} * k.h, hMax), 8 * k.h) * k.h);
        const JDIMENSION down = static_cast<JDIMENSION>(DivUp(DivUp(int64_t{rows} * k.v, vMax), 8 * k.v) * k.v);
        for (JDIMENSION by = 0; ok && by < down; ++by) {
            JBLOCKARRAY row = nullptr;
            ok = JpegGuarded(c, [&] {
                row = c->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(c), arrays[ci], by, 1, TRUE);
            });
            for (JDIMENSION bx = 0; ok && bx < across; ++bx) {
                const int64_t fx = x0 + bx, fy = y0 + by;
                // Blocks past the frame's right or bottom, which rounding up to whole MCUs can
                // add, are written as flat border blocks.
                if (fx < k.across && fy < k.down) {
                    std::memcpy(row[0][bx], k.blocks[static_cast<size_t>(fy * k.across + fx)].c, sizeof(JBLOCK));
                } else {
                    std::memset(row[0][bx], 0, sizeof(JBLOCK));
                    row[0][bx][0] = k.dc;
                }
            }
        }
    }
    return ok;
}

TJpegBlockMosaic::TJpegBlockMosaic() : s_(std::make_unique<TState>()) {}
TJpegBlockMosaic::~TJpegBlockMosaic() = default;

// Resets all state, so one mosaic can be reused for another page.
void TJpegBlockMosaic::Begin(int width, int height, const TJpegBorderWidths& widths, TColor color,
                             int jpegColorSpace) {
    *s_ = TState{};
    s_->width = width, s_->height = height, s_->widths = widths, s_->color = color, s_->space = jpegColorSpace;
}

int TJpegBlockMosaic::McuWidth() const { return 8 * s_->hMax; }
int TJpegBlockMosaic::McuHeight() const { return 8 * s_->vMax; }

bool TJpegBlockMosaic::Add(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& data, int left,
                           int top) {
    TState& s = *s_;
    // A fresh decoder for each added datastream, with its own error manager; only the frame state
    // in s carries across calls.
    jpeg_decompress_struct d{};
    TJpegErrorManager errors;
    d.err = JpegInitErrorManager(errors, nullptr);
    if (!JpegGuarded(&d, [&] { jpeg_create_decompress(&d); })) return false;
    // Refuses a colour space other than Begin's, more than four components, or samples other than
    // 8-bit.
    bool ok = ReadBlockHeader(&d, tables, data, s.space) && d.jpeg_color_space == s.space && d.num_components >= 1 &&
              d.num_components <= 4 && d.data_precision == 8;
    jvirt_barray_ptr* arrays = nullptr;
    ok = ok && GuardedRead(&d, &arrays) && arrays;
    if (ok) ok = s.components.empty() ? s.TakeFirstLayout(d) : s.SameLayout(d);
    ok = ok && s.CopyBlocks(&d, arrays, left, top);
    // Once created, the decoder is destroyed on every path, under the guard.
    JpegGuarded(&d, [&] { jpeg_destroy_decompress(&d); });
    return ok;
}

bool TJpegBlockMosaic::Write(TStream& out, int left, int top, int width, int rows) const {
    const TState& s = *s_;
    // There is nothing to write before a layout exists, or for an empty rectangle.
    if (s.components.empty() || width <= 0 || rows <= 0) return false;
    const int mcuW = 8 * s.hMax, mcuH = 8 * s.vMax;
    if (left % mcuW || top % mcuH) return false;
    jpeg_compress_struct c{};
    TJpegErrorManager errors;
    c.err = JpegInitErrorManager(errors, nullptr);
    TJpegDestinationManager destination;
    bool aborting = false;
    if (!JpegGuarded(&c, [&] { jpeg_create_compress(&c); })) return false;
    jvirt_barray_ptr arrays[4] = {};
    bool ok = s.SetUpWrite(&c, width, rows, arrays) && s.FillWrite(&c, left, top, width, rows, arrays);
    // The destination is attached only once the coefficients are in place.
    if (ok) JpegAttachDestination(&c, destination, out, &aborting);
    ok = ok && JpegGuarded(&c, [&] {
             jpeg_write_coefficients(&c, arrays);
             jpeg_finish_compress(&c);
         });
    JpegGuarded(&c, [&] { jpeg_destroy_compress(&c); });
    // A write failure or an abort that the destination records turns a completed compress into
    // false.
    return ok && !aborting && !destination.writeFailed;
}
