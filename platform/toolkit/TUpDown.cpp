/*
 * Two auto-repeating arrow buttons, stacked in one widget, call Step. Step reads the position back
 * from the buddy edit, moves it by the increment with wrap or clamp, and writes the formatted
 * value into the buddy. An event filter on the buddy sends the Up and Down keys to Step as well.
 * The filter is a Qt child of the buddy's widget and is tracked by a QPointer. This control
 * deletes it when the buddy changes or the control goes, and finds nothing to delete if the
 * buddy's widget destroyed it first.
 */
#include "platform/toolkit/TUpDown.h"

#include <cstdint>

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/toolkit/TEdit.h"

namespace {

// The arrow keys in the buddy move the position, as on the desktop.
class TBuddyKeys : public QObject {
public:
    TBuddyKeys(TUpDown* owner, QObject* parent) : QObject(parent), owner_(owner) {}
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                owner_->Step(key == Qt::Key_Up);
                // The key is consumed, so the edit never handles it itself.
                return true;
            }
        }
        return QObject::eventFilter(obj, e);
    }

private:
    TUpDown* owner_;
};

QWidget* NewArrows() {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (Qt::ArrowType a : {Qt::UpArrow, Qt::DownArrow}) {
        auto* b = new QToolButton(w);
        b->setArrowType(a);
        b->setAutoRepeat(true);
        // The buttons take no focus, so keyboard focus stays in the buddy while the arrows are
        // clicked.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    return w;
}

// The buddy's text as a number: blanks around it and "," anywhere are
// ignored; false when anything else is there.
bool ParseBuddy(const std::string& text, long& value) {
    std::string digits;
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    for (size_t i = b; i < e; ++i) {
        char c = text[i];
        if (c == ',') continue;
        // A '-' is taken only before any digit. For example, "12-3" is refused, because the later
        // '-' falls to the digit check.
        if (c == '-' && digits.empty()) {
            digits += c;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits += c;
        // At most nine characters, counting a leading '-', so the largest value accepted is
        // 999999999. For example, " 1,234 " gives "1234", which is 1234.
        if (digits.size() > 9) return false;
    }
    if (digits.empty() || digits == "-") return false;
    value = std::stol(digits);
    return true;
}

}  // namespace

TUpDown::TUpDown(TControl* parent, const std::string& name) : TControl(parent, name, NewArrows()) {
    const auto buttons = Widget()->findChildren<QToolButton*>();
    for (QToolButton* b : buttons) {
        bool up = b->arrowType() == Qt::UpArrow;
        QObject::connect(b, &QToolButton::clicked, b, [this, up] { Step(up); });
    }
}

// If the buddy's widget already destroyed the filter as its child, the QPointer is null and
// nothing is deleted.
TUpDown::~TUpDown() { delete keys_.data(); }

void TUpDown::SetAssociate(TEdit* edit) {
    // Removes the previous buddy's key filter before taking a new buddy. Passing nullptr only
    // detaches.
    delete keys_.data();
    buddy_ = edit;
    if (!edit) return;
    keys_ = new TBuddyKeys(this, edit->Widget());
    edit->Widget()->installEventFilter(keys_);
    edit->SetText(FormatPosition(position_));
}

int TUpDown::Position() {
    long v = 0;
    // Unparsable text, or a value outside Min..Max, leaves position_ at the last valid value.
    if (buddy_ && ParseBuddy(buddy_->Text(), v) && v >= min_ && v <= max_) position_ = static_cast<int>(v);
    // The result is truncated to 16 bits: a stored 40000 reads as -25536.
    return static_cast<int16_t>(position_);
}

void TUpDown::SetPosition(int v) {
    // Clamped before storing, and the buddy gets the clamped value. With 0..100, SetPosition(150)
    // writes "150" nowhere; it writes "100".
    if (v < min_) v = min_;
    if (v > max_) v = max_;
    position_ = v;
    if (buddy_) buddy_->SetText(FormatPosition(v));
}

void TUpDown::Step(bool up) {
    int p = Position();
    int next = up ? p + increment_ : p - increment_;
    // Example with 0..100 and increment 10: from 95, up gives 105, which becomes 0 with wrap and
    // 100 without.
    if (next > max_) next = wrap_ ? min_ : max_;
    if (next < min_) next = wrap_ ? max_ : min_;
    // At an end without wrap, next equals p and nothing is written, so the buddy's text and its
    // OnChange are left alone.
    if (next != p) SetPosition(next);
}

std::string TUpDown::FormatPosition(int v) const {
    const std::string digits = std::to_string(v < 0 ? -static_cast<long>(v) : v);
    std::string out = v < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of following digits is a multiple of three:
        // 1234567 gives "1,234,567" and -1000 gives "-1,000".
        if (thousands_ && i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
