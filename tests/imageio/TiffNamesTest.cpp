// The named TIFF numbers, judged by libtiff's own names and, where libtiff
// has none, by exiftool's tag table; and the record's compression and
// photometric members read both ways through their code table.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tiff.h>

#include "imageio/TIFFTags.h"
#include "imageio/TIOTIFFCodes.h"
#include "tests/support/Shell.h"

using namespace quillet::test;

namespace {

// One named comparison: the spelling of our constant, its integer value, and libtiff's value for
// the same thing. Both numbers are int64_t, so unsigned codes and plain int macros compare in one
// type.
struct Pair {
    // The label printed with a failing expectation. For PAIR rows it is the enumerator as written
    // in the source, such as "TTIFFTag::imageWidth".
    const char* name;
    // ours is our constant after IENum, and theirs is the libtiff macro widened to int64_t.
    int64_t ours, theirs;
};
// The # operator turns the first argument into its own source text, so a failing row names itself
// without a second string. The plain tt type constants are written as Pair literals instead, with
// their value taken as it is.
#define PAIR(ours, theirs) Pair{#ours, IENum(ours), theirs}

// exiftool's EXIF tag table as name -> ids (one name can stand for several
// ids), and its whole text.
std::multimap<std::string, int64_t> ExiftoolTagIds(std::string& xml) {
    // The whole listing also goes back through the caller's string, because
    // TagsLibtiffLacksAreExiftools searches it a second time for a value key rather than a tag.
    // The command runs through the shell, so exiftool has to be installed for this test.
    xml = RunCommand("exiftool -listx -EXIF:All");
    // A multimap rather than a map: one name can be listed under several ids, and each of them is
    // kept so a lookup can accept any of them.
    std::multimap<std::string, int64_t> ids;
    // Group 1 is the decimal id and group 2 the name. The pattern needs id before name and single
    // quotes, so a listing that writes its attributes otherwise yields no matches at all.
    const std::regex tag("<tag id='(\\d+)' name='([^']+)'");
    // Walks every match in the listing, and each match adds one (name, id) entry. A repeated pair
    // only adds a duplicate, which the caller's any-match search tolerates.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it)
        ids.emplace((*it)[2].str(), std::stoll((*it)[1].str()));
    // Empty when exiftool printed nothing that matches the pattern.
    return ids;
}

}  // namespace

