#include "tests/tiff/TiffTestSupport.h"

#include <sstream>
#include <tiffio.h>

#include "tests/support/Shell.h"

namespace quillet::test {

std::map<std::string, std::string> ExiftoolJson(const std::filesystem::path& file, const std::string& options) {
    // One line per tag: the key, a tab, the value as JSON.
    const std::string flatten =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin)[0]; "
        "print(\"\\n\".join(k+\"\\t\"+json.dumps(v) for k,v in d.items()))'";
    const std::string out = RunCommand("exiftool -j -G1 -n " + options + " " + Quote(file) + " | " + flatten);
    std::map<std::string, std::string> tags;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) tags[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return tags;
}

std::map<std::string, std::string> Group(const std::map<std::string, std::string>& tags, const std::string& group) {
    std::map<std::string, std::string> out;
    const std::string prefix = group + ":";
    for (const auto& [key, value] : tags)
        if (key.compare(0, prefix.size(), prefix) == 0) out[key.substr(prefix.size())] = value;
    return out;
}

uint16_t PrivateTag(uint16_t type) { return static_cast<uint16_t>(65000 + type); }

namespace {

TIFFExtendProc gParent = nullptr;

#define PRIVATE(type, name) \
    {static_cast<ttag_t>(65000 + type), TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, const_cast<char*>(name)}
const TIFFFieldInfo kPrivate[] = {
    PRIVATE(TIFF_BYTE, "PrivateByte"),         PRIVATE(TIFF_ASCII, "PrivateAscii"),
    PRIVATE(TIFF_SHORT, "PrivateShort"),       PRIVATE(TIFF_LONG, "PrivateLong"),
    PRIVATE(TIFF_RATIONAL, "PrivateRational"), PRIVATE(TIFF_SBYTE, "PrivateSByte"),
    PRIVATE(TIFF_UNDEFINED, "PrivateUndef"),   PRIVATE(TIFF_SSHORT, "PrivateSShort"),
    PRIVATE(TIFF_SLONG, "PrivateSLong"),       PRIVATE(TIFF_SRATIONAL, "PrivateSRational"),
    PRIVATE(TIFF_FLOAT, "PrivateFloat"),       PRIVATE(TIFF_DOUBLE, "PrivateDouble"),
    PRIVATE(TIFF_LONG8, "PrivateLong8"),       PRIVATE(TIFF_SLONG8, "PrivateSLong8"),
};
#undef PRIVATE

void Extend(TIFF* tif) {
    TIFFMergeFieldInfo(tif, kPrivate, sizeof kPrivate / sizeof kPrivate[0]);
    if (gParent) gParent(tif);
}

}  // namespace

void RegisterPrivateTags() {
    static const bool once = [] {
        gParent = TIFFSetTagExtender(Extend);
        return true;
    }();
    (void)once;
}

}  // namespace quillet::test
