/*
 * Checks the toolkit wrappers as a user and as calling code meet them: edit length limits and
 * change events, an up-down bound to an edit, progress bar clamping, the colour dialog, error
 * boxes from handlers and form close queries. Each test gets a fresh form holding an edit that is
 * the buddy of an up-down ranged 0 to 1000. A change counter is attached to the edit.
 * TScriptedDialogs supplies queued answers to dialogs and records each one shown, so nothing waits
 * on a real window.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QLocale>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/toolkit/TButton.h"
#include "platform/toolkit/TColorDialog.h"
#include "platform/toolkit/TEdit.h"
#include "platform/toolkit/TForm.h"
#include "platform/toolkit/TProgressBar.h"
#include "platform/toolkit/TScriptedDialogs.h"
#include "platform/toolkit/TUpDown.h"
#include "tests/window/QtTestApp.h"

using ::testing::ElementsAre;

namespace {

// The edit and up-down take &form, so form must be declared before them.
struct ToolkitTest : ::testing::Test {
    static void SetUpTestSuite() { EnsureTestApplication(); }
    TScriptedDialogs dialogs;
    TForm form{"Form"};
    TEdit edit{&form, "Edit"};
    TUpDown updown{&form, "UpDown"};
    int changes = 0;

    // The counter is zeroed last, so change events fired while the edit and up-down are being
    // wired are not counted.
    void SetUp() override {
        edit.OnChange = [this](TControl&) { ++changes; };
        updown.SetMin(0);
        updown.SetMax(1000);
        updown.SetAssociate(&edit);
        changes = 0;
    }
};

}  // namespace

// Typing "123" into the empty edit with a limit of 2 stops at "12". Typing "789" over a full
// selection stops at "78".
TEST_F(ToolkitTest, MaxLengthLimitsTypingNotTextFromCode) {
    edit.SetMaxLength(2);
    edit.SetText("");
    Type(edit.Widget(), "123");
    EXPECT_EQ(edit.Text(), "12");
    edit.SetText("1,000");  // from code: kept whole
    EXPECT_EQ(edit.Text(), "1,000");
    SendKey(edit.Widget(), Qt::Key_End);
    Type(edit.Widget(), "5");
    EXPECT_EQ(edit.Text(), "1,000");  // longer than the limit: no more typing
    SendKey(edit.Widget(), Qt::Key_Backspace);
    EXPECT_EQ(edit.Text(), "1,00");  // but it may be shortened
    SelectAll(edit.Widget());
    Type(edit.Widget(), "789");
    EXPECT_EQ(edit.Text(), "78");
}

// The inner SetText writes the text the edit already holds, which fires no event, so the handler
// runs once.
TEST_F(ToolkitTest, ChangeEventOnlyWhenTheTextReallyChanges) {
    edit.SetText("5");
    EXPECT_EQ(changes, 1);
    edit.SetText("5");
    EXPECT_EQ(changes, 1);
    SendKey(edit.Widget(), Qt::Key_End);
    Type(edit.Widget(), "6");
    EXPECT_EQ(changes, 2);
    // A handler that sets its own edit to the same text ends the cascade.
    int nested = 0;
    edit.OnChange = [&](TControl& s) {
        ++nested;
        static_cast<TEdit&>(s).SetText(static_cast<TEdit&>(s).Text());
    };
    edit.SetText("7");
    EXPECT_EQ(nested, 1);
}

// Rows run in order and depend on each other. "1,0,0,0" reads as 1000 because the commas are
// ignored. "12a" is rejected, so the position stays at that 1000. Out-of-range text such as "1001"
// or "-1" is treated like text that is not a number.
TEST_F(ToolkitTest, UpDownReadsItsPositionFromTheBuddyText) {
    const struct {
        const char* text;
        int position;
    } cases[] = {
        {"12", 12},    {"1,000", 1000}, {" 7 ", 7},  {"abc", 7},  // not a number: the last valid position
        {"", 7},       {"1001", 7},     {"-1", 7},   {"0", 0},    {"1,0,0,0", 1000},
        {"12a", 1000}, {"3", 3},
    };
    for (const auto& c : cases) {
        edit.SetText(c.text);
        EXPECT_EQ(updown.Position(), c.position) << '"' << c.text << '"';
    }
}

// At the maximum, a step up leaves the text alone and fires no change event.
TEST_F(ToolkitTest, UpDownStepsToTheLimitWithoutWrapping) {
    edit.SetText("998");
    updown.Step(true);
    EXPECT_EQ(edit.Text(), "999");
    updown.Step(true);
    EXPECT_EQ(edit.Text(), "1,000");
    EXPECT_EQ(updown.Position(), 1000);
    changes = 0;
    updown.Step(true);
    EXPECT_EQ(edit.Text(), "1,000");
    EXPECT_EQ(changes, 0);
    edit.SetText("1");
    SendKey(edit.Widget(), Qt::Key_Down);  // the arrow keys in the buddy
    EXPECT_EQ(edit.Text(), "0");
    SendKey(edit.Widget(), Qt::Key_Down);
    EXPECT_EQ(edit.Text(), "0");
    SendKey(edit.Widget(), Qt::Key_Up);
    EXPECT_EQ(edit.Text(), "1");
    // Text that is not a number steps from the last valid position.
    edit.SetText("x");
    updown.Step(true);
    EXPECT_EQ(edit.Text(), "2");
}

// German uses a period between thousands. Both Qt's default locale and the C++ global locale are
// set, so neither one can supply the separator. Qt's default is put back afterwards.
TEST_F(ToolkitTest, ThousandsSeparatorIsACommaWhateverTheLocale) {
    QLocale::setDefault(QLocale(QLocale::German));
    std::locale::global(std::locale::classic());
    EXPECT_EQ(updown.FormatPosition(1000), "1,000");
    EXPECT_EQ(updown.FormatPosition(999), "999");
    EXPECT_EQ(updown.FormatPosition(1234567), "1,234,567");
    EXPECT_EQ(updown.FormatPosition(-1234), "-1,234");
    updown.SetThousands(false);
    EXPECT_EQ(updown.FormatPosition(1000), "1000");
    QLocale::setDefault(QLocale::c());
}

// The text shows 40,000. The position comes back as a signed 16-bit value: 40000 - 65536 = -25536.
TEST_F(ToolkitTest, PositionIsReadAsSixteenBits) {
    updown.SetMax(40000);
    updown.SetPosition(40000);
    EXPECT_EQ(edit.Text(), "40,000");
    EXPECT_EQ(updown.Position(), 40000 - 65536);
}

// With a maximum of 5, setting 7 gives 5 and setting -1 gives 0. Lowering the maximum to 2 pulls a
// position of 3 down to 2.
TEST_F(ToolkitTest, ProgressBarKeepsItsPositionInRange) {
    TProgressBar bar(&form, "Bar");
    EXPECT_EQ(bar.Max(), 100);
    bar.SetMax(5);
    bar.SetPosition(7);
    EXPECT_EQ(bar.Position(), 5);
    bar.SetPosition(-1);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(3);
    bar.SetMax(2);
    EXPECT_EQ(bar.Position(), 2);
}

// The first run is answered and confirmed. The second is cancelled, which keeps the confirmed
// colour. The second run opens on that confirmed colour, not on black.
TEST_F(ToolkitTest, ColorDialogOpensOnTheLastColourConfirmed) {
    TColorDialog d;
    dialogs.AnswerColor(0x0000FF);
    dialogs.CancelColor();
    EXPECT_TRUE(d.Execute());
    EXPECT_FALSE(d.Execute());
    EXPECT_EQ(d.Color(), 0x0000FFu);
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[0].initialColor, clBlack);
    EXPECT_EQ(dialogs.Shown()[1].initialColor, 0x0000FFu);
}

// The handler's message is shown as an error box with the application title and a period added. A
// byte that is not valid UTF-8, such as 0xFF, appears as the four characters \xFF.
TEST_F(ToolkitTest, ExceptionInAHandlerEndsInTheErrorBox) {
    TButton b(&form, "B");
    b.OnClick = [](TControl&) { throw std::runtime_error("Cannot open file \"/x.jpg\". Permission denied"); };
    b.Click();
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].kind, TScriptedDialogs::TKind::error);
    EXPECT_EQ(dialogs.Shown()[0].text, "Cannot open file \"/x.jpg\". Permission denied.");
    EXPECT_EQ(dialogs.Shown()[0].title, "Quillet");
    // A name that is not valid UTF-8 shows its bytes escaped.
    b.OnClick = [](TControl&) { throw std::runtime_error("Cannot open file \"/bad\xFF.jpg\". Permission denied"); };
    b.Click();
    EXPECT_EQ(dialogs.Shown().back().text, "Cannot open file \"/bad\\xFF.jpg\". Permission denied.");
    // A disabled button does not react to a press.
    int clicks = 0;
    b.OnClick = [&](TControl&) { ++clicks; };
    b.SetEnabled(false);
    b.Click();
    EXPECT_EQ(clicks, 0);
}

// Asked three times: the refused Close(), the close event and the allowed Close().
TEST_F(ToolkitTest, EveryWayOfClosingAsksTheForm) {
    bool allow = false;
    int asked = 0;
    form.OnCloseQuery = [&](TForm&, bool& canClose) {
        ++asked;
        canClose = allow;
    };
    form.Show();
    EXPECT_FALSE(form.Close());
    // The title bar's close and the keyboard's arrive as a close event.
    QCloseEvent e;
    QCoreApplication::sendEvent(form.Widget(), &e);
    EXPECT_FALSE(e.isAccepted());
    EXPECT_TRUE(form.Showing());
    allow = true;
    EXPECT_TRUE(form.Close());
    EXPECT_FALSE(form.Showing());
    EXPECT_EQ(asked, 3);
}

// The up-down is destroyed inside the block. The Up key then leaves the edit's text at "0".
TEST_F(ToolkitTest, BuddyMayOutliveItsUpDown) {
    TEdit other(&form, "Other");
    {
        TUpDown arrows(&form, "Arrows");
        arrows.SetMax(10);
        arrows.SetAssociate(&other);
    }
    SendKey(other.Widget(), Qt::Key_Up);  // no arrows left to step
    EXPECT_EQ(other.Text(), "0");
}
