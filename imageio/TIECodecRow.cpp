/*
 * Keeps one process-wide list of codec rows keyed by file type and answers descriptions of a
 * stream or file through a row's describe function, putting the stream back where it stood.
 */
#include "imageio/TIECodecRow.h"

#include <sys/stat.h>

#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEWideFileStream.h"
#include "platform/fs/TStream.h"

namespace {

// Filled at start-up, read afterwards; never destroyed, like the registry.
std::vector<TIECodecRow>& Rows() {
    static auto* rows = new std::vector<TIECodecRow>();
    return *rows;
}

}  // namespace

void IERegisterCodecRow(const TIECodecRow& row) {
    // A second registration for the same file type replaces the first, so each type has at most
    // one row.
    for (TIECodecRow& r : Rows())
        if (r.fileType == row.fileType) {
            r = row;
            return;
        }
    Rows().push_back(row);
}

void IEUnregisterCodecRow(int32_t fileType) {
    auto& rows = Rows();
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->fileType == fileType) {
            rows.erase(it);
            return;
        }
}

const TIECodecRow* IECodecRowFor(int32_t fileType) {
    for (const TIECodecRow& r : Rows())
        if (r.fileType == fileType) return &r;
    return nullptr;
}

bool IEDescribeStream(TStream& stream, int32_t fileType, int page, TIECodecDescription& description) {
    const TIECodecRow* row = IECodecRowFor(fileType);
    // Cleared first, so any false return leaves an empty description.
    description = {};
    if (!row || !row->describe) return false;
    int64_t at = 0;
    bool ok = false;
    try {
        at = stream.Position();
        ok = row->describe(stream, page, description);
        // When describe throws, this is skipped and the stream stays where describe left it.
        stream.SetPosition(at);
    } catch (...) {
        ok = false;
    }
    // A zero file type marks a description that failed.
    description.fileType = ok ? fileType : 0;
    return ok;
}

bool IEDescribeFile(const std::string& path, TIECodecDescription& description, int page) {
    description = {};
    struct stat st;
    // Pipes and devices could block the open.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        TIEWideFileStream in(path, fmOpenRead | fmShareDenyWrite);
        // An open that throws also yields false.
        return IEDescribeStream(in, DetectStreamType(in), page, description);
    } catch (...) {
        return false;
    }
}
