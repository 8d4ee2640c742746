// The directory layer on arbitrary bytes: the header, each directory of the
// chain with every entry read by every accessor and the entries carried raw,
// then what a rewrite does with them: the record read from the file written
// back as a tags-only structure, which moves the EXIF and GPS directories and
// the maker note behind the new directory, and that structure read again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFExifDirectories.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFRawTags.h"
#include "codecs/tiff/TIFFReader.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"

namespace {

void ReadEveryEntry(TIETIFFIFDReader& ifd) {
    for (int i = 0; i < ifd.EntryCount(); ++i) {
        const TIETIFFIFDReader::Entry e = ifd.EntryAt(i);
        std::vector<uint8_t> bytes;
        ifd.GetEntryData(i, bytes);
        ifd.GetElement(i, 0);
        ifd.GetElement(i, e.count - 1);
        // A lookup by tag walks the entries; the reader asks for a fixed set
        // of tags, never for each entry of a long directory.
        if (i >= 64) continue;
        ifd.GetInteger(e.tag, 0, 1);
        ifd.GetRational(e.tag, 0, 0);
        ifd.GetIntegerArray(e.tag);
        ifd.GetBytes(e.tag);
        ifd.GetString(e.tag, true);
        ifd.GetUtf16String(e.tag);
    }
    for (const TIOExifDirectory d : {TIOExifDirectory::ifd0, TIOExifDirectory::exif, TIOExifDirectory::gps})
        ReadExifFieldsAsRead(ifd, d), ReadRawTags(ifd, d);
}

// The record of the first page written as a tags-only structure, read back.
void Rewrite(const uint8_t* data, size_t size) {
    TIEMemoryStream in(data, static_cast<int64_t>(size));
    TIOParamsVals params;
    TIEBitmap bitmap;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TTIFFReadOptions options;
    options.parametersOnly = true;
    int pages = 0;
    if (!ReadTIFF(bitmap, in, pages, options, progress, params).Loaded()) return;
    TIEMemoryStream out;
    if (!WriteTIFF(out, nullptr, TTIFFWriteOptions(), progress, params) || aborting) return;
    TIETIFFHeaderInfo info;
    out.SetPosition(0);
    if (!ReadTIFFHeader(out, nullptr, info)) __builtin_trap();  // our own output
    TIETIFFIFDReader ifd0;
    ifd0.SetHeader(info);
    ifd0.stream = &out;
    int count = 0;
    if (!ifd0.ReadIFD(0, info.firstIFD, count)) return;
    TIOParamsVals back;
    ReadExifDirectories(ifd0, back);
    ReadImageDirectoryRawTags(ifd0, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEMemoryStream stream(data, static_cast<int64_t>(size));
    TIETIFFHeaderInfo info;
    if (!ReadTIFFHeader(stream, nullptr, info)) return 0;
    TIETIFFIFDReader ifd;
    ifd.SetHeader(info);
    ifd.stream = &stream;
    int count = 0;
    for (int index = 0; index < 4 && ifd.ReadIFD(index, info.firstIFD, count); ++index) {
        ReadEveryEntry(ifd);
        TIOParamsVals params;
        ReadExifDirectories(ifd, params);
        ReadImageDirectoryRawTags(ifd, params);
        if (index + 1 >= count) break;
    }
    Rewrite(data, size);
    return 0;
}
