// Start-up binds the codecs: each one's row for the front, and the table
// through which the codecs reach one another.
#include <gtest/gtest.h>

#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegReader.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"

TEST(Startup, BindsTheCodecsAndRegistersTheirRows) {
    IEInitialize();
    const TIECodecEntryPoints& t = IECodecEntryPoints();
    EXPECT_EQ(t.readJpeg, &ReadJpeg);
    for (int32_t id : {ioJPEG, ioTIFF}) {
        const TIECodecRow* row = IECodecRowFor(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_TRUE(row->detect && row->describe && row->read && row->write) << id;
    }
    EXPECT_FALSE(IEFileFormats().empty());
}
