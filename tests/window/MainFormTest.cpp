/*
 * Drives the main window of a batch border tool through its controls and checks captions,
 * defaults, border widths, colour and folder choice, and whole runs over a folder. FakeSteps
 * stands in for the per-file work: it records each load and save by file name, counts border
 * compositions and returns outcomes scripted per name, and its duringLoad hook lets a test click
 * or throw in the middle of a run. TScriptedDialogs answers the colour and folder dialogs in queue
 * order and records every message shown. MainFormViews runs the window with its own views and the
 * built-in codecs on real files, checked with command-line image tools.
 */
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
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
#include "tests/support/DeepFolders.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/window/QtTestApp.h"

namespace fs = std::filesystem;
using quillet::test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Splits dialog details into lines with getline, so a final newline adds no empty line and empty
// text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each call is logged as "load name" or "save name" with the bare file name, so tests compare
// order without the folder.
class FakeSteps : public TFileSteps {
public:
    std::vector<std::string> calls;
    std::map<std::string, TLoadOutcome> outcome;            // by file name
    std::function<void(const std::string& name)> duringLoad;  // what the user does meanwhile
    int composes = 0;

    // duringLoad runs before the outcome is looked up, so a throw from it ends the load with no
    // outcome; names without a scripted outcome load fine.
    TLoadOutcome LoadFile(const std::string& path) override {
        std::string name = fs::path(path).filename().string();
        calls.push_back("load " + name);
        if (duringLoad) duringLoad(name);
        auto o = outcome.find(name);
        return o == outcome.end() ? TLoadOutcome::loaded : o->second;
    }
    // Counts each composition and always reports success.
    bool ComposeBorder() override {
        ++composes;
        return true;
    }
    std::map<std::string, bool> saveFails;  // by file name
    // A name's presence in saveFails makes its save fail; the mapped value is not read.
    TSaveOutcome SaveFile(const std::string& path) override {
        const std::string name = fs::path(path).filename().string();
        calls.push_back("save " + name);
        return saveFails.count(name) ? TSaveOutcome::Failed() : TSaveOutcome::Saved();
    }
};

// steps is declared before form, which gets its address, so it is built first and destroyed after
// the form; the suite sets up the shared test application before any widget exists.
struct MainFormTest : ::testing::Test {
    static void SetUpTestSuite() { EnsureTestApplication(); }
    TScriptedDialogs dialogs;
    FakeSteps steps;
    TMainForm form{&steps};
    TempDir dir;

    void SetUp() override { form.Show(); }
    void Files(std::initializer_list<const char*> names) { quillet::test::MakeFiles(dir.path(), names); }
    // Sets the source folder and presses the run button; the tests read the results right after it
    // returns.
    void RunOn(const std::string& text) {
        form.edtCheckDir.SetText(text);
        form.Button3.Click();
    }
    // Edit1 to Edit4 hold top, left, right and bottom, the order BorderSettings is compared in
    // below.
    std::vector<std::string> Widths() {
        return {form.Edit1.Text(), form.Edit2.Text(), form.Edit3.Text(), form.Edit4.Text()};
    }
};

}  // namespace

// Checks the designed layout: all four widths 2 on up-downs from 0 to 1000 without wrap, uniform
// mode on, a white border colour also shown in Label10's font, an empty file list and no
// composition before any edit.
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

// In uniform mode a typed width is copied into all four edits and composes the preview at least
// once; writing the text an edit already holds raises no change, so composes stays 0.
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
    // Focus moves to the check box first, as a user's click would, before it is unchecked;
    // unchecking alone must not compose.
    form.CheckBox1.Widget()->setFocus();
    form.CheckBox1.SetChecked(false);
    EXPECT_EQ(steps.composes, 0);  // the box alone changes nothing
    EXPECT_THAT(Widths(), ElementsAre("2", "2", "2", "2"));
    // In per-edge mode only Edit2, the left width, changes, and the one change composes once.
    form.Edit2.SetText("5");
    EXPECT_THAT(Widths(), ElementsAre("2", "5", "2", "2"));
    EXPECT_EQ(steps.composes, 1);
    TBorderSettings s = form.BorderSettings();
    EXPECT_EQ(std::vector<int>({s.top, s.left, s.right, s.bottom}), std::vector<int>({2, 5, 2, 2}));
    EXPECT_FALSE(s.uniform);
}

// Typing 345 over a selected edit keeps 34, the two-character limit, and uniform mode spreads it.
// The arrows ignore that limit: from 99, 901 steps up reach 1000, shown with a thousands
// separator, and BorderSettings reads it back as 1000. Typing one more digit at the end leaves the
// text at 1,000.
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

// The dialog answers are used in queue order: the first press picks red and repaints Label10, the
// second is cancelled and keeps red. The first dialog opens at black although the border is white,
// the second at the colour chosen before.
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

