#include "imageio/TIEIPTCInfoList.h"

#include <cstring>

namespace {
bool ValidIndex(int i, size_t count) { return i >= 0 && static_cast<size_t>(i) < count; }
}  // namespace

int32_t TIEIPTCInfoList::RecordNumber(int i) const {
    return ValidIndex(i, items_.size()) ? items_[static_cast<size_t>(i)].record : -1;
}

int32_t TIEIPTCInfoList::DataSet(int i) const {
    return ValidIndex(i, items_.size()) ? items_[static_cast<size_t>(i)].dataSet : -1;
}

const uint8_t* TIEIPTCInfoList::Data(int i) const {
    return ValidIndex(i, items_.size()) ? items_[static_cast<size_t>(i)].data.data() : nullptr;
}

int TIEIPTCInfoList::DataLength(int i) const {
    return ValidIndex(i, items_.size()) ? static_cast<int>(items_[static_cast<size_t>(i)].data.size()) : 0;
}

std::string TIEIPTCInfoList::StringItem(int i) const {
    if (!ValidIndex(i, items_.size())) return std::string();
    const auto& d = items_[static_cast<size_t>(i)].data;
    return std::string(d.begin(), d.end());
}

int TIEIPTCInfoList::IndexOf(int32_t record, int32_t dataSet) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].record == record && items_[i].dataSet == dataSet) return static_cast<int>(i);
    return -1;
}

int TIEIPTCInfoList::AddRecord(int32_t record, int32_t dataSet, int length, const void* data) {
    Item item;
    item.record = record;
    item.dataSet = dataSet;
    if (length > 0) {
        item.data.resize(static_cast<size_t>(length));
        if (data) std::memcpy(item.data.data(), data, static_cast<size_t>(length));
    }
    items_.push_back(std::move(item));
    changed_ = true;
    return Count() - 1;
}

int TIEIPTCInfoList::AddStringRecord(int32_t record, int32_t dataSet, const std::string& text) {
    return AddRecord(record, dataSet, static_cast<int>(text.size()), text.data());
}

void TIEIPTCInfoList::DeleteItem(int i) {
    if (!ValidIndex(i, items_.size())) return;
    items_.erase(items_.begin() + i);
    changed_ = true;
}

void TIEIPTCInfoList::Clear() {
    items_.clear();
    changed_ = true;
}

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* other) {
    if (!other) return;
    if (other != this) items_ = other->items_;
    changed_ = true;
}
