/*
 * A framed group control whose caption is its title text.
 */
#pragma once
#include "platform/toolkit/TControl.h"

class TGroupBox : public TControl {
public:
    TGroupBox(TControl* parent, const std::string& name);
    std::string Caption() const;
    void SetCaption(const std::string& caption);
};
