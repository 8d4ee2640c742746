/*
 * Keeps the process's list of file formats in registration order and answers lookups by id and by
 * extension, each taking the first match. IERegisterBuiltinFileFormats rebuilds the list from the
 * kBuiltin table and gives each built-in entry placeholder reader, writer and content test that
 * only mark what the format can do. Other code may add or remove entries afterwards through
 * RegisterFileFormat and UnregisterFileFormat. Each entry keeps its extensions as one
 * semicolon-separated text, which is split again on every lookup. The file also supplies the
 * file-name extension extraction the detection code uses.
 */
#include "imageio/TIEFileFormatInfo.h"

#include <algorithm>
#include <cctype>

#include "imaging/TIEGlobalSettings.h"

namespace {

// Casting to unsigned char keeps bytes above 127 within tolower's defined input range.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// E.g. "TIF;TIFF" gives TIF and TIFF; "" gives none, because its single empty piece is dropped at
// the end; an empty piece between separators, as in "A;;B", is kept.
std::vector<std::string> SplitExtensions(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t semi = list.find(';', start);
        if (semi == std::string::npos) semi = list.size();
        out.push_back(list.substr(start, semi - start));
        start = semi + 1;
    }
    // "A;B;" names two extensions, not three.
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The format registry of the process, in registration order: filled at
// start-up, read afterwards. Never destroyed, like the settings object.
std::vector<std::unique_ptr<TIEFileFormatInfo>>& Registry() {
    // Allocated once and never freed, so lookups made while other statics are being destroyed
    // still reach a live list.
    static auto* formats = new std::vector<std::unique_ptr<TIEFileFormatInfo>>();
    return *formats;
}

// pages holds the iep dialog-page flags; reads and writes decide whether the entry gets a
// placeholder reader or writer, or none.
struct BuiltinRow {
    int32_t id;
    const char* fullName;
    const char* extensions;
    const char* suggested;
    uint16_t pages;
    bool reads;
    bool writes;
};

// Registration order matters: lookups take the first match.
const BuiltinRow kBuiltin[] = {
    {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", iepTIFF, true, true},
    {ioGIF, "CompuServe Bitmap", "GIF", "gif", iepGIF, true, true},
    {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", iepJPEG, true, true},
    {ioPCX, "PaintBrush", "PCX", "pcx", iepPCX, true, true},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", iepBMP, true, true},
    {ioBMPRAW, "Raw Bitmap", "", "", 0, true, true},
    {ioICO, "Windows Icon", "ICO", "ico", 0, true, true},
    {ioCUR, "Windows Cursor", "CUR", "cur", 0, true, false},
    {ioPNG, "Portable Network Graphics", "PNG", "png", iepPNG, true, true},
    {ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", 0, true, true},
    {ioWMF, "Windows Metafile", "WMF", "wmf", 0, true, false},
    {ioEMF, "Enhanced Windows Metafile", "EMF", "emf", 0, true, false},
    {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", iepTGA, true, true},
    {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", "pxm", 0, true, true},
    {ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", 0, true, true},
    {ioJP2, "JPEG2000", "JP2", "jp2", iepJ2000, true, true},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", iepJ2000, true, true},
    {ioPS, "PostScript Level 2", "PS;EPS", "eps", 0, false, true},
    {ioPDF, "Adobe PDF", "PDF", "pdf", 0, false, true},
    {ioDCX, "Multipage PCX", "DCX", "dcx", 0, true, true},
    {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "raw", 0, true, false},
    {ioPSD, "Photoshop PSD", "PSD;PSB", "psd", 0, true, true},
    {ioIEV, "Vectorial objects", "IEV", "iev", 0, true, true},
    {ioLYR, "Layers", "LYR", "lyr", 0, true, true},
    {ioALL, "Layers and objects", "ALL", "all", 0, true, true},
    {ioHDP, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", 0, true, true},
};

// HD Photo needs the system's imaging component, which this platform lacks.
bool HDPhotoAvailable() { return false; }

}  // namespace

// The formats of the table that have no codec in this program: a call fails.
void IEUnavailableRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec& progress) { progress.Abort(); }
void IEUnavailableWrite(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) { progress.Abort(); }
bool IEUnavailableDetect(TStream&, int) { return false; }

void RegisterFileFormat(std::unique_ptr<TIEFileFormatInfo> entry) {
    if (!entry) return;
    // E.g. extensions "TIF;TIFF" with no suggestion give "TIF", copied as written with no
    // lower-casing; empty extensions leave it empty.
    if (entry->suggestedExtension.empty()) {
        entry->suggestedExtension = entry->extensions.substr(0, entry->extensions.find(';'));
    }
    Registry().push_back(std::move(entry));
}

void UnregisterFileFormat(int32_t fileType) {
    auto& list = Registry();
    // Only the first entry with the id goes, and its unique_ptr frees it, so any pointer
    // FindByType gave for it must not be used afterwards.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->fileType == fileType; });
    if (it != list.end()) list.erase(it);
}

TIEFileFormatInfo* FindByType(int32_t fileType) {
    // Zero is ioUnknown and never matches, even if some entry carries it.
    if (fileType == 0) return nullptr;
    for (auto& e : Registry())
        if (e->fileType == fileType) return e.get();
    return nullptr;
}

TIEFileFormatInfo* FindByExtension(const std::string& extension) {
    std::string ext = Lower(extension);
    // E.g. ".JPG" and "jpg" both become "jpg"; a bare "." leaves nothing and finds nothing.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.empty()) return nullptr;
    // Registration order decides between entries that share an extension.
    for (auto& e : Registry())
        for (const std::string& x : SplitExtensions(e->extensions))
            if (Lower(x) == ext) return e.get();
    return nullptr;
}

int32_t GetExtensionCount(int32_t fileType) {
    TIEFileFormatInfo* e = FindByType(fileType);
    return e ? static_cast<int32_t>(SplitExtensions(e->extensions).size()) : 0;
}

std::string GetExtension(int32_t fileType, int32_t index) {
    TIEFileFormatInfo* e = FindByType(fileType);
    if (!e || index < 0) return {};
    std::vector<std::string> list = SplitExtensions(e->extensions);
    // An index past the end gives empty text; extensions come back as stored, upper case for the
    // built-ins.
    return static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : std::string();
}

void IERegisterBuiltinFileFormats() {
    // Clearing first also drops any entries other code registered before this call.
    Registry().clear();
    for (const BuiltinRow& row : kBuiltin) {
        // HDPhotoAvailable returns false, so the HD Photo row is always skipped.
        if (row.id == ioHDP && !HDPhotoAvailable()) continue;
        auto e = std::make_unique<TIEFileFormatInfo>();
        e->fileType = row.id;
        e->fullName = row.fullName;
        e->extensions = row.extensions;
        e->suggestedExtension = row.suggested;
        e->builtIn = true;
        e->dialogPages = row.pages;
        // A null function marks a direction the format lacks: ioCUR and the metafiles get no
        // writer, ioPS and ioPDF no reader.
        e->readFunction = row.reads ? IEUnavailableRead : nullptr;
        e->writeFunction = row.writes ? IEUnavailableWrite : nullptr;
        // Every built-in gets the placeholder test, which DetectAt recognises and skips.
        e->detectFunction = IEUnavailableDetect;
        RegisterFileFormat(std::move(e));
    }
}

const std::vector<std::unique_ptr<TIEFileFormatInfo>>& IEFileFormats() { return Registry(); }

std::string quillet::detail::IEExtractFileExt(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    // E.g. "dir.v2/photo.JPG" gives ".jpg", while "dir.v2/photo" gives nothing because the last
    // dot comes before the last slash; only '/' separates folders.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(fileName.substr(dot));
}
