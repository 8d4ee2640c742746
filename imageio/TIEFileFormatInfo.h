#pragma once
// One entry of the file format registry, and the registry operations.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/TObject.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Reader: fills bitmap and record from the stream (parameters only: the
// record alone). Reports failure through the progress record's abort flag.
using TIEReadFunction = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool parametersOnly,
                                 TProgressRec& progress);
// Writer: writes the bitmap at the stream's position.
using TIEWriteFunction = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                                  TProgressRec& progress);
// Content test: does the stream, at its position, hold this format?
using TIEDetectFunction = bool (*)(TStream& stream, int fileType);

// Dialog pages a format concerns.
enum : uint16_t {
    iepJPEG = 4,
    iepTIFF = 8,
    iepGIF = 16,
    iepBMP = 32,
    iepPCX = 64,
    iepPNG = 128,
    iepTGA = 256,
    iepJ2000 = 512,
};

class TIEFileFormatInfo : public TObject {
public:
    int32_t fileType = 0;
    std::string fullName;
    std::string extensions;          // upper case, no dots, ";"-separated
    std::string suggestedExtension;  // lower case, no dot
    bool builtIn = false;
    uint16_t dialogPages = 0;
    TIEReadFunction readFunction = nullptr;
    TIEWriteFunction writeFunction = nullptr;
    TIEDetectFunction detectFunction = nullptr;
};

// The reader and writer of built-in entries whose format has no codec in this
// program: they mark what the format can do; the front never calls them, and
// a call fails with the abort flag.
void IEUnavailableRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec&);
void IEUnavailableWrite(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec&);
bool IEUnavailableDetect(TStream&, int);

// File type ids the front uses.
enum : int32_t {
    ioUnknown = 0,
    ioTIFF = 1,
    ioGIF = 2,
    ioJPEG = 3,
    ioPCX = 4,
    ioBMP = 5,
    ioICO = 6,
    ioCUR = 7,
    ioPNG = 8,
    ioWMF = 9,
    ioEMF = 10,
    ioTGA = 11,
    ioPXM = 12,
    ioJP2 = 13,
    ioJ2K = 14,
    ioAVI = 15,
    ioWBMP = 16,
    ioPS = 17,
    ioPDF = 18,
    ioDCX = 19,
    ioRAW = 20,
    ioBMPRAW = 21,
    ioWMV = 22,
    ioMPEG = 23,
    ioPSD = 24,
    ioIEV = 25,
    ioLYR = 26,
    ioALL = 27,
    ioDICOM = 28,
    ioHDP = 29,
};

// ---- the registry (an ordered list; lookups take the first match) ----
// Appends the entry, which the registry then owns. An empty
// suggestedExtension becomes the first of the extensions.
void RegisterFileFormat(std::unique_ptr<TIEFileFormatInfo> entry);
// Removes and frees the first entry with that id.
void UnregisterFileFormat(int32_t fileType);
// First entry with that id; null for 0 and unknown ids.
TIEFileFormatInfo* FindByType(int32_t fileType);
// By extension, with or without its dot, any letter case; null when none.
TIEFileFormatInfo* FindByExtension(const std::string& extension);
int32_t GetExtensionCount(int32_t fileType);
std::string GetExtension(int32_t fileType, int32_t index);
// Registers the built-in formats in their order (start-up; a second call
// rebuilds the list).
void IERegisterBuiltinFileFormats();
// Entries in registration order.
const std::vector<std::unique_ptr<TIEFileFormatInfo>>& IEFileFormats();

// ---- detection by content ----
// The id the content at the stream's position shows, 0 when none; the
// position is restored.
int32_t DetectStreamType(TStream& stream);
// The same for a file, combined with its extension.
int32_t DetectFileType(const std::string& fileName, bool checkExtension);

namespace quillet::detail {
// The extension of the file name (not of its folders), ASCII lower-cased,
// with its dot; empty when the name has none.
std::string IEExtractFileExt(const std::string& fileName);
}  // namespace quillet::detail
