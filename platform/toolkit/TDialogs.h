#pragma once
// Every dialog and message box of the window goes through one interface, so
// tests replace the real (modal) ones with a script.
#include <string>

#include "imaging/IETypes.h"

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Colour dialog opened on color; true and the chosen colour in color when
    // confirmed, false (color unchanged) when cancelled.
    virtual bool ChooseColor(TColor& color) = 0;
    // Folder-browse dialog with the title, file-system folders only, no root
    // and nothing preselected; true and the full path when one is picked.
    virtual bool SelectDirectory(const std::string& title, std::string& path) = 0;
    // Modal message box with an OK button. Non-empty details go in the box's
    // details area, folded away behind its "显示详细信息" button, as
    // selectable text.
    virtual void MessageBox(const std::string& text, const std::string& title, const std::string& details) = 0;
    // The standard error box for an exception that reached the application.
    virtual void ErrorBox(const std::string& text, const std::string& title) = 0;
};

// The dialogs in use: the real ones unless a script was installed.
TDialogs& Dialogs();
// Installs replacement dialogs (not owned); nullptr restores the real ones.
void SetDialogs(TDialogs* dialogs);

// Modal message box with OK, titled with the application title; details,
// when given, in its details area.
void ShowMessage(const std::string& text, const std::string& details = {});
