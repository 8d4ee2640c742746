/*
 * Builds the main window, wires its controls to one batch run, and lets the border controls drive
 * a preview composition. The constructor lays out the controls first, then makes the per-file
 * steps (its own TViewFileSteps over the two hidden views unless a TFileSteps is passed in), then
 * the THost adapter, then the TBatchRun that borrows both, and only then attaches the event
 * handlers. THost carries the run's progress and messages to the form and collects every file or
 * folder the run leaves untouched for the closing message. A run starts from Button3 with the
 * source folder text and the form's file list, and closing is refused while one is going.
 */
#include "app/umain.h"

#include "app/TUntouchedList.h"
#include "app/TViewFileSteps.h"
#include "platform/toolkit/TApplication.h"
#include "platform/toolkit/TDialogs.h"

namespace {

// Family lists passed whole to SetFont; kPathFont is used only by the source-folder label and
// edit.
const std::vector<std::string> kFormFont = {"Tahoma", "WenQuanYi Zen Hei", "Noto Sans CJK SC"};
const std::vector<std::string> kPathFont = {"SimSun", "宋体", "WenQuanYi Zen Hei", "Noto Sans CJK SC"};

void Place(TControl& c, int left, int top, int width, int height) { c.SetBounds(left, top, width, height); }

// The up-down is associated with the edit, and BorderSettings reads the up-down's position, not
// the edit's text; both start at 2 so that they agree before any change.
void SetUpWidth(TEdit& edit, TUpDown& updown, int left, int top) {
    Place(edit, left, top, 49, 21);
    edit.SetText("2");
    edit.SetMaxLength(2);
    Place(updown, left + 49, top, 16, 21);
    updown.SetMin(0);
    updown.SetMax(1000);
    updown.SetIncrement(1);
    updown.SetWrap(false);
    updown.SetThousands(true);
    updown.SetPosition(2);
    updown.SetAssociate(&edit);
}

}  // namespace

// The run's view of the window: its bar, its message boxes, its queue.
class TMainForm::THost : public TRunHost {
public:
    // Progress calls go straight to ProgressBar1; skips, failures and unreadable folders
    // accumulate in untouched_, whose details go out with the untouched message.
    explicit THost(TMainForm& f) : f_(f) {}
    void ProcessMessages() override { Application().ProcessMessages(); }
    int ProgressMax() const override { return f_.ProgressBar1.Max(); }
    void SetProgressMax(int max) override { f_.ProgressBar1.SetMax(max); }
    int ProgressPosition() const override { return f_.ProgressBar1.Position(); }
    void SetProgressPosition(int position) override { f_.ProgressBar1.SetPosition(position); }
    void ShowMessage(const std::string& text) override { ::ShowMessage(text); }
    // The closing message names, in its details, what it counts.
    void FileSkipped(const std::string& path, TLoadOutcome why) override {
        // The load outcome decides the reason the file is listed under.
        untouched_.Add(path, UntouchedReasonOf(why));
    }
    // The error text is dropped; every failed file is listed as not written.
    void FileFailed(const std::string& path, const std::string&) override {
        untouched_.Add(path, TUntouchedReason::notWritten);
    }
    void FolderUnreadable(const std::string& folder, const std::string&) override {
        untouched_.Add(folder, TUntouchedReason::folderUnreadable);
    }
    void ShowUntouchedMessage(const std::string& text) override { ::ShowMessage(text, untouched_.DetailsText()); }
    // Called by Button3Click before each run so that one run's list holds none of an earlier run's
    // entries.
    void StartRun() { untouched_.Clear(); }

private:
    TMainForm& f_;
    TUntouchedList untouched_;
};

