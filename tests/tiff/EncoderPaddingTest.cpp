// The strip encoders read only what they are given: the bits of a bilevel
// row past its width are padding a caller may leave unset, and nothing the
// encoders keep between rows is read before it is written. valgrind judges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/TIFFLZW.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/support/Shell.h"

namespace {

constexpr int kWidth = 37;  // five bytes, the last with three bits of the row
constexpr int kRows = 9;
constexpr int kBytes = (kWidth + 7) / 8;

enum class Padding { zeros, ones, unset };

// Rows of runs that move from row to row, their padding as asked. Unset
// padding is left as malloc gives it: undefined to valgrind.
std::vector<uint8_t*> MakeRows(Padding padding) {
    std::vector<uint8_t*> rows;
    for (int y = 0; y < kRows; ++y) {
        auto* row = static_cast<uint8_t*>(std::malloc(kBytes));
        for (int b = 0; b < kBytes; ++b) {
            uint8_t bits = static_cast<uint8_t>((0xF0u >> (y % 5)) ^ (b * 0x3Bu) ^ (y == 4 ? 0xFF : 0));
            if (y == 2) bits = 0;  // all white but the padding
            const uint8_t pad = b == kBytes - 1 ? static_cast<uint8_t>(0xFFu >> (kWidth % 8)) : 0;
            const uint8_t keep = padding == Padding::unset ? static_cast<uint8_t>(row[b] & pad)
                                 : padding == Padding::ones ? pad
                                                            : 0;
            row[b] = static_cast<uint8_t>((bits & ~pad) | keep);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string Encode(TFaxCoding coding, Padding padding) {
    TIEMemoryStream out;
    bool aborting = false;
    std::vector<uint8_t*> rows = MakeRows(padding);
    {
        TIEFaxStripWriter writer(out, coding, kWidth, 1, aborting);
        for (uint8_t* row : rows) writer.Write(row, kBytes);
        writer.Close();
    }
    for (uint8_t* row : rows) std::free(row);
    EXPECT_FALSE(aborting);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

}  // namespace

TEST(EncoderPadding, PaddingBitsNeverChangeTheCode) {
    for (TFaxCoding coding : {fcModifiedHuffman, fcGroup3OneD, fcGroup3TwoD, fcGroup4}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const std::string zeros = Encode(coding, Padding::zeros);
        EXPECT_FALSE(zeros.empty());
        EXPECT_EQ(Encode(coding, Padding::ones), zeros);
        EXPECT_EQ(Encode(coding, Padding::unset), zeros);
    }
    // LZW over two strips of whole bytes: the second reuses nothing of the first.
    std::string strips[2];
    for (std::string& strip : strips) {
        TIEMemoryStream out;
        bool aborting = false;
        std::vector<uint8_t*> rows = MakeRows(Padding::zeros);
        TIELzwStripWriter writer(out, aborting);
        for (uint8_t* row : rows) writer.Write(row, kBytes);
        writer.Close();
        for (uint8_t* row : rows) std::free(row);
        strip.assign(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    }
    EXPECT_FALSE(strips[0].empty());
    EXPECT_EQ(strips[0], strips[1]);
}

// valgrind cannot run a program built with AddressSanitizer, whose own
// shadow memory it would take for errors; the ordinary build runs this.
#ifndef __SANITIZE_ADDRESS__
// The test above under valgrind: no read of memory nobody wrote.
TEST(EncoderPadding, ValgrindFindsNoUninitialisedRead) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    int status = -1;
    const std::string said = quillet::test::RunCommand(
        "valgrind -q --error-exitcode=9 --track-origins=yes " + quillet::test::Quote(self) +
            " --gtest_filter=EncoderPadding.PaddingBitsNeverChangeTheCode 2>&1",
        &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("uninitialised"), std::string::npos) << said;
}
#endif
