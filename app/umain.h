#pragma once
// The main window: border settings on the left, the source folder, the run
// and exit buttons and the progress bar on the right; two hidden groups hold
// the image views that do the work of every run.
#include <memory>
#include <string>
#include <vector>

#include "app/TBatchRun.h"
#include "app/TBorderComposer.h"
#include "imaging/IEImageSizeCap.h"
#include "views/TImageView.h"
#include "platform/toolkit/TButton.h"
#include "platform/toolkit/TCheckBox.h"
#include "platform/toolkit/TColorDialog.h"
#include "platform/toolkit/TEdit.h"
#include "platform/toolkit/TForm.h"
#include "platform/toolkit/TGroupBox.h"
#include "platform/toolkit/TLabel.h"
#include "platform/toolkit/TProgressBar.h"
#include "platform/toolkit/TUpDown.h"

struct TMainFormTexts {
    static constexpr const char* title = "Quillet";
    static constexpr const char* busy = "正在处理不能退出";
    static constexpr const char* folderDialogTitle = "选择档案移交检查目录";
};

class TMainForm : public TForm {
public:
    // steps replaces the per-file steps over the two views (tests plug in
    // their own); null uses the views.
    explicit TMainForm(TFileSteps* steps = nullptr);
    ~TMainForm() override;

    // ---- border settings ----
    TGroupBox GroupBox4;
    TCheckBox CheckBox1;
    TLabel Label6;
    TEdit Edit1;
    TUpDown UpDown1;
    TLabel Label9;
    TEdit Edit4;
    TUpDown UpDown4;
    TLabel Label7;
    TEdit Edit2;
    TUpDown UpDown2;
    TLabel Label8;
    TEdit Edit3;
    TUpDown UpDown3;
    TLabel Label10;
    TButton Button2;
    // ---- paths and actions ----
    TGroupBox GroupBox1;
    TLabel lblCheckDir;
    TEdit edtCheckDir;
    TBitBtn btnSelDir1;
    TLabel Label11;
    TEdit Edit5;
    TBitBtn BitBtn1;
    TButton Button3;
    TButton Button4;
    TProgressBar ProgressBar1;
    // ---- hidden views ----
    TGroupBox GroupBox2;
    TGroupBox GroupBox3;
    TImageView ImageView1;
    TImageView ImageView2;
    TColorDialog ColorDialog1;

    TColor borderColor = clBlack;
    // The run's cap on one file's decoded size, in bytes (no control sets
    // it): a file above it is left untouched and counted as not processed.
    int64_t maxImageBytes = kIEDefaultMaxImageBytes;
    std::unique_ptr<std::vector<std::string>> fileList;

    // ---- handlers ----
    void FormCreate();
    void FormShow(TControl& sender);
    void FormDestroy();
    void FormCloseQuery(TForm& sender, bool& canClose);
    void Button2Click(TControl& sender);
    void btnSelDir1Click(TControl& sender);
    void Edit1Change(TControl& sender);
    void Button3Click(TControl& sender);
    void Button4Click(TControl& sender);

    // What the last run did (for the window's own messages and for tests).
    const TRunSummary& LastRun() const { return lastRun_; }
    // The widths, mode and colour as the composition reads them now.
    TBorderSettings BorderSettings();

private:
    class THost;
    void ComposeBorder();
    void CollectFiles(const std::string& folder, std::vector<std::string>& list, const std::string& mask);
    bool RunInProgress() const;

    std::unique_ptr<TFileSteps> ownSteps_;
    TFileSteps* steps_;
    std::unique_ptr<THost> host_;
    std::unique_ptr<TBatchRun> run_;
    TRunSummary lastRun_;
};
