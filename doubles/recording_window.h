#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/window_port.h"

// The window port of the tests below the shell: remembers everything the logic did to the
// window.
class RecordingWindow final : public WindowPort {
public:
    std::vector<std::string> log;       // the lines now in LB
    std::vector<std::string> messages;  // every message box opened
    std::string status;                 // Label1
    std::string caption;
    std::map<TimerId, bool> timers{{TimerId::Timer1, true}, {TimerId::Timer2, false},
                                   {TimerId::Timer3, false}};
    int progress_max = 127;
    int progress_position = 0;
    std::vector<int> progress_history;  // every position set, in order
    bool update_enabled = false;        // B1
    bool options_enabled = true;        // G6
    std::map<OptionBox, bool> checked{{OptionBox::C1, false}, {OptionBox::C2, false},
                                      {OptionBox::C3, false}};
    std::string diagnostic;  // E1
    std::string documents_folder;

    // A box's click handler, raised when the program changes the box (as the real window does).
    std::function<void(OptionBox)> on_option_changed;
    // Runs while a message box is open, standing in for the events of its nested loop.
    std::function<void(const std::string&)> while_message_open;

    bool TimerOn(TimerId timer) const { return timers.at(timer); }

    void LogAppend(const std::string& line) override { log.push_back(line); }
    void LogClear() override { log.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetCaption(const std::string& text) override { caption = text; }
    void SetTimerEnabled(TimerId timer, bool enabled) override { timers[timer] = enabled; }
    bool TimerEnabled(TimerId timer) const override { return timers.at(timer); }
    void SetProgressMax(int maximum) override { progress_max = maximum; }
    void SetProgressPosition(int position) override
    {
        progress_position = position;
        progress_history.push_back(position);
    }
    void SetUpdateButtonEnabled(bool enabled) override { update_enabled = enabled; }
    void SetOptionsEnabled(bool enabled) override { options_enabled = enabled; }
    void SetOptionChecked(OptionBox box, bool value) override
    {
        const bool changed = checked[box] != value;
        checked[box] = value;
        if (changed && on_option_changed) on_option_changed(box);
    }
    bool OptionChecked(OptionBox box) const override { return checked.at(box); }
    void SetDiagnosticText(const std::string& text) override { diagnostic = text; }
    std::string DocumentsFolder() override { return documents_folder; }
    void ShowMessage(const std::string& text) override
    {
        messages.push_back(text);
        if (while_message_open) while_message_open(text);
    }
};
