#pragma once

#include <string>

enum class TimerId { Timer1, Timer2, Timer3 };

// The poll once a second; a streaming step every 2 ms; the completion 1 ms after the last step.
constexpr int TimerIntervalMs(TimerId timer)
{
    return timer == TimerId::Timer1 ? 1000 : timer == TimerId::Timer2 ? 2 : 1;
}
enum class OptionBox { C1, C2, C3 };
inline constexpr OptionBox kOptionBoxes[] = {OptionBox::C1, OptionBox::C2, OptionBox::C3};
// "c1", "c2", "c3": how the command line and the history name a box.
constexpr const char* OptionName(OptionBox box)
{
    return box == OptionBox::C1 ? "c1" : box == OptionBox::C2 ? "c2" : "c3";
}

// Everything the logic does to the window. Texts are UTF-8. The controls' names (B1, LB, G6,
// Timer1, ...) and the re-entrancy rules are explained in app/README.md and shell/README.md.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual void LogAppend(const std::string& line) = 0;
    virtual void LogClear() = 0;
    virtual void SetStatusText(const std::string& text) = 0;  // Label1
    virtual void SetCaption(const std::string& text) = 0;

    // Enabling starts a fresh interval; disabling cancels the pending tick.
    virtual void SetTimerEnabled(TimerId timer, bool enabled) = 0;
    virtual bool TimerEnabled(TimerId timer) const = 0;

    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;

    virtual void SetUpdateButtonEnabled(bool enabled) = 0;  // B1
    virtual void SetOptionsEnabled(bool enabled) = 0;       // G6

    // Setting a box from the program raises its click handler, as a user's click would.
    virtual void SetOptionChecked(OptionBox box, bool checked) = 0;
    virtual bool OptionChecked(OptionBox box) const = 0;

    virtual void SetDiagnosticText(const std::string& text) = 0;  // E1

    // Owner-less box with an empty caption, no icon and OK. Returns after OK; meanwhile
    // timers, device events and clicks on the main window go on.
    virtual void ShowMessage(const std::string& text) = 0;

    // The user's documents folder (UTF-8); empty when there is none. The backup makes it when
    // it is missing in an existing home.
    virtual std::string DocumentsFolder() = 0;
};
