#include "platform/toolkit/TEdit.h"

#include <QLineEdit>
#include <QValidator>

// Qt's own maximum length also cuts text set from code (a width of 1000
// shows as "1,000" in a 2-character edit), so typing is limited here: the
// validator sees only what the user types or pastes. An edit that is longer
// than the limit may still be shortened.
class TEditLengthValidator : public QValidator {
public:
    explicit TEditLengthValidator(TEdit* edit) : QValidator(edit->Widget()), edit_(edit) {}
    State validate(QString& input, int&) const override {
        const int max = edit_->maxLength_;
        if (edit_->settingText_ || max <= 0 || input.size() <= max) return Acceptable;
        // The line already holds the edited text here; compare with the text
        // before the edit.
        return input.size() <= QString::fromStdString(edit_->lastText_).size() ? Acceptable : Invalid;
    }

private:
    TEdit* edit_;
};

TEdit::TEdit(TControl* parent, const std::string& name) : TControl(parent, name, new QLineEdit) {
    Line()->setValidator(new TEditLengthValidator(this));
    QObject::connect(Line(), &QLineEdit::textChanged, Line(), [this] { TextChanged(); });
}

QLineEdit* TEdit::Line() const { return static_cast<QLineEdit*>(Widget()); }

std::string TEdit::Text() const { return Line()->text().toStdString(); }

void TEdit::SetText(const std::string& text) {
    settingText_ = true;
    Line()->setText(QString::fromStdString(text));
    settingText_ = false;
}

void TEdit::TextChanged() {
    std::string now = Text();
    if (now == lastText_) return;
    lastText_ = now;
    Fire(OnChange);
}
