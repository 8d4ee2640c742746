#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/umain.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imaging/TIEGlobalSettings.h"
#include "platform/fs/TStream.h"
#include "platform/toolkit/TScriptedDialogs.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/window/QtTestApp.h"

namespace fs = std::filesystem;
using quillet::test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class FakeSteps : public TFileSteps {
public:
    std::vector<std::string> calls;
    std::map<std::string, TLoadOutcome> outcome;            // by file name
    std::function<void(const std::string& name)> duringLoad;  // what the user does meanwhile
    int composes = 0;

    TLoadOutcome LoadFile(const std::string& path) override {
        std::string name = fs::path(path).filename().string();
        calls.push_back("load " + name);
        if (duringLoad) duringLoad(name);
        auto o = outcome.find(name);
        return o == outcome.end() ? TLoadOutcome::loaded : o->second;
    }
    bool ComposeBorder() override {
        ++composes;
        return true;
    }
    TSaveOutcome SaveFile(const std::string& path) override {
        calls.push_back("save " + fs::path(path).filename().string());
        return TSaveOutcome::Saved();
    }
};

struct MainFormTest : ::testing::Test {
    static void SetUpTestSuite() { EnsureTestApplication(); }
    TScriptedDialogs dialogs;
    FakeSteps steps;
    TMainForm form{&steps};
    TempDir dir;

    void SetUp() override { form.Show(); }
    void Files(std::initializer_list<const char*> names) { quillet::test::MakeFiles(dir.path(), names); }
    void RunOn(const std::string& text) {
        form.edtCheckDir.SetText(text);
        form.Button3.Click();
    }
    std::vector<std::string> Widths() {
        return {form.Edit1.Text(), form.Edit2.Text(), form.Edit3.Text(), form.Edit4.Text()};
    }
};

}  // namespace

TEST_F(MainFormTest, StartsWithTheDesignedCaptionsAndDefaults) {
    EXPECT_EQ(form.Caption(), "Quillet");
    EXPECT_EQ(form.Name(), "MainForm");
    const std::vector<std::pair<std::string, std::string>> captions = {
        {form.GroupBox4.Caption(), "边框设置"}, {form.CheckBox1.Caption(), "匀称"},
        {form.Label6.Caption(), "上"},          {form.Label9.Caption(), "底"},
        {form.Label7.Caption(), "左"},          {form.Label8.Caption(), "右"},
        {form.Label10.Caption(), "颜色"},       {form.Button2.Caption(), "颜色设置"},
        {form.GroupBox1.Caption(), "路径设置"}, {form.lblCheckDir.Caption(), "源目录"},
        {form.btnSelDir1.Caption(), ". . ."},   {form.Label11.Caption(), "目标目录"},
        {form.Button3.Caption(), "Quillet "},   {form.Button4.Caption(), "退出"},
        {form.GroupBox2.Caption(), "原件"},     {form.GroupBox3.Caption(), "处理后 "},
    };
    for (const auto& [actual, expected] : captions) EXPECT_EQ(actual, expected);
    EXPECT_THAT(Widths(), ElementsAre("2", "2", "2", "2"));
    for (TUpDown* u : {&form.UpDown1, &form.UpDown2, &form.UpDown3, &form.UpDown4}) {
        EXPECT_EQ(u->Position(), 2);
        EXPECT_EQ(u->Min(), 0);
        EXPECT_EQ(u->Max(), 1000);
        EXPECT_FALSE(u->Wrap());
    }
    EXPECT_EQ(form.UpDown1.Associate(), &form.Edit1);
    EXPECT_EQ(form.UpDown4.Associate(), &form.Edit4);
    EXPECT_TRUE(form.CheckBox1.Checked());
    EXPECT_EQ(form.borderColor, clWhite);
    EXPECT_EQ(form.Label10.FontColor(), clWhite);
    EXPECT_EQ(form.edtCheckDir.Text(), "");
    EXPECT_EQ(form.ProgressBar1.Position(), 0);
    EXPECT_EQ(form.ProgressBar1.Max(), 100);
    ASSERT_NE(form.fileList, nullptr);
    EXPECT_THAT(*form.fileList, IsEmpty());
    for (TControl* hidden : {static_cast<TControl*>(&form.Label11), static_cast<TControl*>(&form.Edit5),
                             static_cast<TControl*>(&form.BitBtn1), static_cast<TControl*>(&form.GroupBox2),
                             static_cast<TControl*>(&form.GroupBox3)})
        EXPECT_FALSE(hidden->Widget()->isVisible()) << hidden->Name();
    for (TControl* shown : {static_cast<TControl*>(&form.Button3), static_cast<TControl*>(&form.edtCheckDir),
                            static_cast<TControl*>(&form.ProgressBar1), static_cast<TControl*>(&form.Edit4)})
        EXPECT_TRUE(shown->Widget()->isVisible()) << shown->Name();
    // Settings on the left, paths and actions on the right.
    EXPECT_LT(form.GroupBox4.Left(), form.GroupBox1.Left());
    EXPECT_EQ(form.GroupBox4.Width(), 305);
    EXPECT_EQ(steps.composes, 0);
}

