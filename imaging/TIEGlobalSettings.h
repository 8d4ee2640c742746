#pragma once
// The process-wide settings: built once at start-up, only read afterwards.
// The format registry and the codec routines live with the load and save
// front (IEFileFormats, IECodecEntryPoints): the bitmap layer below it reads
// these settings too.
#include <cstdint>
#include <string>

#include "imaging/IEImageSizeCap.h"
#include "imaging/IETypes.h"

// Resampling filters a resize may use.
enum TResampleFilter : uint8_t {
    rfNone = 0,
    rfTriangle,
    rfHermite,
    rfBell,
    rfBSpline,
    rfLanczos3,
    rfMitchell,
    rfNearest,
    rfLinear,
    rfFastLinear,
    rfBilinear,
    rfBicubic,
};

class TIEGlobalSettings {
public:
    TIEGlobalSettings();
    ~TIEGlobalSettings();
    TIEGlobalSettings(const TIEGlobalSettings&) = delete;
    TIEGlobalSettings& operator=(const TIEGlobalSettings&) = delete;

    // Resolution given to images that carry none (dots per inch).
    int defaultDpiX = 300;
    int defaultDpiY = 300;

    // Gray weights in percent for RGB to 8-bit gray.
    int grayWeightRed = 21;
    int grayWeightGreen = 71;
    int grayWeightBlue = 8;

    // Bitmap storage: byte size above which pixels go to a temporary file
    // (-1: decided by the machine's memory), the folder of temporary files
    // (empty: $TMPDIR, else /tmp), the fallbacks and the allocation kind.
    int64_t memoryThreshold = -1;
    std::string tempFolder;
    bool allowSegments = true;
    bool allowFileFallback = true;
    uint8_t memoryAllocationKind = 2;

    // Decoded bytes above which a load refuses an image before allocating
    // it (width x height x bytes per pixel of the format the load would
    // allocate, alpha channel included).
    int64_t maxImageBytes = kIEDefaultMaxImageBytes;

    // Colour management: the switch, the profile mode, the built-in CMYK profile.
    bool colorManagement = false;
    int colorProfileMode = 2;
    bool useBuiltinCMYKProfile = true;

    // TIFF tag number of the annotation block.
    int annotationTag = 40101;

    TIEQuantizerMethod quantizerMethod = iqmAuto;
    TResampleFilter defaultResampleFilter = rfTriangle;
};

// The one settings object of the process.
TIEGlobalSettings& IEGlobalSettings();