// Each control is built with its parent group (or the form) as owner, matching the three sections
// declared in the header.
TMainForm::TMainForm(TFileSteps* steps)
    : TForm("MainForm"),
      GroupBox4(this, "GroupBox4"),
      CheckBox1(&GroupBox4, "CheckBox1"),
      Label6(&GroupBox4, "Label6"),
      Edit1(&GroupBox4, "Edit1"),
      UpDown1(&GroupBox4, "UpDown1"),
      Label9(&GroupBox4, "Label9"),
      Edit4(&GroupBox4, "Edit4"),
      UpDown4(&GroupBox4, "UpDown4"),
      Label7(&GroupBox4, "Label7"),
      Edit2(&GroupBox4, "Edit2"),
      UpDown2(&GroupBox4, "UpDown2"),
      Label8(&GroupBox4, "Label8"),
      Edit3(&GroupBox4, "Edit3"),
      UpDown3(&GroupBox4, "UpDown3"),
      Label10(&GroupBox4, "Label10"),
      Button2(&GroupBox4, "Button2"),
      GroupBox1(this, "GroupBox1"),
      lblCheckDir(&GroupBox1, "lblCheckDir"),
      edtCheckDir(&GroupBox1, "edtCheckDir"),
      btnSelDir1(&GroupBox1, "btnSelDir1"),
      Label11(&GroupBox1, "Label11"),
      Edit5(&GroupBox1, "Edit5"),
      BitBtn1(&GroupBox1, "BitBtn1"),
      Button3(&GroupBox1, "Button3"),
      Button4(&GroupBox1, "Button4"),
      ProgressBar1(&GroupBox1, "ProgressBar1"),
      GroupBox2(this, "GroupBox2"),
      GroupBox3(this, "GroupBox3"),
      steps_(steps) {
    SetCaption(TMainFormTexts::title);
    SetWindowBounds(182, 168, 856, 269);
    SetColor(clBtnFace);
    SetFont(kFormFont, 12);

    GroupBox4.SetCaption("边框设置");
    GroupBox4.SetBounds(0, 0, 305, 230);
    GroupBox4.SetAlign(alLeft);
    CheckBox1.SetCaption("匀称");
    Place(CheckBox1, 64, 19, 73, 17);
    CheckBox1.SetChecked(true);
    Label6.SetCaption("上");
    Label6.SetPosition(67, 49);
    SetUpWidth(Edit1, UpDown1, 83, 45);
    Label9.SetCaption("底");
    Label9.SetPosition(179, 49);
    SetUpWidth(Edit4, UpDown4, 203, 45);
    Label7.SetCaption("左");
    Label7.SetPosition(67, 84);
    SetUpWidth(Edit2, UpDown2, 83, 80);
    Label8.SetCaption("右");
    Label8.SetPosition(179, 84);
    SetUpWidth(Edit3, UpDown3, 203, 80);
    Label10.SetCaption("颜色");
    Label10.SetPosition(20, 120);
    Button2.SetCaption("颜色设置");
    Place(Button2, 72, 112, 75, 25);

    GroupBox1.SetCaption("路径设置");
    GroupBox1.SetAlign(alClient);
    lblCheckDir.SetFont(kPathFont, 12);
    lblCheckDir.SetCaption("源目录");
    lblCheckDir.SetPosition(16, 20);
    edtCheckDir.SetFont(kPathFont, 12);
    Place(edtCheckDir, 65, 16, 355, 20);
    btnSelDir1.SetCaption(". . .");
    Place(btnSelDir1, 427, 15, 33, 22);
    Label11.SetCaption("目标目录");
    Label11.SetPosition(16, 52);
    Label11.SetVisible(false);
    Place(Edit5, 65, 48, 355, 20);
    Edit5.SetVisible(false);
    BitBtn1.SetCaption(". . .");
    Place(BitBtn1, 427, 47, 33, 22);
    BitBtn1.SetVisible(false);
    Button3.SetCaption("Quillet ");
    Place(Button3, 288, 112, 75, 25);
    Button4.SetCaption("退出");
    Place(Button4, 384, 112, 75, 25);
    Place(ProgressBar1, 40, 176, 393, 17);
    ProgressBar1.SetMin(0);
    ProgressBar1.SetMax(100);
    ProgressBar1.SetPosition(0);

    // The views are never shown; their groups stay hidden.
    GroupBox2.SetCaption("原件");
    GroupBox2.SetBounds(0, 0, 353, 257);
    GroupBox2.SetVisible(false);
    GroupBox3.SetCaption("处理后 ");
    GroupBox3.SetBounds(0, 0, 353, 257);
    GroupBox3.SetVisible(false);

    // The lambdas read BorderSettings() and maxImageBytes when the steps call them, so later
    // control changes and later edits of that field reach every composition and load.
    if (!steps_) {
        ownSteps_ = std::make_unique<TViewFileSteps>(
            ImageView1, ImageView2, [this] { return BorderSettings(); }, [this] { return maxImageBytes; });
        steps_ = ownSteps_.get();
    }
    // host_ and steps_ must both exist before run_, which keeps references to them.
    host_ = std::make_unique<THost>(*this);
    run_ = std::make_unique<TBatchRun>(*steps_, *host_);

    // Handlers last: setting the defaults above composes nothing.
    for (TEdit* e : {&Edit1, &Edit2, &Edit3, &Edit4}) e->OnChange = [this](TControl& s) { Edit1Change(s); };
    Button2.OnClick = [this](TControl& s) { Button2Click(s); };
    btnSelDir1.OnClick = [this](TControl& s) { btnSelDir1Click(s); };
    Button3.OnClick = [this](TControl& s) { Button3Click(s); };
    Button4.OnClick = [this](TControl& s) { Button4Click(s); };
    OnShow = [this](TControl& s) { FormShow(s); };
    OnCloseQuery = [this](TForm& s, bool& canClose) { FormCloseQuery(s, canClose); };

    // fileList must exist before Button3Click dereferences it; FormDestroy releases it.
    FormCreate();
}