TEST_F(MainFormTest, UniformModeCopiesAnEditIntoAllFour) {
    form.Edit3.SetText("7");
    EXPECT_THAT(Widths(), ElementsAre("7", "7", "7", "7"));
    EXPECT_GE(steps.composes, 1);
    TBorderSettings s = form.BorderSettings();
    EXPECT_EQ(std::vector<int>({s.top, s.left, s.right, s.bottom}), std::vector<int>({7, 7, 7, 7}));
    EXPECT_TRUE(s.uniform);
    // Setting an edit to the text it has raises nothing.
    steps.composes = 0;
    form.Edit1.SetText("7");
    EXPECT_EQ(steps.composes, 0);
}

TEST_F(MainFormTest, PerEdgeModeChangesOneEditAndComposesOnce) {
    form.CheckBox1.Widget()->setFocus();
    form.CheckBox1.SetChecked(false);
    EXPECT_EQ(steps.composes, 0);  // the box alone changes nothing
    EXPECT_THAT(Widths(), ElementsAre("2", "2", "2", "2"));
    form.Edit2.SetText("5");
    EXPECT_THAT(Widths(), ElementsAre("2", "5", "2", "2"));
    EXPECT_EQ(steps.composes, 1);
    TBorderSettings s = form.BorderSettings();
    EXPECT_EQ(std::vector<int>({s.top, s.left, s.right, s.bottom}), std::vector<int>({2, 5, 2, 2}));
    EXPECT_FALSE(s.uniform);
}

TEST_F(MainFormTest, WidthEditsTakeTwoCharactersButTheArrowsReachOneThousand) {
    SelectAll(form.Edit1.Widget());
    Type(form.Edit1.Widget(), "345");
    EXPECT_THAT(Widths(), ElementsAre("34", "34", "34", "34"));
    form.Edit2.SetText("99");
    for (int i = 0; i < 901; ++i) form.UpDown2.Step(true);
    EXPECT_THAT(Widths(), ElementsAre("1,000", "1,000", "1,000", "1,000"));
    EXPECT_EQ(form.BorderSettings().left, 1000);
    EXPECT_EQ(form.BorderSettings().top, 1000);
    SendKey(form.Edit2.Widget(), Qt::Key_End);
    Type(form.Edit2.Widget(), "0");
    EXPECT_EQ(form.Edit2.Text(), "1,000");
}

TEST_F(MainFormTest, ColourChoiceAndCancel) {
    dialogs.AnswerColor(0x0000FF);  // red
    dialogs.CancelColor();
    form.Button2.Click();
    EXPECT_EQ(form.borderColor, 0x0000FFu);
    EXPECT_EQ(form.Label10.FontColor(), 0x0000FFu);
    form.Button2.Click();
    EXPECT_EQ(form.borderColor, 0x0000FFu);
    EXPECT_EQ(form.BorderSettings().color, 0x0000FFu);
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[0].initialColor, clBlack);  // the dialog's own start
    EXPECT_EQ(dialogs.Shown()[1].initialColor, 0x0000FFu);
}

