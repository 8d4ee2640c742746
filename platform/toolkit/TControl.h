#pragma once
// Base of the window's controls: a named control over one Qt widget, placed
// by left, top, width and height inside its parent.
#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "imaging/IETypes.h"

class TControl;
using TNotifyEvent = std::function<void(TControl& sender)>;

enum TAlign { alNone, alLeft, alClient };

QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);

class TControl {
public:
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return name_; }
    TControl* Parent() const { return parent_; }
    QWidget* Widget() const { return widget_; }

    void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    bool Enabled() const;
    void SetEnabled(bool e);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign a);

    // Font by family (with fallbacks, the first one present wins) and
    // height in pixels.
    void SetFont(const std::vector<std::string>& families, int pixelHeight);

protected:
    TControl(TControl* parent, const std::string& name, QWidget* widget);
    // Runs an event handler through the application's exception handling.
    void Fire(const TNotifyEvent& handler);
    void RealignChildren();

private:
    std::string name_;
    TControl* parent_;
    QPointer<QWidget> widget_;
    std::vector<TControl*> children_;
    TAlign align_ = alNone;
    bool visible_ = true;
};
