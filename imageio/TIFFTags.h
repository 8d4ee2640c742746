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
    imageWidth = 256,
    imageLength = 257,
    bitsPerSample = 258,
    compression = 259,
    photometricInterpretation = 262,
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
    cleanFaxData = 327,
    subIFDs = 330,
    extraSamples = 338,
    sampleFormat = 339,
    sMinSampleValue = 340,
    sMaxSampleValue = 341,
    jpegTables = 347,
    jpegProc = 512,
    jpegInterchangeFormat = 513,
    jpegInterchangeFormatLength = 514,
    yCbCrSubSampling = 530,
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

// Compression (259).
enum class TTIFFCompressionCode : uint16_t {
    none = 1,
    ccittRle = 2,  // Modified Huffman
    ccittT4 = 3,   // Group 3 fax
    ccittT6 = 4,   // Group 4 fax
    lzw = 5,
    oldJpeg = 6,
    jpeg = 7,
    adobeDeflate = 8,
    packBits = 32773,
    deflate = 32946,
};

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
    colorFilterArray = 32803,
    linearRaw = 34892,
};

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
