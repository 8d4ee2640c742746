/*
 * Base of the toolkit's controls. Each TControl holds a Qt widget, mirrors the parent relation in
 * its own children_ list, and lays out children by their alignment. Changes to bounds or alignment
 * re-run the parent's RealignChildren. Widget signals reach handlers through Fire and
 * Application().Dispatch.
 */
#include "platform/toolkit/TControl.h"

#include <algorithm>

#include <QStringList>

#include "platform/toolkit/TApplication.h"

QColor ToQColor(TColor c) {
    TColor rgb = IEResolveColor(c);
    // TColor keeps red in the low byte: 0x0000FF is red and 0xFF0000 is blue.
    return QColor(rgb & 0xFF, rgb >> 8 & 0xFF, rgb >> 16 & 0xFF);
}

TColor FromQColor(const QColor& c) {
    return static_cast<TColor>(c.red()) | static_cast<TColor>(c.green()) << 8 | static_cast<TColor>(c.blue()) << 16;
}

TControl::TControl(TControl* parent, const std::string& name, QWidget* widget)
    : name_(name), parent_(parent), widget_(widget) {
    widget->setObjectName(QString::fromStdString(name));
    if (parent) {
        widget->setParent(parent->Widget());
        // Registration lets RealignChildren lay this control out and lets the destructor unlink
        // it.
        parent->children_.push_back(this);
        widget->setVisible(true);
    }
}

TControl::~TControl() {
    if (parent_) {
        auto& c = parent_->children_;
        // The parent's list must not keep a pointer to a control being destroyed.
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    // Orphaned children skip the unlink in their own destructors instead of touching this dead
    // list.
    for (TControl* child : children_) child->parent_ = nullptr;
    // A parent widget may have taken the widget with it already.
    delete widget_.data();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    widget_->setGeometry(left, top, width, height);
    if (parent_) parent_->RealignChildren();
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

void TControl::SetVisible(bool v) {
    visible_ = v;
    // A top-level form is shown by Show(); children follow their flag.
    if (parent_) widget_->setVisible(v);
}

bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool e) { widget_->setEnabled(e); }

void TControl::SetAlign(TAlign a) {
    align_ = a;
    if (parent_) parent_->RealignChildren();
}

void TControl::SetFont(const std::vector<std::string>& families, int pixelHeight) {
    QFont f = widget_->font();
    QStringList list;
    for (const std::string& s : families) list << QString::fromStdString(s);
    f.setFamilies(list);
    f.setPixelSize(pixelHeight);
    widget_->setFont(f);
}

void TControl::Fire(const TNotifyEvent& handler) {
    if (!handler) return;
    // The handler runs at once, with this control as sender, inside Dispatch's exception guard.
    Application().Dispatch([&] { handler(*this); });
}

void TControl::RealignChildren() {
    QRect area = widget_->contentsRect();
    for (TControl* c : children_) {
        // Left-aligned children take the full height at the current left edge, in list order, each
        // narrowing area. Two 100-wide children in a 500-wide area leave 300 from x 200.
        if (c->align_ == alLeft) {
            c->widget_->setGeometry(area.left(), area.top(), c->widget_->width(), area.height());
            area.setLeft(area.left() + c->widget_->width());
        }
    }
    // This second pass gives alClient children whatever is left after every alLeft child, whatever
    // their order in the list.
    for (TControl* c : children_)
        if (c->align_ == alClient) c->widget_->setGeometry(area);
}
