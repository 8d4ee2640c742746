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
        int max = edit_->maxLength_;
        if (max <= 0 || input.size() <= max || input.size() <= edit_->Line()->text().size()) return Acceptable;
        return Invalid;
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

void TEdit::SetText(const std::string& text) { Line()->setText(QString::fromStdString(text)); }

void TEdit::TextChanged() {
    std::string now = Text();
    if (now == lastText_) return;
    lastText_ = now;
    Fire(OnChange);
}
