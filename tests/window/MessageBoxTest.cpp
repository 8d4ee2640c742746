// The real message box (not the tests' script): its details area.
#include <functional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/toolkit/TDialogs.h"
#include "tests/window/QtTestApp.h"

namespace {

// Shows a message box and runs look on it while it is up, then closes it.
void WhileTheBoxIsUp(const std::string& text, const std::string& details,
                     const std::function<void(QMessageBox&)>& look) {
    bool looked = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            look(*box);
            looked = true;
        }
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    ShowMessage(text, details);
    EXPECT_TRUE(looked) << "no message box came up";
}

QAbstractButton* ButtonWithText(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

// The details sit folded behind a Chinese "显示详细信息" button; unfolded
// they show the list as text that can be selected and copied whole.
TEST(MessageBox, DetailsUnfoldAsSelectableText) {
    EnsureTestApplication();
    const std::string details = "已损坏：/档案/a.jpg\n无法读取：/档案/b\\xFF.tif";
    WhileTheBoxIsUp("有 2 个文件无法读取或已损坏，未作修改", details, [&](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), "Quillet");
        EXPECT_EQ(box.text().toStdString(), "有 2 个文件无法读取或已损坏，未作修改");
        EXPECT_EQ(box.detailedText().toStdString(), details);
        QAbstractButton* show = ButtonWithText(box, "显示详细信息...");
        ASSERT_NE(show, nullptr);
        QTextEdit* area = box.findChild<QTextEdit*>();
        ASSERT_NE(area, nullptr);
        EXPECT_FALSE(area->isVisible());
        show->click();
        EXPECT_TRUE(area->isVisible());
        EXPECT_EQ(show->text(), "隐藏详细信息...");
        EXPECT_EQ(area->toPlainText().toStdString(), details);
        EXPECT_TRUE(area->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(area->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        EXPECT_NE(area->focusPolicy() & Qt::TabFocus, 0);
        area->selectAll();
        area->copy();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), details);
    });
}

TEST(MessageBox, NoDetailsNoDetailsButton) {
    EnsureTestApplication();
    WhileTheBoxIsUp("加框处理完成", "", [](QMessageBox& box) {
        EXPECT_EQ(box.detailedText(), "");
        EXPECT_EQ(box.findChild<QTextEdit*>(), nullptr);
        EXPECT_EQ(box.buttons().size(), 1);
    });
}
