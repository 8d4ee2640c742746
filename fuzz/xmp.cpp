// An XMP packet from arbitrary bytes as a JPEG's APP1 marker brings it, parsed
// into the record's dictionary, which is then walked to its leaves and copied
// with the record (every bordered image is a copy), and the packet written
// back into a marker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "imageio/TIEDictionary.h"
#include "imageio/TIOParamsVals.h"

namespace {

size_t Walk(const TIEDictValue& v);

size_t Walk(const TIEDictionary& d) {
    size_t n = 0;
    for (const std::string& key : d.Keys())
        if (const TIEDictValue* v = d.Get(key)) n += key.size() + Walk(*v);
    return n;
}

size_t Walk(const TIEDictValue& v) {
    if (const TIEDictionary* d = v.AsDictionary()) return Walk(*d);
    if (v.GetKind() == TIEDictValue::vkList) {
        size_t n = 0;
        for (const TIEDictValue& item : v.AsList()) n += Walk(item);
        return n;
    }
    return v.AsString().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65533) return 0;  // what one marker holds
    std::vector<uint8_t> payload(kXmpIdentifier, kXmpIdentifier + sizeof kXmpIdentifier);
    payload.insert(payload.end(), data, data + size);
    TIOParamsVals params;
    if (payload.size() >= 30 && !ReadXmpBlock(payload.data(), static_cast<int>(payload.size()), params))
        __builtin_trap();
    if (const TIEDictionary* xmp = params.dictionary.GetDictionary("XMP")) Walk(*xmp);
    TIOParamsVals copy;
    copy.Assign(params);
    const std::vector<uint8_t> block = BuildXmpBlock(copy);
    if (std::vector<uint8_t>(block.begin() + sizeof kXmpIdentifier, block.end()) !=
        std::vector<uint8_t>(data, data + size))
        __builtin_trap();
    return 0;
}
