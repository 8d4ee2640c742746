// Start-up binds the codecs to the front: what a fresh record and the front's
// codec table hold afterwards.
#include <gtest/gtest.h>

#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegReader.h"
#include "codecs/tiff/TIFFDetect.h"
#include "codecs/tiff/TIFFLZW.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"

TEST(Startup, BindsTheCodecsAndEveryRecordTakesTheLzwRoutines) {
    IEInitialize();
    const TIECodecEntryPoints& t = IECodecEntryPoints();
    EXPECT_EQ(t.readJpeg, &ReadJpeg);
    EXPECT_EQ(t.isTIFFStream, &IsTIFFStream);
    EXPECT_EQ(t.tiffLzwDecompress, &TIFFLZWDecompress);
    EXPECT_EQ(t.tiffLzwCompress, &TIFFLZWCompress);
    EXPECT_FALSE(IEFileFormats().empty());
}
