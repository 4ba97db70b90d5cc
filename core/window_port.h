#pragma once

#include "core/controls.h"
#include "core/display.h"

// The window as the logic sees it: the display, and apart from it only the program's own
// rules the handlers rely on, which the shell keeps: a timer's, and a box's handler raised
// when the program changes the box.
class WindowPort : public WindowDisplay {
public:
    // Enabling starts a fresh interval; disabling cancels the pending tick.
    virtual void SetTimerEnabled(TimerId timer, bool enabled) = 0;
    virtual bool TimerEnabled(TimerId timer) const = 0;

    // Setting a box from the program raises its click handler, as a user's click would.
    virtual void SetOptionChecked(OptionBox box, bool checked) = 0;
};