// Each tag number we name must equal libtiff's macro for the same tag, across the main, EXIF and
// GPS tags. Where the spellings differ, such as xmp against TIFFTAG_XMLPACKET or
// jpegInterchangeFormat against TIFFTAG_JPEGIFOFFSET, the row itself records which names match.
TEST(TiffNames, TagsAreLibtiffs) {
    // A flat table, so covering another tag takes one more row. The GPS rows come from
    // TTIFFGpsTag, an enum separate from TTIFFTag.
    const Pair pairs[] = {
        PAIR(TTIFFTag::newSubfileType, TIFFTAG_SUBFILETYPE),
        PAIR(TTIFFTag::subfileType, TIFFTAG_OSUBFILETYPE),
        PAIR(TTIFFTag::cellWidth, TIFFTAG_CELLWIDTH),
        PAIR(TTIFFTag::cellLength, TIFFTAG_CELLLENGTH),
        PAIR(TTIFFTag::freeOffsets, TIFFTAG_FREEOFFSETS),
        PAIR(TTIFFTag::freeByteCounts, TIFFTAG_FREEBYTECOUNTS),
        PAIR(TTIFFTag::badFaxLines, TIFFTAG_BADFAXLINES),
        PAIR(TTIFFTag::consecutiveBadFaxLines, TIFFTAG_CONSECUTIVEBADFAXLINES),
        PAIR(TTIFFTag::globalParametersIFD, TIFFTAG_GLOBALPARAMETERSIFD),
        PAIR(TTIFFTag::jpegRestartInterval, TIFFTAG_JPEGRESTARTINTERVAL),
        PAIR(TTIFFTag::jpegLosslessPredictors, TIFFTAG_JPEGLOSSLESSPREDICTORS),
        PAIR(TTIFFTag::jpegPointTransforms, TIFFTAG_JPEGPOINTTRANSFORM),
        PAIR(TTIFFTag::jpegQTables, TIFFTAG_JPEGQTABLES),
        PAIR(TTIFFTag::jpegDCTables, TIFFTAG_JPEGDCTABLES),
        PAIR(TTIFFTag::jpegACTables, TIFFTAG_JPEGACTABLES),
        PAIR(TTIFFTag::matteing, TIFFTAG_MATTEING),
        PAIR(TTIFFTag::dataType, TIFFTAG_DATATYPE),
        PAIR(TTIFFTag::imageDepth, TIFFTAG_IMAGEDEPTH),
        PAIR(TTIFFTag::tileDepth, TIFFTAG_TILEDEPTH),
        PAIR(TTIFFTag::imageWidth, TIFFTAG_IMAGEWIDTH),
        PAIR(TTIFFTag::imageLength, TIFFTAG_IMAGELENGTH),
        PAIR(TTIFFTag::bitsPerSample, TIFFTAG_BITSPERSAMPLE),
        PAIR(TTIFFTag::compression, TIFFTAG_COMPRESSION),
        PAIR(TTIFFTag::photometricInterpretation, TIFFTAG_PHOTOMETRIC),
        PAIR(TTIFFTag::fillOrder, TIFFTAG_FILLORDER),
        PAIR(TTIFFTag::stripOffsets, TIFFTAG_STRIPOFFSETS),
        PAIR(TTIFFTag::orientation, TIFFTAG_ORIENTATION),
        PAIR(TTIFFTag::samplesPerPixel, TIFFTAG_SAMPLESPERPIXEL),
        PAIR(TTIFFTag::rowsPerStrip, TIFFTAG_ROWSPERSTRIP),
        PAIR(TTIFFTag::stripByteCounts, TIFFTAG_STRIPBYTECOUNTS),
        PAIR(TTIFFTag::xResolution, TIFFTAG_XRESOLUTION),
        PAIR(TTIFFTag::yResolution, TIFFTAG_YRESOLUTION),
        PAIR(TTIFFTag::planarConfiguration, TIFFTAG_PLANARCONFIG),
        PAIR(TTIFFTag::xPosition, TIFFTAG_XPOSITION),
        PAIR(TTIFFTag::yPosition, TIFFTAG_YPOSITION),
        PAIR(TTIFFTag::t4Options, TIFFTAG_T4OPTIONS),
        PAIR(TTIFFTag::minSampleValue, TIFFTAG_MINSAMPLEVALUE),
        PAIR(TTIFFTag::maxSampleValue, TIFFTAG_MAXSAMPLEVALUE),
        PAIR(TTIFFTag::sMinSampleValue, TIFFTAG_SMINSAMPLEVALUE),
        PAIR(TTIFFTag::sMaxSampleValue, TIFFTAG_SMAXSAMPLEVALUE),
        PAIR(TTIFFTag::t6Options, TIFFTAG_T6OPTIONS),
        PAIR(TTIFFTag::resolutionUnit, TIFFTAG_RESOLUTIONUNIT),
        PAIR(TTIFFTag::pageNumber, TIFFTAG_PAGENUMBER),
        PAIR(TTIFFTag::predictor, TIFFTAG_PREDICTOR),
        PAIR(TTIFFTag::colorMap, TIFFTAG_COLORMAP),
        PAIR(TTIFFTag::tileWidth, TIFFTAG_TILEWIDTH),
        PAIR(TTIFFTag::tileLength, TIFFTAG_TILELENGTH),
        PAIR(TTIFFTag::tileOffsets, TIFFTAG_TILEOFFSETS),
        PAIR(TTIFFTag::tileByteCounts, TIFFTAG_TILEBYTECOUNTS),
        PAIR(TTIFFTag::cleanFaxData, TIFFTAG_CLEANFAXDATA),
        PAIR(TTIFFTag::subIFDs, TIFFTAG_SUBIFD),
        PAIR(TTIFFTag::extraSamples, TIFFTAG_EXTRASAMPLES),
        PAIR(TTIFFTag::sampleFormat, TIFFTAG_SAMPLEFORMAT),
        PAIR(TTIFFTag::jpegTables, TIFFTAG_JPEGTABLES),
        PAIR(TTIFFTag::jpegProc, TIFFTAG_JPEGPROC),
        PAIR(TTIFFTag::jpegInterchangeFormat, TIFFTAG_JPEGIFOFFSET),
        PAIR(TTIFFTag::jpegInterchangeFormatLength, TIFFTAG_JPEGIFBYTECOUNT),
        PAIR(TTIFFTag::yCbCrSubSampling, TIFFTAG_YCBCRSUBSAMPLING),
        PAIR(TTIFFTag::documentName, TIFFTAG_DOCUMENTNAME),
        PAIR(TTIFFTag::imageDescription, TIFFTAG_IMAGEDESCRIPTION),
        PAIR(TTIFFTag::make, TIFFTAG_MAKE),
        PAIR(TTIFFTag::model, TIFFTAG_MODEL),
        PAIR(TTIFFTag::pageName, TIFFTAG_PAGENAME),
        PAIR(TTIFFTag::software, TIFFTAG_SOFTWARE),
        PAIR(TTIFFTag::dateTime, TIFFTAG_DATETIME),
        PAIR(TTIFFTag::artist, TIFFTAG_ARTIST),
        PAIR(TTIFFTag::copyright, TIFFTAG_COPYRIGHT),
        PAIR(TTIFFTag::whitePoint, TIFFTAG_WHITEPOINT),
        PAIR(TTIFFTag::primaryChromaticities, TIFFTAG_PRIMARYCHROMATICITIES),
        PAIR(TTIFFTag::yCbCrCoefficients, TIFFTAG_YCBCRCOEFFICIENTS),
        PAIR(TTIFFTag::yCbCrPositioning, TIFFTAG_YCBCRPOSITIONING),
        PAIR(TTIFFTag::referenceBlackWhite, TIFFTAG_REFERENCEBLACKWHITE),
        PAIR(TTIFFTag::iccProfile, TIFFTAG_ICCPROFILE),
        PAIR(TTIFFTag::xmp, TIFFTAG_XMLPACKET),
        PAIR(TTIFFTag::imagingAnnotations, TIFFTAG_TIFFANNOTATIONDATA),
        PAIR(TTIFFTag::iptc, TIFFTAG_RICHTIFFIPTC),
        PAIR(TTIFFTag::photoshop, TIFFTAG_PHOTOSHOP),
        PAIR(TTIFFTag::imageSourceData, TIFFTAG_IMAGESOURCEDATA),
        PAIR(TTIFFTag::exifIFD, TIFFTAG_EXIFIFD),
        PAIR(TTIFFTag::gpsIFD, TIFFTAG_GPSIFD),
        PAIR(TTIFFTag::interoperabilityIFD, TIFFTAG_INTEROPERABILITYIFD),
        PAIR(TTIFFTag::dngVersion, TIFFTAG_DNGVERSION),
        PAIR(TTIFFTag::exposureTime, EXIFTAG_EXPOSURETIME),
        PAIR(TTIFFTag::fNumber, EXIFTAG_FNUMBER),
        PAIR(TTIFFTag::exposureProgram, EXIFTAG_EXPOSUREPROGRAM),
        PAIR(TTIFFTag::isoSpeedRatings, EXIFTAG_ISOSPEEDRATINGS),
        PAIR(TTIFFTag::exifVersion, EXIFTAG_EXIFVERSION),
        PAIR(TTIFFTag::dateTimeOriginal, EXIFTAG_DATETIMEORIGINAL),
        PAIR(TTIFFTag::dateTimeDigitized, EXIFTAG_DATETIMEDIGITIZED),
        PAIR(TTIFFTag::compressedBitsPerPixel, EXIFTAG_COMPRESSEDBITSPERPIXEL),
        PAIR(TTIFFTag::shutterSpeedValue, EXIFTAG_SHUTTERSPEEDVALUE),
        PAIR(TTIFFTag::apertureValue, EXIFTAG_APERTUREVALUE),
        PAIR(TTIFFTag::brightnessValue, EXIFTAG_BRIGHTNESSVALUE),
        PAIR(TTIFFTag::exposureBiasValue, EXIFTAG_EXPOSUREBIASVALUE),
        PAIR(TTIFFTag::maxApertureValue, EXIFTAG_MAXAPERTUREVALUE),
        PAIR(TTIFFTag::subjectDistance, EXIFTAG_SUBJECTDISTANCE),
        PAIR(TTIFFTag::meteringMode, EXIFTAG_METERINGMODE),
        PAIR(TTIFFTag::lightSource, EXIFTAG_LIGHTSOURCE),
        PAIR(TTIFFTag::flash, EXIFTAG_FLASH),
        PAIR(TTIFFTag::focalLength, EXIFTAG_FOCALLENGTH),
        PAIR(TTIFFTag::makerNote, EXIFTAG_MAKERNOTE),
        PAIR(TTIFFTag::userComment, EXIFTAG_USERCOMMENT),
        PAIR(TTIFFTag::subsecTime, EXIFTAG_SUBSECTIME),
        PAIR(TTIFFTag::subsecTimeOriginal, EXIFTAG_SUBSECTIMEORIGINAL),
        PAIR(TTIFFTag::subsecTimeDigitized, EXIFTAG_SUBSECTIMEDIGITIZED),
        PAIR(TTIFFTag::flashPixVersion, EXIFTAG_FLASHPIXVERSION),
        PAIR(TTIFFTag::colorSpace, EXIFTAG_COLORSPACE),
        PAIR(TTIFFTag::pixelXDimension, EXIFTAG_PIXELXDIMENSION),
        PAIR(TTIFFTag::pixelYDimension, EXIFTAG_PIXELYDIMENSION),
        PAIR(TTIFFTag::relatedSoundFile, EXIFTAG_RELATEDSOUNDFILE),
        PAIR(TTIFFTag::focalPlaneXResolution, EXIFTAG_FOCALPLANEXRESOLUTION),
        PAIR(TTIFFTag::focalPlaneYResolution, EXIFTAG_FOCALPLANEYRESOLUTION),
        PAIR(TTIFFTag::focalPlaneResolutionUnit, EXIFTAG_FOCALPLANERESOLUTIONUNIT),
        PAIR(TTIFFTag::exposureIndex, EXIFTAG_EXPOSUREINDEX),
        PAIR(TTIFFTag::sensingMethod, EXIFTAG_SENSINGMETHOD),
        PAIR(TTIFFTag::fileSource, EXIFTAG_FILESOURCE),
        PAIR(TTIFFTag::sceneType, EXIFTAG_SCENETYPE),
        PAIR(TTIFFTag::exposureMode, EXIFTAG_EXPOSUREMODE),
        PAIR(TTIFFTag::whiteBalance, EXIFTAG_WHITEBALANCE),
        PAIR(TTIFFTag::digitalZoomRatio, EXIFTAG_DIGITALZOOMRATIO),
        PAIR(TTIFFTag::focalLengthIn35mmFilm, EXIFTAG_FOCALLENGTHIN35MMFILM),
        PAIR(TTIFFTag::sceneCaptureType, EXIFTAG_SCENECAPTURETYPE),
        PAIR(TTIFFTag::gainControl, EXIFTAG_GAINCONTROL),
        PAIR(TTIFFTag::contrast, EXIFTAG_CONTRAST),
        PAIR(TTIFFTag::saturation, EXIFTAG_SATURATION),
        PAIR(TTIFFTag::sharpness, EXIFTAG_SHARPNESS),
        PAIR(TTIFFTag::subjectDistanceRange, EXIFTAG_SUBJECTDISTANCERANGE),
        PAIR(TTIFFTag::imageUniqueID, EXIFTAG_IMAGEUNIQUEID),
        PAIR(TTIFFGpsTag::versionID, GPSTAG_VERSIONID),
        PAIR(TTIFFGpsTag::latitudeRef, GPSTAG_LATITUDEREF),
        PAIR(TTIFFGpsTag::latitude, GPSTAG_LATITUDE),
        PAIR(TTIFFGpsTag::longitudeRef, GPSTAG_LONGITUDEREF),
        PAIR(TTIFFGpsTag::longitude, GPSTAG_LONGITUDE),
        PAIR(TTIFFGpsTag::altitudeRef, GPSTAG_ALTITUDEREF),
        PAIR(TTIFFGpsTag::altitude, GPSTAG_ALTITUDE),
        PAIR(TTIFFGpsTag::timeStamp, GPSTAG_TIMESTAMP),
        PAIR(TTIFFGpsTag::satellites, GPSTAG_SATELLITES),
        PAIR(TTIFFGpsTag::status, GPSTAG_STATUS),
        PAIR(TTIFFGpsTag::measureMode, GPSTAG_MEASUREMODE),
        PAIR(TTIFFGpsTag::dop, GPSTAG_DOP),
        PAIR(TTIFFGpsTag::speedRef, GPSTAG_SPEEDREF),
        PAIR(TTIFFGpsTag::speed, GPSTAG_SPEED),
        PAIR(TTIFFGpsTag::trackRef, GPSTAG_TRACKREF),
        PAIR(TTIFFGpsTag::track, GPSTAG_TRACK),
        PAIR(TTIFFGpsTag::imgDirectionRef, GPSTAG_IMGDIRECTIONREF),
        PAIR(TTIFFGpsTag::imgDirection, GPSTAG_IMGDIRECTION),
        PAIR(TTIFFGpsTag::mapDatum, GPSTAG_MAPDATUM),
        PAIR(TTIFFGpsTag::destLatitudeRef, GPSTAG_DESTLATITUDEREF),
        PAIR(TTIFFGpsTag::destLatitude, GPSTAG_DESTLATITUDE),
        PAIR(TTIFFGpsTag::destLongitudeRef, GPSTAG_DESTLONGITUDEREF),
        PAIR(TTIFFGpsTag::destLongitude, GPSTAG_DESTLONGITUDE),
        PAIR(TTIFFGpsTag::destBearingRef, GPSTAG_DESTBEARINGREF),
        PAIR(TTIFFGpsTag::destBearing, GPSTAG_DESTBEARING),
        PAIR(TTIFFGpsTag::destDistanceRef, GPSTAG_DESTDISTANCEREF),
        PAIR(TTIFFGpsTag::destDistance, GPSTAG_DESTDISTANCE),
        PAIR(TTIFFGpsTag::dateStamp, GPSTAG_DATESTAMP),
    };
    // EXPECT rather than ASSERT, so a single run reports every mismatched row, each labelled by
    // its stringized name.
    for (const Pair& p : pairs) EXPECT_EQ(p.ours, p.theirs) << p.name;
}

