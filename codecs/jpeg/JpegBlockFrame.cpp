#include "codecs/jpeg/JpegBlockFrame.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <jerror.h>

namespace quillet::detail {

// A block array as the library's callers see it: a table of row pointers.
struct TJpegBlockFrame::TView {
    unsigned magic = 0x51424C4B;  // "QBLK"
    JBLOCKROW* rows = nullptr;
    JDIMENSION count = 0;
};

// One component: the frame's zeroed blocks, its rows, and the decoder's
// window on them.
struct TJpegBlockFrame::TBlocks {
    JBLOCK* base = nullptr;
    JDIMENSION rowBlocks = 0, rows = 0;
    JDIMENSION decodedWidth = 0, decodedHeight = 0;
    JBLOCKROW* frameRows = nullptr;
    JBLOCKROW* pictureRows = nullptr;
    TView frame, picture;
    ~TBlocks() {
        std::free(base);
        std::free(frameRows);
        std::free(pictureRows);
    }
};

TJpegBlockFrame::~TJpegBlockFrame() {
    for (TBlocks* b : blocks_) delete b;
}

void TJpegBlockFrame::AttachDecoder(jpeg_decompress_struct* d, const std::vector<TFrameComponent>& components) {
    layout_ = components;
    blocks_.reserve(components.size());  // the hook may not allocate through the vector
    d->client_data = this;
    d->mem->request_virt_barray = RequestBlocks;
    d->mem->access_virt_barray = AccessBlocks;
}

void TJpegBlockFrame::AttachEncoder(jpeg_compress_struct* c) { c->mem->access_virt_barray = AccessBlocks; }

jvirt_barray_ptr* TJpegBlockFrame::FrameArrays() {
    if (blocks_.size() != layout_.size() || blocks_.empty()) return nullptr;
    frameArrays_.clear();
    for (TBlocks* b : blocks_) frameArrays_.push_back(reinterpret_cast<jvirt_barray_ptr>(&b->frame));
    return frameArrays_.data();
}

JBLOCKROW TJpegBlockFrame::Row(int c, JDIMENSION row) const { return blocks_[size_t(c)]->frameRows[row]; }
JDIMENSION TJpegBlockFrame::RowBlocks(int c) const { return blocks_[size_t(c)]->rowBlocks; }
JDIMENSION TJpegBlockFrame::Rows(int c) const { return blocks_[size_t(c)]->rows; }
JDIMENSION TJpegBlockFrame::DecodedWidth(int c) const { return blocks_[size_t(c)]->decodedWidth; }
JDIMENSION TJpegBlockFrame::DecodedHeight(int c) const { return blocks_[size_t(c)]->decodedHeight; }

// Called by the decoder inside the library (errors leave by its jump, so
// only C allocation here). The frame grows where the decoder's rounded-up
// arrays reach past it: their padding blocks land in the border and are
// overwritten there.
jvirt_barray_ptr TJpegBlockFrame::RequestBlocks(j_common_ptr info, int, boolean, JDIMENSION blocksPerRow,
                                               JDIMENSION rows, JDIMENSION) {
    auto* self = static_cast<TJpegBlockFrame*>(info->client_data);
    const size_t ci = self->blocks_.size();
    if (ci >= self->layout_.size()) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    const TFrameComponent& place = self->layout_[ci];
    auto* b = new (std::nothrow) TBlocks;
    if (!b) ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
    self->blocks_.push_back(b);  // reserved by the caller: no allocation here
    b->rowBlocks = std::max(place.width, place.left + blocksPerRow);
    b->rows = std::max(place.height, place.top + rows);
    b->decodedWidth = blocksPerRow;
    b->decodedHeight = rows;
    // Zeroed: the border's AC coefficients, and what a progressive decode expects.
    b->base = static_cast<JBLOCK*>(std::calloc(size_t(b->rowBlocks) * b->rows, sizeof(JBLOCK)));
    b->frameRows = static_cast<JBLOCKROW*>(std::malloc(sizeof(JBLOCKROW) * b->rows));
    b->pictureRows = static_cast<JBLOCKROW*>(std::malloc(sizeof(JBLOCKROW) * rows));
    if (!b->base || !b->frameRows || !b->pictureRows) ERREXIT1(info, JERR_OUT_OF_MEMORY, 11);
    for (JDIMENSION r = 0; r < b->rows; ++r) b->frameRows[r] = b->base + size_t(r) * b->rowBlocks;
    for (JDIMENSION r = 0; r < rows; ++r) b->pictureRows[r] = b->frameRows[place.top + r] + place.left;
    b->frame.rows = b->frameRows;
    b->frame.count = b->rows;
    b->picture.rows = b->pictureRows;
    b->picture.count = rows;
    return reinterpret_cast<jvirt_barray_ptr>(&b->picture);
}

JBLOCKARRAY TJpegBlockFrame::AccessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start,
                                          JDIMENSION count, boolean) {
    auto* view = reinterpret_cast<TView*>(array);
    if (!view || view->magic != TView{}.magic || start + count > view->count)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return view->rows + start;
}

}  // namespace quillet::detail