// The handlers capture this, so they are cleared first and nothing raised while the members are
// torn down reaches the form.
TMainForm::~TMainForm() {
    OnCloseQuery = nullptr;
    OnShow = nullptr;
    for (TEdit* e : {&Edit1, &Edit2, &Edit3, &Edit4}) e->OnChange = nullptr;
    FormDestroy();
}

void TMainForm::FormCreate() { fileList = std::make_unique<std::vector<std::string>>(); }

// Each show resets the border colour to white, over the header's black default, and the colour
// label's font shows the current colour.
void TMainForm::FormShow(TControl&) {
    borderColor = clWhite;
    Label10.SetFontColor(clWhite);
}

void TMainForm::FormDestroy() { fileList.reset(); }

// A progress bar left at any position other than 0 counts as busy, as well as the run reporting
// itself running.
bool TMainForm::RunInProgress() const { return ProgressBar1.Position() != 0 || run_->Running(); }

void TMainForm::FormCloseQuery(TForm&, bool& canClose) {
    // Closing in the middle of the loop would destroy what the loop uses;
    // this covers the title bar and the keyboard as well as "退出".
    if (RunInProgress()) {
        ::ShowMessage(TMainFormTexts::busy);
        // Setting canClose to false vetoes the close.
        canClose = false;
    }
}

void TMainForm::Button2Click(TControl&) {
    // A cancelled dialog leaves the colour unchanged.
    if (ColorDialog1.Execute()) {
        borderColor = ColorDialog1.Color();
        Label10.SetFontColor(borderColor);
    }
}

void TMainForm::btnSelDir1Click(TControl&) {
    std::string path;
    // A cancelled folder selection leaves the edit's text as it was.
    if (Dialogs().SelectDirectory(TMainFormTexts::folderDialogTitle, path)) edtCheckDir.SetText(path);
}

// With uniform checked, typing 5 into Edit2 sets all four edits to 5; the handler re-enters for
// each edit that changed, and those calls change nothing, so it stops. Every entry, uniform or
// not, composes a preview.
void TMainForm::Edit1Change(TControl& sender) {
    if (CheckBox1.Checked()) {
        // Each SetText that changes an edit runs this handler again for that
        // edit; the cascade ends once all four agree.
        const std::string text = static_cast<TEdit&>(sender).Text();
        Edit1.SetText(text);
        Edit2.SetText(text);
        Edit3.SetText(text);
        Edit4.SetText(text);
    }
    ComposeBorder();
}

void TMainForm::Button3Click(TControl&) {
    // The loop yields once per file, so this can be reached again while a
    // run is in progress: start nothing then.
    if (run_->Running()) return;
    // The guard re-enables Button3 on every way out of Run, an exception included.
    struct Enable {
        TButton& b;
        ~Enable() { b.SetEnabled(true); }
    } enable{Button3};
    Button3.SetEnabled(false);
    // Cleared first, so a Run that throws leaves an empty summary rather than the previous run's.
    lastRun_ = TRunSummary{};
    host_->StartRun();
    lastRun_ = run_->Run(edtCheckDir.Text(), *fileList);
}

// Close passes through FormCloseQuery again, which repeats the busy check.
void TMainForm::Button4Click(TControl&) {
    if (RunInProgress()) {
        ::ShowMessage(TMainFormTexts::busy);
        return;
    }
    Close();
}

// UpDown1 is top, UpDown2 left, UpDown3 right and UpDown4 bottom; the colour comes from
// borderColor, not from any control.
TBorderSettings TMainForm::BorderSettings() {
    TBorderSettings s;
    s.top = UpDown1.Position();
    s.left = UpDown2.Position();
    s.right = UpDown3.Position();
    s.bottom = UpDown4.Position();
    s.uniform = CheckBox1.Checked();
    s.color = borderColor;
    return s;
}

// The preview composition: nothing is saved from it, so a canvas that
// could not be had needs no answer here.
void TMainForm::ComposeBorder() { (void)steps_->ComposeBorder(); }

// Delegates to TBatchRun's static collector.
void TMainForm::CollectFiles(const std::string& folder, std::vector<std::string>& list, const std::string& mask) {
    TBatchRun::CollectFiles(folder, list, mask);
}
