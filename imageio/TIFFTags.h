#pragma once
// Names of the numbers in TIFF structures: tags of the image directory and of
// the EXIF, GPS and interoperability sub-directories, field types, and the
// values of the coded tags. TIFF files and the EXIF blocks of JPEG files share
// them, and so does the parameter record's EXIF group, hence this layer.
#include <concepts>
#include <cstdint>
#include <type_traits>

// The number a name stands for, to compare with values read from a file.
template <class E>
    requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> IENum(E e) {
    return static_cast<std::underlying_type_t<E>>(e);
}

// Tags of an image directory (IFD0 of a TIFF file or of an EXIF block) and of
// the EXIF sub-directory, which share one number space.
enum class TTIFFTag : uint16_t {
    // image structure
    newSubfileType = 254,
    subfileType = 255,
    imageWidth = 256,
    imageLength = 257,
    bitsPerSample = 258,
    compression = 259,
    photometricInterpretation = 262,
    cellWidth = 264,
    cellLength = 265,
    fillOrder = 266,
    stripOffsets = 273,
    orientation = 274,
    samplesPerPixel = 277,
    rowsPerStrip = 278,
    stripByteCounts = 279,
    minSampleValue = 280,
    maxSampleValue = 281,
    xResolution = 282,
    yResolution = 283,
    planarConfiguration = 284,
    xPosition = 286,
    yPosition = 287,
    freeOffsets = 288,
    freeByteCounts = 289,
    t4Options = 292,
    t6Options = 293,
    resolutionUnit = 296,
    pageNumber = 297,
    predictor = 317,
    colorMap = 320,
    tileWidth = 322,
    tileLength = 323,
    tileOffsets = 324,
    tileByteCounts = 325,
    badFaxLines = 326,
    cleanFaxData = 327,
    consecutiveBadFaxLines = 328,
    subIFDs = 330,
    globalParametersIFD = 400,
    extraSamples = 338,
    sampleFormat = 339,
    sMinSampleValue = 340,
    sMaxSampleValue = 341,
    jpegTables = 347,
    jpegProc = 512,
    jpegInterchangeFormat = 513,
    jpegInterchangeFormatLength = 514,
    jpegRestartInterval = 515,
    jpegLosslessPredictors = 517,
    jpegPointTransforms = 518,
    jpegQTables = 519,
    jpegDCTables = 520,
    jpegACTables = 521,
    yCbCrSubSampling = 530,
    // SGI's image depth and matte tags
    matteing = 32995,
    dataType = 32996,
    imageDepth = 32997,
    tileDepth = 32998,
    // description
    documentName = 269,
    imageDescription = 270,
    make = 271,
    model = 272,
    pageName = 285,
    software = 305,
    dateTime = 306,
    artist = 315,
    copyright = 33432,
    rating = 18246,
    xpTitle = 40091,
    xpComment = 40092,
    xpAuthor = 40093,
    xpKeywords = 40094,
    xpSubject = 40095,
    // colour
    whitePoint = 318,
    primaryChromaticities = 319,
    yCbCrCoefficients = 529,
    yCbCrPositioning = 531,
    referenceBlackWhite = 532,
    iccProfile = 34675,
    // embedded blocks
    xmp = 700,
    imagingAnnotations = 32932,  // Wang
    iptc = 33723,
    photoshop = 34377,
    imageSourceData = 37724,
    // LERC's codec version and the compression around its blobs
    lercParameters = 50674,
    // sub-directory pointers
    exifIFD = 34665,
    gpsIFD = 34853,
    interoperabilityIFD = 40965,  // inside the EXIF sub-directory
    // other files in TIFF structure (detection)
    tiffEPStandardID = 37398,
    dngVersion = 50706,
    hdPhotoPixelFormat = 48129,
    hdPhotoImageWidth = 48256,
    hdPhotoImageHeight = 48257,
    hdPhotoImageOffset = 48320,
    hdPhotoImageByteCount = 48321,
    // GeoTIFF: where the raster lies on the ground
    modelTiepoint = 33922,
    modelTransformation = 34264,

