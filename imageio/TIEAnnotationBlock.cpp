/*
 * Holds the annotation payload. SetBytes and LoadFromBlock fill the byte vector, IsAnnotationBlock
 * tests the signature prefix, and SaveToBlock puts the signature back in front.
 */
#include "imageio/TIEAnnotationBlock.h"

#include <cstring>

void TIEAnnotationBlock::SetBytes(const void* data, int length) {
    // A null pointer or a length of zero or less empties the holder rather than keeping the old
    // bytes.
    if (!data || length <= 0) {
        bytes_.clear();
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.assign(p, p + length);
}

bool TIEAnnotationBlock::IsAnnotationBlock(const void* data, int length) {
    return data && length >= kSignatureLength && std::memcmp(data, kSignature, kSignatureLength) == 0;
}

bool TIEAnnotationBlock::LoadFromBlock(const void* data, int length) {
    Clear();
    if (!IsAnnotationBlock(data, length)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    // A block that is exactly the signature loads as empty and still returns true.
    bytes_.assign(p + kSignatureLength, p + length);
    return true;
}

std::vector<uint8_t> TIEAnnotationBlock::SaveToBlock() const {
    std::vector<uint8_t> out;
    // An empty holder gives an empty vector, not a bare signature.
    if (bytes_.empty()) return out;
    out.resize(kSignatureLength + bytes_.size());
    std::memcpy(out.data(), kSignature, kSignatureLength);
    std::memcpy(out.data() + kSignatureLength, bytes_.data(), bytes_.size());
    return out;
}
