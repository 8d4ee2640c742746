#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/TUntouchedList.h"

// Each way a run leaves a file alone has its own words; the entries keep the
// order they came in, and a name's odd bytes are escaped as quillet-batch
// shows them.
TEST(UntouchedList, OneLinePerEntryWithItsReasonInOrder) {
    TUntouchedList list;
    EXPECT_EQ(list.DetailsText(), "");
    list.Add("/a/z.jpg", UntouchedReasonOf(TLoadOutcome::damaged));
    list.Add("/a/y.jpg", UntouchedReasonOf(TLoadOutcome::failed));
    list.Add("/a/x.tif", UntouchedReasonOf(TLoadOutcome::tooLarge));
    list.Add("/a/w.jpg", TUntouchedReason::notWritten);
    list.Add("/a/v.tif", UntouchedReasonOf(TLoadOutcome::unsupported));
    list.Add("/a/locked", TUntouchedReason::folderUnreadable);
    list.Add("/a/bad\xFF\n.jpg", TUntouchedReason::damaged);
    EXPECT_EQ(list.Count(), 7u);
    EXPECT_EQ(list.DetailsText(),
              "已损坏：/a/z.jpg\n"
              "无法读取：/a/y.jpg\n"
              "图像过大：/a/x.tif\n"
              "无法写入：/a/w.jpg\n"
              "不支持的格式：/a/v.tif\n"
              "目录无法读取：/a/locked\n"
              "已损坏：/a/bad\\xFF\\x0A.jpg");
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.DetailsText(), "");
}

// Thousands of entries: the first thousand are listed, the rest counted.
TEST(UntouchedList, ListsTheFirstThousandAndCountsTheRest) {
    for (const size_t n : {size_t(1000), size_t(1001), size_t(25000)}) {
        TUntouchedList list;
        for (size_t i = 0; i < n; ++i) list.Add("/f/" + std::to_string(i) + ".jpg", TUntouchedReason::unreadable);
        const std::string text = list.DetailsText();
        EXPECT_EQ(list.Count(), n);
        EXPECT_EQ(text.rfind("无法读取：/f/0.jpg\n", 0), 0u);
        EXPECT_NE(text.find("\n无法读取：/f/999.jpg"), std::string::npos);
        EXPECT_EQ(text.find("/f/1000.jpg"), std::string::npos);
        if (n == 1000)
            EXPECT_THAT(text, ::testing::EndsWith("/f/999.jpg"));
        else
            EXPECT_THAT(text, ::testing::EndsWith("/f/999.jpg\n另有 " + std::to_string(n - 1000) + " 个未列出"));
    }
}
