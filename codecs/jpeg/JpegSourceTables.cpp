/*
 * Captures a read header's quantisation tables, the table number of each component and the
 * sampling factors, and puts them into a compressor for a re-encode. ReadJpegSourceTables reads a
 * header with TJpegHeaderReader and hands its decompressor to JpegTakeSourceTables.
 * JpegUseSourceTables applies the result only when the component count and colour space match the
 * target.
 */
#include "codecs/jpeg/JpegSourceTables.h"

#include <memory>

#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegHeaderReader.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "imageio/TIOParamsVals.h"

using namespace quillet::detail;

namespace {

bool SpaceOf(J_COLOR_SPACE s, TIOJPEGColorSpace& space) {
    switch (s) {
        case JCS_GRAYSCALE: space = jcGray; return true;
        case JCS_YCbCr: space = jcYCbCr; return true;
        case JCS_RGB: space = jcRgb; return true;
        case JCS_CMYK: space = jcCmyk; return true;
        case JCS_YCCK: space = jcYcck; return true;
        default: return false;
    }
}

}  // namespace

bool ReadJpegSourceTables(TStream& stream, TIOJpegSourceTables& t) {
    // Emptied first, so a header that fails to read leaves no tables from an earlier call.
    t = {};
    auto r = std::make_unique<TJpegHeaderReader>();
    return r->ReadHeader(stream) && JpegTakeSourceTables(&r->d, t);
}

namespace quillet::detail {

bool JpegTakeSourceTables(const jpeg_decompress_struct* d, TIOJpegSourceTables& t) {
    t = {};
    TIOJpegSourceTables found;
    // Rejects component counts outside 1 to 4 and any colour space with no record equivalent.
    if (d->num_components < 1 || d->num_components > 4 || !SpaceOf(d->jpeg_color_space, found.space)) return false;
    found.components = d->num_components;
    for (int ci = 0; ci < d->num_components; ++ci) {
        const jpeg_component_info& comp = d->comp_info[ci];
        const int n = comp.quant_tbl_no;
        // Each table number must be 0 to 3 and its table defined. Components that share a table
        // copy the same values again.
        if (n < 0 || n >= 4 || !d->quant_tbl_ptrs[n]) return false;
        found.tableOf[ci] = uint8_t(n);
        found.h[ci] = uint8_t(comp.h_samp_factor);
        found.v[ci] = uint8_t(comp.v_samp_factor);
        // Only tables some component uses are marked present, so defined but unused tables are not
        // kept.
        found.present[n] = true;
        for (int k = 0; k < DCTSIZE2; ++k) found.tables[n][k] = d->quant_tbl_ptrs[n]->quantval[k];
    }
    // The tables are built in found and assigned only here, so every earlier return leaves t
    // empty.
    t = found;
    return true;
}

bool JpegUseSourceTables(jpeg_compress_struct* c, const TIOJpegSourceTables& t, int targetSpace) {
    // A components count of 0 marks empty tables. The space is compared as an integer, so
    // targetSpace must use the TIOJPEGColorSpace numbering.
    if (t.components == 0 || t.components != c->num_components || int(t.space) != targetSpace) return false;
    for (int n = 0; n < 4; ++n) {
        if (!t.present[n]) continue;
        unsigned int basic[DCTSIZE2];
        for (int k = 0; k < DCTSIZE2; ++k) basic[k] = t.tables[n][k];
        // Scale 100: the values as they are; above 255 allowed (16-bit tables).
        jpeg_add_quant_table(c, n, basic, 100, FALSE);
    }
    // These overwrite the table numbers and factors set by the quality and sampling settings, so
    // the call must come after them.
    for (int ci = 0; ci < c->num_components; ++ci) {
        c->comp_info[ci].quant_tbl_no = t.tableOf[ci];
        c->comp_info[ci].h_samp_factor = t.h[ci];
        c->comp_info[ci].v_samp_factor = t.v[ci];
    }
    return true;
}

}  // namespace quillet::detail