// For tags that libtiff has no macro for, exiftool's EXIF table is the reference. Our number
// passes when it is one of the ids exiftool lists under the given name.
TEST(TiffNames, TagsLibtiffLacksAreExiftools) {
    // One lookup: our label, our number, and exiftool's name for the tag. That name can differ
    // from ours, as TIFF-EPStandardID and PixelFormat show.
    struct Case {
        // Printed only when the case fails.
        const char* ours;
        int64_t value;
        // Matched exactly, case included, against the name attribute in the listing.
        const char* exiftoolName;
    } cases[] = {
        {"rating", IENum(TTIFFTag::rating), "Rating"},
        {"xpTitle", IENum(TTIFFTag::xpTitle), "XPTitle"},
        {"xpComment", IENum(TTIFFTag::xpComment), "XPComment"},
        {"xpAuthor", IENum(TTIFFTag::xpAuthor), "XPAuthor"},
        {"xpKeywords", IENum(TTIFFTag::xpKeywords), "XPKeywords"},
        {"xpSubject", IENum(TTIFFTag::xpSubject), "XPSubject"},
        {"tiffEPStandardID", IENum(TTIFFTag::tiffEPStandardID), "TIFF-EPStandardID"},
        {"hdPhotoPixelFormat", IENum(TTIFFTag::hdPhotoPixelFormat), "PixelFormat"},
        {"hdPhotoImageWidth", IENum(TTIFFTag::hdPhotoImageWidth), "ImageWidth"},
        {"hdPhotoImageHeight", IENum(TTIFFTag::hdPhotoImageHeight), "ImageHeight"},
        {"hdPhotoImageOffset", IENum(TTIFFTag::hdPhotoImageOffset), "ImageOffset"},
        {"hdPhotoImageByteCount", IENum(TTIFFTag::hdPhotoImageByteCount), "ImageByteCount"},
        {"interop index", IENum(TTIFFInteropTag::index), "InteropIndex"},
        {"interop version", IENum(TTIFFInteropTag::version), "InteropVersion"},
    };
    // Filled by ExiftoolTagIds and searched again below for the Linear Raw key.
    std::string xml;
    // Built once and shared by every case below.
    const auto ids = ExiftoolTagIds(xml);
    // A missing or failed exiftool yields an empty or tiny table. Stopping here gives one clear
    // message instead of a failure for each of the fourteen cases.
    ASSERT_GT(ids.size(), 500u) << "exiftool gave no tag table";
    for (const Case& c : cases) {
        // All ids exiftool lists under the name. An absent name gives an empty range, so found
        // stays false and the expectation fails.
        auto [from, to] = ids.equal_range(c.exiftoolName);
        bool found = false;
        // Any id in the range is enough. Because hdPhotoImageWidth is looked up under ImageWidth,
        // it passes if any id listed under that name equals our value.
        for (auto it = from; it != to; ++it) found = found || it->second == c.value;
        // The message pairs our name and number with exiftool's name, so a failure shows which
        // side to check.
        EXPECT_TRUE(found) << c.ours << " = " << c.value << " is not exiftool's " << c.exiftoolName;
    }
    // PhotometricInterpretation 34892, which libtiff does not name either.
    const std::regex linearRaw("<key id='(\\d+)'>\\s*<val lang='en'>Linear Raw<");
    // Holds the capture for the Linear Raw search.
    std::smatch m;
    // ASSERT because m[1] is read on the next line, and without a match it would hold no text.
    ASSERT_TRUE(std::regex_search(xml, m, linearRaw));
    // The captured key is the value that exiftool's listing labels Linear Raw in English. The
    // pattern allows whitespace between key and val, so a line break between them still matches.
    EXPECT_EQ(std::stoll(m[1].str()), IENum(TTIFFPhotometricCode::linearRaw));
}

