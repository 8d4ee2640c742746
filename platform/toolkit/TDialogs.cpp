#include "platform/toolkit/TDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "platform/fs/PathText.h"
#include "platform/toolkit/TApplication.h"
#include "platform/toolkit/TControl.h"

namespace {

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
    void MessageBox(const std::string& text, const std::string& title) override {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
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

void ShowMessage(const std::string& text) { Dialogs().MessageBox(EscapeInvalidUtf8(text), Application().Title()); }
