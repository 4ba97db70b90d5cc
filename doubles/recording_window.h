#pragma once

#include <functional>
#include <map>

#include "core/window_port.h"
#include "doubles/recorded_display.h"

// The window port of the tests below the shell: remembers everything the logic did to the
// window.
class RecordingWindow final : public RecordedDisplay<WindowPort> {
public:
    std::map<TimerId, bool> timers{{TimerId::Timer1, true}, {TimerId::Timer2, false},
                                   {TimerId::Timer3, false}};
    std::map<OptionBox, bool> checked{{OptionBox::C1, false}, {OptionBox::C2, false},
                                      {OptionBox::C3, false}};

    // A box's click handler, raised when the program changes the box (as the real window does).
    std::function<void(OptionBox)> on_option_changed;

    bool TimerOn(TimerId timer) const { return timers.at(timer); }

    void SetTimerEnabled(TimerId timer, bool enabled) override { timers[timer] = enabled; }
    bool TimerEnabled(TimerId timer) const override { return timers.at(timer); }
    void ShowOptionChecked(OptionBox box, bool value) override { checked[box] = value; }
    bool OptionChecked(OptionBox box) const override { return checked.at(box); }
    void SetOptionChecked(OptionBox box, bool value) override
    {
        const bool changed = checked[box] != value;
        ShowOptionChecked(box, value);
        if (changed && on_option_changed) on_option_changed(box);
    }
};