// Byte order marks, version numbers, field types and the value codes of single tags, each checked
// against libtiff's own constant.
TEST(TiffNames, CodesAndTypesAreLibtiffs) {
    const Pair pairs[] = {
        PAIR(TTIFFByteOrder::littleEndian, TIFF_LITTLEENDIAN),
        PAIR(TTIFFByteOrder::bigEndian, TIFF_BIGENDIAN),
        PAIR(TTIFFVersion::classic, TIFF_VERSION_CLASSIC),
        PAIR(TTIFFVersion::bigTiff, TIFF_VERSION_BIG),
        Pair{"ttBYTE", ttBYTE, TIFF_BYTE},
        Pair{"ttASCII", ttASCII, TIFF_ASCII},
        Pair{"ttSHORT", ttSHORT, TIFF_SHORT},
        Pair{"ttLONG", ttLONG, TIFF_LONG},
        Pair{"ttRATIONAL", ttRATIONAL, TIFF_RATIONAL},
        Pair{"ttSBYTE", ttSBYTE, TIFF_SBYTE},
        Pair{"ttUNDEFINED", ttUNDEFINED, TIFF_UNDEFINED},
        Pair{"ttSSHORT", ttSSHORT, TIFF_SSHORT},
        Pair{"ttSLONG", ttSLONG, TIFF_SLONG},
        Pair{"ttSRATIONAL", ttSRATIONAL, TIFF_SRATIONAL},
        Pair{"ttFLOAT", ttFLOAT, TIFF_FLOAT},
        Pair{"ttDOUBLE", ttDOUBLE, TIFF_DOUBLE},
        Pair{"ttIFD", ttIFD, TIFF_IFD},
        Pair{"ttLONG8", ttLONG8, TIFF_LONG8},
        Pair{"ttSLONG8", ttSLONG8, TIFF_SLONG8},
        Pair{"ttIFD8", ttIFD8, TIFF_IFD8},
        PAIR(TTIFFCompressionCode::none, COMPRESSION_NONE),
        PAIR(TTIFFCompressionCode::ccittRle, COMPRESSION_CCITTRLE),
        PAIR(TTIFFCompressionCode::ccittT4, COMPRESSION_CCITTFAX3),
        PAIR(TTIFFCompressionCode::ccittT6, COMPRESSION_CCITTFAX4),
        PAIR(TTIFFCompressionCode::lzw, COMPRESSION_LZW),
        PAIR(TTIFFCompressionCode::oldJpeg, COMPRESSION_OJPEG),
        PAIR(TTIFFCompressionCode::jpeg, COMPRESSION_JPEG),
        PAIR(TTIFFCompressionCode::adobeDeflate, COMPRESSION_ADOBE_DEFLATE),
        PAIR(TTIFFCompressionCode::packBits, COMPRESSION_PACKBITS),
        PAIR(TTIFFCompressionCode::deflate, COMPRESSION_DEFLATE),
        PAIR(TTIFFCompressionCode::jbigT85, COMPRESSION_T85),
        PAIR(TTIFFCompressionCode::jbigT43, COMPRESSION_T43),
        PAIR(TTIFFCompressionCode::next, COMPRESSION_NEXT),
        PAIR(TTIFFCompressionCode::ccittRleWord, COMPRESSION_CCITTRLEW),
        PAIR(TTIFFCompressionCode::thunderscan, COMPRESSION_THUNDERSCAN),
        PAIR(TTIFFCompressionCode::pixarFilm, COMPRESSION_PIXARFILM),
        PAIR(TTIFFCompressionCode::pixarLog, COMPRESSION_PIXARLOG),
        PAIR(TTIFFCompressionCode::kodakDcs, COMPRESSION_DCS),
        PAIR(TTIFFCompressionCode::jbig, COMPRESSION_JBIG),
        PAIR(TTIFFCompressionCode::sgiLog, COMPRESSION_SGILOG),
        PAIR(TTIFFCompressionCode::sgiLog24, COMPRESSION_SGILOG24),
        PAIR(TTIFFCompressionCode::jpeg2000, COMPRESSION_JP2000),
        PAIR(TTIFFCompressionCode::lerc, COMPRESSION_LERC),
        PAIR(TTIFFCompressionCode::lzma, COMPRESSION_LZMA),
        PAIR(TTIFFCompressionCode::zstd, COMPRESSION_ZSTD),
        PAIR(TTIFFCompressionCode::webp, COMPRESSION_WEBP),
        PAIR(TTIFFCompressionCode::jpegXl, COMPRESSION_JXL),
        PAIR(TTIFFPhotometricCode::whiteIsZero, PHOTOMETRIC_MINISWHITE),
        PAIR(TTIFFPhotometricCode::blackIsZero, PHOTOMETRIC_MINISBLACK),
        PAIR(TTIFFPhotometricCode::rgb, PHOTOMETRIC_RGB),
        PAIR(TTIFFPhotometricCode::palette, PHOTOMETRIC_PALETTE),
        PAIR(TTIFFPhotometricCode::transparencyMask, PHOTOMETRIC_MASK),
        PAIR(TTIFFPhotometricCode::separated, PHOTOMETRIC_SEPARATED),
        PAIR(TTIFFPhotometricCode::yCbCr, PHOTOMETRIC_YCBCR),
        PAIR(TTIFFPhotometricCode::cieLab, PHOTOMETRIC_CIELAB),
        PAIR(TTIFFPhotometricCode::colorFilterArray, PHOTOMETRIC_CFA),
        PAIR(TTIFFPhotometricCode::iccLab, PHOTOMETRIC_ICCLAB),
        PAIR(TTIFFPhotometricCode::ituLab, PHOTOMETRIC_ITULAB),
        PAIR(TTIFFPhotometricCode::logL, PHOTOMETRIC_LOGL),
        PAIR(TTIFFPhotometricCode::logLuv, PHOTOMETRIC_LOGLUV),
        PAIR(TTIFFT4Option::twoDimensional, GROUP3OPT_2DENCODING),
        PAIR(TTIFFT4Option::uncompressed, GROUP3OPT_UNCOMPRESSED),
        PAIR(TTIFFT4Option::fillBits, GROUP3OPT_FILLBITS),
        PAIR(TTIFFFillOrder::msbFirst, FILLORDER_MSB2LSB),
        PAIR(TTIFFFillOrder::lsbFirst, FILLORDER_LSB2MSB),
        PAIR(TTIFFPlanarConfig::chunky, PLANARCONFIG_CONTIG),
        PAIR(TTIFFPlanarConfig::separate, PLANARCONFIG_SEPARATE),
        PAIR(TTIFFPredictor::none, PREDICTOR_NONE),
        PAIR(TTIFFPredictor::horizontal, PREDICTOR_HORIZONTAL),
        PAIR(TTIFFResolutionUnit::none, RESUNIT_NONE),
        PAIR(TTIFFResolutionUnit::inch, RESUNIT_INCH),
        PAIR(TTIFFResolutionUnit::centimetre, RESUNIT_CENTIMETER),
        PAIR(TTIFFExtraSample::unspecified, EXTRASAMPLE_UNSPECIFIED),
        PAIR(TTIFFExtraSample::associatedAlpha, EXTRASAMPLE_ASSOCALPHA),
        PAIR(TTIFFExtraSample::unassociatedAlpha, EXTRASAMPLE_UNASSALPHA),
        PAIR(TTIFFSampleFormat::unsignedInteger, SAMPLEFORMAT_UINT),
        PAIR(TTIFFSampleFormat::signedInteger, SAMPLEFORMAT_INT),
        PAIR(TTIFFSampleFormat::ieeeFloat, SAMPLEFORMAT_IEEEFP),
        PAIR(TTIFFJpegProc::baseline, JPEGPROC_BASELINE),
        PAIR(TTIFFJpegProc::lossless, JPEGPROC_LOSSLESS),
        PAIR(TTIFFOrientation::topLeft, ORIENTATION_TOPLEFT),
        PAIR(TTIFFOrientation::topRight, ORIENTATION_TOPRIGHT),
        PAIR(TTIFFOrientation::bottomRight, ORIENTATION_BOTRIGHT),
        PAIR(TTIFFOrientation::bottomLeft, ORIENTATION_BOTLEFT),
        PAIR(TTIFFOrientation::leftTop, ORIENTATION_LEFTTOP),
        PAIR(TTIFFOrientation::rightTop, ORIENTATION_RIGHTTOP),
        PAIR(TTIFFOrientation::rightBottom, ORIENTATION_RIGHTBOT),
        PAIR(TTIFFOrientation::leftBottom, ORIENTATION_LEFTBOT),
    };
    // Reported like the tag test: every row is checked, and each failure is named.
    for (const Pair& p : pairs) EXPECT_EQ(p.ours, p.theirs) << p.name;
}

