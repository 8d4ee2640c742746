#include "platform/toolkit/TDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextEdit>
#include <QTranslator>

#include "platform/fs/PathText.h"
#include "platform/toolkit/TApplication.h"
#include "platform/toolkit/TControl.h"

namespace {

// The message box names its details button through its own translations,
// which Qt does not bring for Chinese here: the two texts, in the window's
// language, for the time a box is up.
class TDetailsButtonTexts : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (qstrcmp(context, "QMessageBox") != 0) return {};
        if (qstrcmp(source, "Show Details...") == 0) return QStringLiteral("显示详细信息...");
        if (qstrcmp(source, "Hide Details...") == 0) return QStringLiteral("隐藏详细信息...");
        return {};
    }
    bool isEmpty() const override { return false; }
};

struct TScopedTranslator {
    QTranslator& t;
    explicit TScopedTranslator(QTranslator& translator) : t(translator) { QCoreApplication::installTranslator(&t); }
    ~TScopedTranslator() { QCoreApplication::removeTranslator(&t); }
};

// The details are there to be read and copied into a report: one entry a
// line, wide and tall enough for paths, selectable by mouse and keyboard.
void ShapeDetailsArea(QMessageBox& box) {
    for (QTextEdit* details : box.findChildren<QTextEdit*>()) {
        details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        details->setFocusPolicy(Qt::StrongFocus);
        details->setLineWrapMode(QTextEdit::NoWrap);
        details->setMinimumWidth(details->fontMetrics().averageCharWidth() * 80);
        details->setFixedHeight(details->fontMetrics().lineSpacing() * 12);
    }
}

class TQtDialogs : public TDialogs {
public:
    bool ChooseColor(TColor& color) override {
        QColor chosen = QColorDialog::getColor(ToQColor(color), QApplication::activeWindow());
        if (!chosen.isValid()) return false;
        color = FromQColor(chosen);
        return true;
    }
    bool SelectDirectory(const std::string& title, std::string& path) override {
        QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString::fromStdString(title),
                                                        QString(), QFileDialog::ShowDirsOnly);
        if (dir.isEmpty()) return false;
        // The file system's own bytes for the name.
        path = QFile::encodeName(dir).toStdString();
        return true;
    }
    void MessageBox(const std::string& text, const std::string& title, const std::string& details) override {
        TDetailsButtonTexts texts;
        TScopedTranslator use(texts);
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        if (!details.empty()) {
            box.setDetailedText(QString::fromStdString(details));
            ShapeDetailsArea(box);
        }
        box.exec();
    }
    void ErrorBox(const std::string& text, const std::string& title) override {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
};

TDialogs* installed = nullptr;

}  // namespace

TDialogs& Dialogs() {
    static TQtDialogs real;
    return installed ? *installed : real;
}

void SetDialogs(TDialogs* dialogs) { installed = dialogs; }

void ShowMessage(const std::string& text, const std::string& details) {
    Dialogs().MessageBox(EscapeInvalidUtf8(text), Application().Title(), EscapeInvalidUtf8(details));
}