TEST_F(MainFormTest, FolderChoiceAndCancel) {
    form.edtCheckDir.SetText("/typed");
    dialogs.CancelFolder();
    dialogs.AnswerFolder("/srv/\xE6\xA1\xA3\xE6\xA1\x88");
    form.btnSelDir1.Click();
    EXPECT_EQ(form.edtCheckDir.Text(), "/typed");
    form.btnSelDir1.Click();
    EXPECT_EQ(form.edtCheckDir.Text(), "/srv/\xE6\xA1\xA3\xE6\xA1\x88");
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[0].text, "选择档案移交检查目录");
}

TEST_F(MainFormTest, RunMessagesTitledWithTheApplication) {
    RunOn("");
    RunOn("   ");
    RunOn((dir / "missing").string());
    Files({"a.jpg", "b.tif", "c.txt"});
    steps.outcome["b.tif"] = TLoadOutcome::damaged;
    RunOn(dir.path().string() + "/");
    EXPECT_THAT(dialogs.Messages(), ElementsAre("路径不能为空", "路径不能为空", "路径下没有图像文件", "加框处理完成",
                                                "有 1 个文件无法读取或已损坏，未作修改"));
    for (const auto& s : dialogs.Shown()) EXPECT_EQ(s.title, "Quillet");
    EXPECT_THAT(steps.calls, ElementsAre("load a.jpg", "save a.jpg", "load b.tif"));
    EXPECT_EQ(steps.composes, 1);
    EXPECT_EQ(form.ProgressBar1.Max(), 3);
    EXPECT_EQ(form.ProgressBar1.Position(), 0);
    EXPECT_EQ(form.fileList->size(), 3u);
    EXPECT_TRUE(form.Button3.Enabled());
}

TEST_F(MainFormTest, NoWayOfClosingWhileARunIsInProgress) {
    Files({"a.jpg", "b.jpg"});
    steps.duringLoad = [&](const std::string& name) {
        if (name != "a.jpg") return;
        form.Button4.Click();  // "退出"
        EXPECT_FALSE(form.Close());  // the title bar or the keyboard
    };
    RunOn(dir.path().string());
    EXPECT_THAT(dialogs.Messages(), ElementsAre("正在处理不能退出", "正在处理不能退出", "加框处理完成"));
    EXPECT_TRUE(form.Showing());
    EXPECT_THAT(steps.calls, ElementsAre("load a.jpg", "save a.jpg", "load b.jpg", "save b.jpg"));
    dialogs.Clear();
    form.Button4.Click();  // idle: closes at once, no question
    EXPECT_FALSE(form.Showing());
    EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

TEST_F(MainFormTest, SecondPressDuringARunStartsNothing) {
    Files({"a.jpg", "b.jpg"});
    steps.duringLoad = [&](const std::string&) {
        EXPECT_FALSE(form.Button3.Enabled());
        form.Button3.Click();
        form.Button3Click(form.Button3);  // even when the press gets through
    };
    RunOn(dir.path().string());
    EXPECT_THAT(steps.calls, ElementsAre("load a.jpg", "save a.jpg", "load b.jpg", "save b.jpg"));
    EXPECT_THAT(dialogs.Messages(), ElementsAre("加框处理完成"));
}

TEST_F(MainFormTest, FileErrorStopsTheRunInTheErrorBox) {
    Files({"a.jpg", "b.jpg", "c.jpg"});
    steps.duringLoad = [&](const std::string& name) {
        if (name == "b.jpg") throw EFOpenError("Cannot open file \"b.jpg\". Permission denied");
    };
    RunOn(dir.path().string());
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].kind, TScriptedDialogs::TKind::error);
    EXPECT_EQ(dialogs.Shown()[0].text, "Cannot open file \"b.jpg\". Permission denied.");
    EXPECT_EQ(dialogs.Shown()[0].title, "Quillet");
    EXPECT_THAT(steps.calls, ElementsAre("load a.jpg", "save a.jpg", "load b.jpg"));
    EXPECT_EQ(form.ProgressBar1.Position(), 0);
    EXPECT_TRUE(form.Button3.Enabled());
    form.Button4.Click();
    EXPECT_FALSE(form.Showing());
}

