/*
 * Execute works on a copy, so a cancelled dialog leaves Color() unchanged.
 */
#include "platform/toolkit/TColorDialog.h"

#include "platform/toolkit/TDialogs.h"

bool TColorDialog::Execute() {
    TColor c = color_;
    if (!Dialogs().ChooseColor(c)) return false;
    color_ = c;
    return true;
}
