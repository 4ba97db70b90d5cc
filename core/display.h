#pragma once

#include <string>

#include "core/controls.h"

// What the program shows in the window and reads back from it, as every face carries it out.
// Texts are UTF-8. The controls' names (B1, LB, G6, Timer1, ...) and the re-entrancy rules are
// explained in app/README.md and shell/README.md. Not named `Display`: Xlib's type of that
// name reaches every file that includes Qt's GUI headers.
class WindowDisplay {
public:
    virtual ~WindowDisplay() = default;

    virtual void LogAppend(const std::string& line) = 0;
    virtual void LogClear() = 0;
    virtual void SetStatusText(const std::string& text) = 0;  // Label1
    virtual void SetCaption(const std::string& text) = 0;

    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;

    virtual void SetUpdateButtonEnabled(bool enabled) = 0;  // B1
    virtual void SetOptionsEnabled(bool enabled) = 0;       // G6

    // Shows a box's state; raises nothing (a box set by the program raises its handler
    // through WindowPort::SetOptionChecked, which the shell keeps).
    virtual void ShowOptionChecked(OptionBox box, bool checked) = 0;
    virtual bool OptionChecked(OptionBox box) const = 0;

    virtual void SetDiagnosticText(const std::string& text) = 0;  // E1

    // Owner-less box with an empty caption, no icon and OK. Returns after OK; meanwhile
    // timers, device events and clicks on the main window go on.
    virtual void ShowMessage(const std::string& text) = 0;

    // Called between the transfers of a long handler (a backup at a slow meter reads for
    // minutes): lets the system see the window alive, so it is not taken for hung, without
    // handling any event or running any handler meanwhile.
    virtual void KeepAlive() = 0;

    // The user's documents folder (UTF-8); empty when there is none. The backup makes it when
    // it is missing in an existing home.
    virtual std::string DocumentsFolder() = 0;
};
