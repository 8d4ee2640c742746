#pragma once
// The settings of the formats this program neither reads nor writes, kept so
// that a record copied into another program's hands carries them. Their image
// index and count are the record's own (imageIndex, imageCount).
#include <cstdint>
#include <string>
#include <vector>

// One DICOM element carried from load to save.
struct TIEDicomTag {
    uint16_t group = 0;
    uint16_t element = 0;
    std::string vr;  // value representation, two letters
    std::vector<uint8_t> data;
    bool operator==(const TIEDicomTag&) const = default;
};

struct TIOOtherFormatParams {
    // GIF
    std::string gifVersion = "GIF89a";
    int32_t gifWinWidth = 0;
    int32_t gifWinHeight = 0;
    int32_t gifXPos = 0;
    int32_t gifYPos = 0;
    int32_t gifDelayTime = 0;
    int32_t gifAction = 0;
    bool gifInterlaced = false;
    uint32_t gifBackground = 0;
    bool gifHasTransparency = false;
    uint32_t gifTransparentColor = 0;
    std::vector<std::string> gifComments;
    // PNG
    bool pngInterlaced = false;
    int32_t pngFilter = 0;
    int32_t pngCompression = 5;
    uint32_t pngBackground = 0;
    std::vector<std::string> pngTextKeys;
    std::vector<std::string> pngTextValues;
    // BMP
    int32_t bmpCompression = 0;
    int32_t bmpVersion = 3;
    // cursor
    int32_t curHotX = 0;
    int32_t curHotY = 0;
    // PCX
    int32_t pcxCompression = 1;
    // Targa
    bool tgaCompressed = true;
    std::string tgaDescriptor;
    std::string tgaAuthor;
    std::string tgaComments;
    // portable pixmap
    std::vector<std::string> pxmComments;
    // DICOM
    std::vector<TIEDicomTag> dicomTags;
    // JPEG 2000
    int32_t j2000ColorSpace = 0;
    double j2000Rate = 1.0;
    // camera raw
    bool rawHalfSize = false;
    bool rawGetExifThumbnail = false;
    // media files
    int32_t mediaFileFrameCount = 0;
    // PostScript and PDF
    int32_t psPaperWidth = 595;  // points
    int32_t psPaperHeight = 842;
    std::string psTitle = "No Title";
    int32_t psCompression = 0;
    int32_t pdfPaperWidth = 595;
    int32_t pdfPaperHeight = 842;
    std::string pdfTitle = "No Title";
    std::string pdfAuthor;
    std::string pdfSubject;
    std::string pdfKeywords;
    std::string pdfCreator;
    std::string pdfProducer;
    int32_t pdfCompression = 0;
};