// Reading maps a Compression code plus the T4Options value to one member, and writing maps the
// member back to a code through its table row. The T4 bit matters because Group 3 one- and
// two-dimensional share COMPRESSION_CCITTFAX3.
TEST(TiffCodes, CompressionCodesReadAndWritten) {
    // One case checked both ways: the code and t4Options going in, the member expected, and the
    // code that member's row writes.
    struct Case {
        // t4Options is the T4Options value as a bit set. Fill bits alone leave a Group 3 file
        // one-dimensional; the 2D encoding bit makes it two-dimensional whatever else is set.
        int64_t code, t4Options;
        TTIFFCompression member;
        // Each unknown code below expects COMPRESSION_NONE, so none of them is written back as
        // read.
        int64_t written;
    } cases[] = {
        {COMPRESSION_NONE, 0, tiffcUncompressed, COMPRESSION_NONE},
        {COMPRESSION_CCITTRLE, 0, tiffcCCITT1D, COMPRESSION_CCITTRLE},
        {COMPRESSION_CCITTFAX3, 0, tiffcG3Fax1D, COMPRESSION_CCITTFAX3},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, tiffcG3Fax1D, COMPRESSION_CCITTFAX3},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, tiffcG3Fax2D, COMPRESSION_CCITTFAX3},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, tiffcG3Fax2D, COMPRESSION_CCITTFAX3},
        {COMPRESSION_CCITTFAX4, GROUP3OPT_2DENCODING, tiffcG4Fax, COMPRESSION_CCITTFAX4},  // only Group 3 asks
        {COMPRESSION_LZW, 0, tiffcLZW, COMPRESSION_LZW},
        {COMPRESSION_OJPEG, 0, tiffcOldJPEG, COMPRESSION_OJPEG},
        {COMPRESSION_JPEG, 0, tiffcJPEG, COMPRESSION_JPEG},
        {COMPRESSION_PACKBITS, 0, tiffcPackBits, COMPRESSION_PACKBITS},
        {COMPRESSION_DEFLATE, 0, tiffcDeflate, COMPRESSION_DEFLATE},
        {COMPRESSION_ADOBE_DEFLATE, 0, tiffcAdobeDeflate, COMPRESSION_ADOBE_DEFLATE},
        {COMPRESSION_LZMA, 0, tiffcLZMA, COMPRESSION_LZMA},
        {COMPRESSION_ZSTD, 0, tiffcZstd, COMPRESSION_ZSTD},
        {COMPRESSION_WEBP, 0, tiffcWebP, COMPRESSION_WEBP},
        {COMPRESSION_JBIG, 0, tiffcJBIG, COMPRESSION_JBIG},
        {COMPRESSION_LERC, 0, tiffcLERC, COMPRESSION_LERC},
        // Unknown codes, among them values a 16-bit cut would turn into known ones.
        {0, 0, tiffcUnknown, COMPRESSION_NONE},
        {9, 0, tiffcUnknown, COMPRESSION_NONE},
        {COMPRESSION_PIXARLOG, 0, tiffcUnknown, COMPRESSION_NONE},
        {65536 + COMPRESSION_ZSTD, 0, tiffcUnknown, COMPRESSION_NONE},
        {65536 + COMPRESSION_LZW, 0, tiffcUnknown, COMPRESSION_NONE},
        {-1, 0, tiffcUnknown, COMPRESSION_NONE},
    };
    for (const Case& c : cases) {
        // The code and options are streamed on failure so the row can be found. For example,
        // GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS must still give tiffcG3Fax2D.
        EXPECT_EQ(IETIFFCompressionFromCode(c.code, c.t4Options), c.member) << c.code << " " << c.t4Options;
        // The write side reads IETIFFCompressionRow(member).written, so both directions go through
        // the same table.
        EXPECT_EQ(IENum(IETIFFCompressionRow(c.member).written), c.written) << c.code;
    }
    // Every member but tiffcUnknown comes back from the code it stands for.
    for (const TIOTIFFCompressionRow& r : kTIOTIFFCompressions) {
        // tiffcUnknown is what unmatched codes give, not the reading of any one code, so it has
        // nothing to round-trip.
        if (r.member == tiffcUnknown) continue;
        // Rows flagged twoDimensional can only be reached with the 2D bit set. tiffcG3Fax1D and
        // tiffcG3Fax2D share COMPRESSION_CCITTFAX3 in the cases above, so only that bit tells them
        // apart.
        const int64_t t4 = r.twoDimensional ? GROUP3OPT_2DENCODING : 0;
        // The member is printed as a number.
        EXPECT_EQ(IETIFFCompressionFromCode(r.code, t4), r.member) << int(r.member);
    }
    // A member outside the table, here 200, falls back to the tiffcUnknown row rather than
    // failing. The photometric lookup below answers null instead.
    EXPECT_EQ(IETIFFCompressionRow(static_cast<TTIFFCompression>(200)).member, tiffcUnknown);
}