// The cancelled first press leaves the typed path; the second sets the chosen one, its bytes kept
// as given.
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

// The empty and the whitespace-only path get the same message, a missing folder its own, and a
// folder given with a trailing slash is run. Of its three files only a.jpg is loaded, composed and
// saved; the damaged b.tif is loaded and left, and c.txt is never opened. Every dialog carries the
// application title, and afterwards the bar is back at 0 with maximum 3 and the run button
// enabled.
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

// During the first load both the exit button and Close are refused, each with the same message;
// the run goes on to the end and the window stays. Once idle, the exit button closes at once with
// no dialog.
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

// The run button is disabled while a run is going, and even a direct call to its handler is turned
// away, so each file is loaded and saved once and only the completion message shows.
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

// An open error thrown while loading b.jpg ends the run: c.jpg is never loaded, one error dialog
// shows the exception text with a full stop added and the application title, the bar returns to 0,
// the run button is enabled again and the window still closes.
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

// The closing message keeps its text and lists, in its details, every file
// the run left alone with the reason, in the order the run met them: the
// sub-folders' files first, a folder that could not be read where its files
// would have come, a name's odd bytes escaped.
TEST_F(MainFormTest, TheClosingMessageListsEveryUntouchedFileWithItsReason) {
    // a/ holds two failing files and a deep folder that cannot be read; bad\xFF.jpg has a byte
    // that is not valid text; f.txt is not an image and so is not reported.
    Files({"a/1.jpg", "a/2.tif", "b.jpg", "c.tif", "d.jpg", "e.jpg", "f.txt", "bad\xFF.jpg"});
    const fs::path deep = quillet::test::MakeDeepFolders(dir / "a", "x.jpg");
    steps.outcome = {{"1.jpg", TLoadOutcome::damaged},
                     {"2.tif", TLoadOutcome::unsupported},
                     {"c.tif", TLoadOutcome::tooLarge},
                     {"d.jpg", TLoadOutcome::failed},
                     {"bad\xFF.jpg", TLoadOutcome::failed}};
    steps.saveFails = {{"e.jpg", true}};
    RunOn(dir.path().string());
    // Removed before the assertions, so a failing ASSERT cannot leave the deep folders behind.
    quillet::test::RemoveDeepFolders(deep);
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[0].text, "加框处理完成");
    EXPECT_EQ(dialogs.Shown()[0].details, "");
    EXPECT_EQ(dialogs.Shown()[1].text, "有 7 个文件无法读取或已损坏，未作修改");
    const std::vector<std::string> lines = Lines(dialogs.Shown()[1].details);
    const std::string d = dir.path().string();
    // Seven lines: the unreadable folder plus the six files whose load or save failed; b.jpg
    // succeeded and f.txt is skipped.
    ASSERT_EQ(lines.size(), 7u) << dialogs.Shown()[1].details;
    // The unreadable folder lies deep below a/, so its files came first.
    EXPECT_EQ(lines[0].rfind("目录无法读取：" + deep.string() + "/", 0), 0u) << lines[0];
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ElementsAre("已损坏：" + d + "/a/1.jpg", "不支持的格式：" + d + "/a/2.tif",
                            "无法读取：" + d + "/bad\\xFF.jpg", "图像过大：" + d + "/c.tif",
                            "无法读取：" + d + "/d.jpg", "无法写入：" + d + "/e.jpg"));

    // The next run lists its own files only.
    steps.outcome.clear();
    // The second run has no scripted load outcomes and only b.jpg failing to save, and the deep
    // folders are gone, so its details hold that single line.
    steps.saveFails = {{"b.jpg", true}};
    dialogs.Clear();
    RunOn(dir.path().string());
    EXPECT_THAT(dialogs.Messages(), ElementsAre("加框处理完成", "有 1 个文件无法读取或已损坏，未作修改"));
    EXPECT_EQ(dialogs.Shown()[1].details, "无法写入：" + d + "/b.jpg");
}

// Thousands of files left alone: the details list the first thousand and
// say how many more there are.
TEST_F(MainFormTest, ThousandsOfUntouchedFilesListTheFirstThousand) {
    for (int i = 0; i < 2500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.jpg", i);
        quillet::test::MakeFile(dir / name);
        steps.outcome[name] = TLoadOutcome::damaged;
    }
    RunOn(dir.path().string());
    ASSERT_THAT(dialogs.Messages(), ElementsAre("加框处理完成", "有 2500 个文件无法读取或已损坏，未作修改"));
    const std::vector<std::string> lines = Lines(dialogs.Shown()[1].details);
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(lines.front(), "已损坏：" + (dir / "0000.jpg").string());
    EXPECT_EQ(lines[999], "已损坏：" + (dir / "0999.jpg").string());
    EXPECT_EQ(lines.back(), "另有 1500 个未列出");
}