    // EXIF sub-directory
    exposureTime = 33434,
    fNumber = 33437,
    exposureProgram = 34850,
    isoSpeedRatings = 34855,
    exifVersion = 36864,
    dateTimeOriginal = 36867,
    dateTimeDigitized = 36868,
    compressedBitsPerPixel = 37122,
    shutterSpeedValue = 37377,
    apertureValue = 37378,
    brightnessValue = 37379,
    exposureBiasValue = 37380,
    maxApertureValue = 37381,
    subjectDistance = 37382,
    meteringMode = 37383,
    lightSource = 37384,
    flash = 37385,
    focalLength = 37386,
    makerNote = 37500,
    userComment = 37510,
    subsecTime = 37520,
    subsecTimeOriginal = 37521,
    subsecTimeDigitized = 37522,
    flashPixVersion = 40960,
    colorSpace = 40961,
    pixelXDimension = 40962,
    pixelYDimension = 40963,
    relatedSoundFile = 40964,
    focalPlaneXResolution = 41486,
    focalPlaneYResolution = 41487,
    focalPlaneResolutionUnit = 41488,
    exposureIndex = 41493,
    sensingMethod = 41495,
    fileSource = 41728,
    sceneType = 41729,
    exposureMode = 41986,
    whiteBalance = 41987,
    digitalZoomRatio = 41988,
    focalLengthIn35mmFilm = 41989,
    sceneCaptureType = 41990,
    gainControl = 41991,
    contrast = 41992,
    saturation = 41993,
    sharpness = 41994,
    subjectDistanceRange = 41996,
    imageUniqueID = 42016,
};

// Tags of the GPS sub-directory.
enum class TTIFFGpsTag : uint16_t {
    versionID = 0,
    latitudeRef = 1,
    latitude = 2,
    longitudeRef = 3,
    longitude = 4,
    altitudeRef = 5,
    altitude = 6,
    timeStamp = 7,
    satellites = 8,
    status = 9,
    measureMode = 10,
    dop = 11,
    speedRef = 12,
    speed = 13,
    trackRef = 14,
    track = 15,
    imgDirectionRef = 16,
    imgDirection = 17,
    mapDatum = 18,
    destLatitudeRef = 19,
    destLatitude = 20,
    destLongitudeRef = 21,
    destLongitude = 22,
    destBearingRef = 23,
    destBearing = 24,
    destDistanceRef = 25,
    destDistance = 26,
    dateStamp = 29,
};

// Tags of the interoperability sub-directory.
enum class TTIFFInteropTag : uint16_t {
    index = 1,
    version = 2,
};

// A tag of any directory.
template <class T>
concept TIFFTagName = std::same_as<T, TTIFFTag> || std::same_as<T, TTIFFGpsTag> || std::same_as<T, TTIFFInteropTag>;

// A tag number, given by name or as a number, for the directory readers and
// writers that serve every kind of directory.
struct TIETagId {
    uint16_t number;
    constexpr TIETagId(uint16_t n) : number(n) {}
    template <TIFFTagName T>
    constexpr TIETagId(T tag) : number(IENum(tag)) {}
};

// Field types of directory entries (types 14 and 15 have no name).
enum : uint16_t {
    ttBYTE = 1,
    ttASCII = 2,
    ttSHORT = 3,
    ttLONG = 4,
    ttRATIONAL = 5,
    ttSBYTE = 6,
    ttUNDEFINED = 7,
    ttSSHORT = 8,
    ttSLONG = 9,
    ttSRATIONAL = 10,
    ttFLOAT = 11,
    ttDOUBLE = 12,
    ttIFD = 13,
    ttLONG8 = 16,
    ttSLONG8 = 17,
    ttIFD8 = 18,
};

// The file header: byte order mark and version.
enum class TTIFFByteOrder : uint16_t { littleEndian = 0x4949, bigEndian = 0x4D4D };  // "II", "MM"
enum class TTIFFVersion : uint16_t { classic = 42, bigTiff = 43 };

// Compression (259). A file may hold any value: an enumeration of this type
// carries the codes without a name as well.
enum class TTIFFCompressionCode : uint16_t {
    none = 1,
    ccittRle = 2,  // Modified Huffman
    ccittT4 = 3,   // Group 3 fax
    ccittT6 = 4,   // Group 4 fax
    lzw = 5,
    oldJpeg = 6,
    jpeg = 7,
    adobeDeflate = 8,
    jbigT85 = 9,
    jbigT43 = 10,
    next = 32766,
    ccittRleWord = 32771,
    packBits = 32773,
    thunderscan = 32809,
    pixarFilm = 32908,
    pixarLog = 32909,
    deflate = 32946,
    kodakDcs = 32947,
    jbig = 34661,
    sgiLog = 34676,
    sgiLog24 = 34677,
    jpeg2000 = 34712,
    lerc = 34887,
    lzma = 34925,
    zstd = 50000,
    webp = 50001,
    jpegXl = 50002,
};