// Reading maps a photometric code to an optional member, empty for codes with no member. Writing
// goes through IETIFFPhotometricRow, which returns a pointer.
TEST(TiffCodes, PhotometricCodesReadAndWritten) {
    struct Case {
        int64_t code;
        // Empty means the code must map to no member, and such a case is checked in the reading
        // direction only.
        std::optional<TTIFFPhotometric> member;
    } cases[] = {
        {PHOTOMETRIC_MINISWHITE, tiffpWhiteIsZero}, {PHOTOMETRIC_MINISBLACK, tiffpBlackIsZero},
        {PHOTOMETRIC_RGB, tiffpRGB},                {PHOTOMETRIC_PALETTE, tiffpRGBPalette},
        {PHOTOMETRIC_MASK, tiffpTransPMask},        {PHOTOMETRIC_SEPARATED, tiffpCMYK},
        {PHOTOMETRIC_YCBCR, tiffpYCbCr},            {PHOTOMETRIC_CIELAB, tiffpCIELab},
        {7, std::nullopt},                          {PHOTOMETRIC_ICCLAB, std::nullopt},
        {PHOTOMETRIC_CFA, std::nullopt},            {65536 + PHOTOMETRIC_RGB, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        // Compared as optionals, so an empty expectation requires an empty result and a member
        // requires exactly that member.
        EXPECT_EQ(IETIFFPhotometricFromCode(c.code), c.member) << c.code;
        // Only codes that map can be written back, and the row's code must equal the code read.
        // For example, tiffpCMYK writes PHOTOMETRIC_SEPARATED.
        if (c.member) {
            // ASSERT so the next line never dereferences a null row.
            ASSERT_NE(IETIFFPhotometricRow(*c.member), nullptr);
            EXPECT_EQ(IENum(IETIFFPhotometricRow(*c.member)->code), c.code) << c.code;
        }
    }
    // A member value past the table, 8, gets no row, unlike the compression lookup, which falls
    // back to its tiffcUnknown row.
    EXPECT_EQ(IETIFFPhotometricRow(static_cast<TTIFFPhotometric>(8)), nullptr);
}