// The window with its own views and steps, as the program starts it.
struct MainFormViews : ::testing::Test {
    static void SetUpTestSuite() {
        EnsureTestApplication();
        IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();
    }
    TScriptedDialogs dialogs;
    TMainForm form;
    TempDir dir;
    void SetUp() override { form.Show(); }
};

// The window with its own views: changing a width composes on the empty
// first view without harm, and a run borders a real file by the edits.
TEST_F(MainFormViews, RunOnTheWindowsOwnViews) {
    form.Edit1.SetText("5");
    EXPECT_THAT(std::vector<std::string>({form.Edit2.Text(), form.Edit4.Text()}), ElementsAre("5", "5"));
    EXPECT_EQ(form.ImageView2.Background(), clBtnFace);

    fs::copy_file(quillet::test::TestDataDir() / "pillow/hopper.jpg", dir / "a.jpg");  // 128 x 128
    form.CheckBox1.SetChecked(false);
    form.Edit1.SetText("1");  // top
    form.Edit2.SetText("2");  // left
    form.Edit3.SetText("3");  // right
    form.Edit4.SetText("4");  // bottom
    form.edtCheckDir.SetText(dir.path().string());
    form.Button3.Click();
    EXPECT_THAT(dialogs.Messages(), ElementsAre("加框处理完成"));
    EXPECT_EQ(quillet::test::RunCommand("identify -format '%w %h' " + quillet::test::Quote(dir / "a.jpg")), "133 133");
}

// The run's cap on decoded size is a field of the window: a file above it is
// left untouched and counted among the files not processed.
TEST_F(MainFormViews, TheRunsImageCapLeavesALargerFileAlone) {
    fs::copy_file(quillet::test::TestDataDir() / "pillow/hopper.jpg", dir / "a.jpg");  // 128 x 128
    const std::string original = quillet::test::ReadFileBytes(dir / "a.jpg");
    form.edtCheckDir.SetText(dir.path().string());
    form.maxImageBytes = 128 * 128 * 3 - 1;
    form.Button3.Click();
    EXPECT_THAT(dialogs.Messages(), ElementsAre("加框处理完成", "有 1 个文件无法读取或已损坏，未作修改"));
    EXPECT_EQ(quillet::test::ReadFileBytes(dir / "a.jpg"), original);
    form.maxImageBytes = 128 * 128 * 3;
    form.Button3.Click();
    EXPECT_NE(quillet::test::ReadFileBytes(dir / "a.jpg"), original);
    IEGlobalSettings().maxImageBytes = kIEDefaultMaxImageBytes;
}

// The window borders every page of a multi-page TIFF in its own layout, and
// says once that its bilevel pages took black for a red border.
TEST_F(MainFormViews, RunBordersEveryPageOfATiffAndSaysWhyABilevelBorderIsBlack) {
    quillet::test::RunCommand("cd " + quillet::test::Quote(dir.path()) +
                              " && convert -size 60x40 xc:white -fill black -draw 'rectangle 5,5 20,20' -monochrome "
                              "-compress Group4 a.tif && convert rose: -compress LZW b.tif && tiffcp a.tif b.tif a.tif "
                              "scan.TIF && rm a.tif b.tif");
    dialogs.AnswerColor(0x0000FF);  // red
    form.Button2.Click();
    form.edtCheckDir.SetText(dir.path().string());
    form.Button3.Click();
    EXPECT_THAT(dialogs.Messages(),
                ElementsAre("加框处理完成", "黑白图像无法使用所选颜色，其边框已改用黑色或白色"));
    EXPECT_EQ(quillet::test::RunCommand("tiffinfo " + quillet::test::Quote(dir / "scan.TIF") +
                                        " 2>/dev/null | grep -E 'Image Width|Compression Scheme'"),
              "  Image Width: 64 Image Length: 44\n  Compression Scheme: CCITT Group 4\n"
              "  Image Width: 74 Image Length: 50\n  Compression Scheme: LZW\n"
              "  Image Width: 64 Image Length: 44\n  Compression Scheme: CCITT Group 4\n");
}