// The window with its own views and steps, as the program starts it.
struct MainFormViews : ::testing::Test {
    // Registers the built-in file formats and codecs once per suite, so runs read and write real
    // files; the form is built without test steps and uses its own.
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
    // Uniform mode is on, so 5 in Edit1 reaches Edit2 and Edit4 and composes on the empty first
    // view.
    form.Edit1.SetText("5");
    EXPECT_THAT(std::vector<std::string>({form.Edit2.Text(), form.Edit4.Text()}), ElementsAre("5", "5"));
    EXPECT_EQ(form.ImageView2.Background(), clBtnFace);

    // The 128x128 image bordered top 1, left 2, right 3, bottom 4 must come out 2 + 128 + 3 = 133
    // wide and 1 + 128 + 4 = 133 high.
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
    // A 128x128 three-channel image decodes to 128 * 128 * 3 = 49152 bytes; a cap one byte below
    // that leaves the file byte for byte as it was and counts it as not processed, while a cap of
    // exactly 49152 lets it be bordered.
    form.maxImageBytes = 128 * 128 * 3 - 1;
    form.Button3.Click();
    EXPECT_THAT(dialogs.Messages(), ElementsAre("加框处理完成", "有 1 个文件无法读取或已损坏，未作修改"));
    EXPECT_EQ(quillet::test::ReadFileBytes(dir / "a.jpg"), original);
    form.maxImageBytes = 128 * 128 * 3;
    form.Button3.Click();
    EXPECT_NE(quillet::test::ReadFileBytes(dir / "a.jpg"), original);
    // Puts the global cap back to its default so later tests start from it.
    IEGlobalSettings().maxImageBytes = kIEDefaultMaxImageBytes;
}

// The window borders every page of a multi-page TIFF in its own layout, and
// says once that its bilevel pages took black for a red border.
TEST_F(MainFormViews, RunBordersEveryPageOfATiffAndSaysWhyABilevelBorderIsBlack) {
    // Builds scan.TIF, whose upper-case extension is still picked up, from three pages: a 60x40
    // bilevel Group 4 page, the 70x46 built-in rose as LZW colour, and the bilevel page again.
    // With the default border of 2 on each side they must become 64x44, 74x50 and 64x44, each
    // keeping its compression, and the bilevel note appears once for two bilevel pages.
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

// A damaged file, a file of another format under an image's name and a good
// file: the good one is bordered, and the closing message keeps its text and
// lists the other two, in the order of the walk, with their reasons.
TEST_F(MainFormViews, TheClosingMessageSaysWhichFilesWereLeftAndWhy) {
    using quillet::test::Quote;
    using quillet::test::ReadFileBytes;
    // b-good.jpg gets the default 2 pixels on each side: 128 + 4 = 132.
    fs::copy_file(quillet::test::TestDataDir() / "pillow/hopper.jpg", dir / "b-good.jpg");  // 128 x 128
    fs::create_directory(dir / "scans");
    const std::string whole =
        quillet::test::RunCommand("convert -size 96x64 gradient:red-blue ppm:- | cjpeg");
    // Cut in the middle of the scan's data and closed with an end marker.
    const size_t sos = whole.rfind("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // The cut lands halfway between the last start-of-scan marker and the end, e.g. a marker at
    // 600 in 3000 bytes gives 1800; while the byte before the cut is 0xFF the cut moves on, so the
    // kept data never ends on a marker's first byte.
    size_t cut = (sos + whole.size()) / 2;
    while (uint8_t(whole[cut - 1]) == 0xFF) ++cut;
    const std::string cutBytes = whole.substr(0, cut) + "\xFF\xD9";
    quillet::test::WriteFileBytes(dir / "scans/c-cut.jpg", cutBytes);
    // A PNG under a TIFF's name.
    const std::string foreignBytes = quillet::test::RunCommand("convert rose: png:-");
    // A PNG under a .tif name must be reported as unreadable rather than damaged.
    quillet::test::WriteFileBytes(dir / "a-foreign.tif", foreignBytes);

    form.edtCheckDir.SetText(dir.path().string());
    form.Button3.Click();
    // The details follow the walk: scans/c-cut.jpg comes before a-foreign.tif, as sub-folder files
    // did in the earlier run, and both bad files stay unchanged on disk.
    ASSERT_THAT(dialogs.Messages(), ElementsAre("加框处理完成", "有 2 个文件无法读取或已损坏，未作修改"));
    EXPECT_EQ(dialogs.Shown()[1].details, "已损坏：" + (dir / "scans/c-cut.jpg").string() + "\n" +
                                              "无法读取：" + (dir / "a-foreign.tif").string());
    EXPECT_EQ(ReadFileBytes(dir / "scans/c-cut.jpg"), cutBytes);
    EXPECT_EQ(ReadFileBytes(dir / "a-foreign.tif"), foreignBytes);
    EXPECT_EQ(quillet::test::RunCommand("identify -format '%w %h' " + Quote(dir / "b-good.jpg")), "132 132");
}