constexpr bool IsFax(TTIFFCompressionCode c) {
    return c == TTIFFCompressionCode::ccittRle || c == TTIFFCompressionCode::ccittT4 ||
           c == TTIFFCompressionCode::ccittT6;
}
constexpr bool IsJpeg(TTIFFCompressionCode c) {
    return c == TTIFFCompressionCode::oldJpeg || c == TTIFFCompressionCode::jpeg;
}
// Both codes stand for the same zlib stream.
constexpr bool IsDeflate(TTIFFCompressionCode c) {
    return c == TTIFFCompressionCode::adobeDeflate || c == TTIFFCompressionCode::deflate;
}
// The codes whose rows a Predictor may have differenced before compressing.
constexpr bool TakesPredictor(TTIFFCompressionCode c) {
    return c == TTIFFCompressionCode::lzw || IsDeflate(c) || c == TTIFFCompressionCode::lzma ||
           c == TTIFFCompressionCode::zstd;
}

// A compression's name for reports; null for a code without one.
constexpr const char* IETIFFCompressionName(TTIFFCompressionCode c) {
    struct Row {
        TTIFFCompressionCode code;
        const char* name;
    };
    using C = TTIFFCompressionCode;
    constexpr Row kNames[] = {
        {C::none, "none"},
        {C::ccittRle, "CCITT RLE"},
        {C::ccittT4, "CCITT Group 3"},
        {C::ccittT6, "CCITT Group 4"},
        {C::lzw, "LZW"},
        {C::oldJpeg, "old-style JPEG"},
        {C::jpeg, "JPEG"},
        {C::adobeDeflate, "Deflate"},
        {C::jbigT85, "JBIG T.85"},
        {C::jbigT43, "JBIG T.43"},
        {C::next, "NeXT"},
        {C::ccittRleWord, "CCITT RLE word"},
        {C::packBits, "PackBits"},
        {C::thunderscan, "ThunderScan"},
        {C::pixarFilm, "PixarFilm"},
        {C::pixarLog, "PixarLog"},
        {C::deflate, "Deflate"},
        {C::kodakDcs, "Kodak DCS"},
        {C::jbig, "JBIG"},
        {C::sgiLog, "SGI LogLuv"},
        {C::sgiLog24, "SGI LogLuv 24"},
        {C::jpeg2000, "JPEG 2000"},
        {C::lerc, "LERC"},
        {C::lzma, "LZMA"},
        {C::zstd, "Zstandard"},
        {C::webp, "WebP"},
        {C::jpegXl, "JPEG XL"},
    };
    for (const Row& r : kNames)
        if (r.code == c) return r.name;
    return nullptr;
}

// PhotometricInterpretation (262).
enum class TTIFFPhotometricCode : uint16_t {
    whiteIsZero = 0,
    blackIsZero = 1,
    rgb = 2,
    palette = 3,
    transparencyMask = 4,
    separated = 5,  // CMYK
    yCbCr = 6,
    cieLab = 8,
    iccLab = 9,
    ituLab = 10,
    colorFilterArray = 32803,
    logL = 32844,
    logLuv = 32845,
    linearRaw = 34892,
};

// One sample of gray, whichever way round.
constexpr bool IsGray(TTIFFPhotometricCode p) {
    return p == TTIFFPhotometricCode::whiteIsZero || p == TTIFFPhotometricCode::blackIsZero;
}

// Bits of T4Options (292).
enum class TTIFFT4Option : uint32_t { twoDimensional = 1, uncompressed = 2, fillBits = 4 };

enum class TTIFFFillOrder : uint16_t { msbFirst = 1, lsbFirst = 2 };
enum class TTIFFPlanarConfig : uint16_t { chunky = 1, separate = 2 };
enum class TTIFFPredictor : uint16_t { none = 1, horizontal = 2 };
enum class TTIFFResolutionUnit : uint16_t { none = 1, inch = 2, centimetre = 3 };
enum class TTIFFExtraSample : uint16_t { unspecified = 0, associatedAlpha = 1, unassociatedAlpha = 2 };
enum class TTIFFSampleFormat : uint16_t { unsignedInteger = 1, signedInteger = 2, ieeeFloat = 3 };
enum class TTIFFJpegProc : uint16_t { baseline = 1, lossless = 14 };

// Orientation (274): where row 0 and column 0 of the stored image lie.
enum class TTIFFOrientation : uint16_t {
    topLeft = 1,
    topRight = 2,
    bottomRight = 3,
    bottomLeft = 4,
    leftTop = 5,
    rightTop = 6,
    rightBottom = 7,
    leftBottom = 8,
};
