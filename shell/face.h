#pragma once

#include <chrono>
#include <string>

#include "core/window_port.h"

// What a face (the Qt window, the Win32 window, the command line, a test) does for the shell:
// shows what the program says, runs the three timers and asks the user. Texts are UTF-8.
// The shell keeps the timers' rules and raises the boxes' handlers; a face only carries
// them out.
class Face {
public:
    virtual ~Face() = default;

    virtual void LogAppend(const std::string& line) = 0;
    virtual void LogClear() = 0;
    virtual void SetStatusText(const std::string& text) = 0;  // Label1
    virtual void SetCaption(const std::string& text) = 0;

    // Called only for a timer that is off: it ticks every `interval` from now until stopped.
    virtual void StartTimer(TimerId timer, std::chrono::milliseconds interval) = 0;
    // Called only for a timer that is on: no tick of it is delivered any more.
    virtual void StopTimer(TimerId timer) = 0;

    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetUpdateButtonEnabled(bool enabled) = 0;  // B1
    virtual void SetOptionsEnabled(bool enabled) = 0;       // G6

    // Shows a box's state; raises nothing (the shell calls the box's handler).
    virtual void ShowOptionChecked(OptionBox box, bool checked) = 0;
    virtual bool OptionChecked(OptionBox box) const = 0;

    virtual void SetDiagnosticText(const std::string& text) = 0;  // E1

    // Owner-less box with an empty caption and OK; returns after OK. Meanwhile timers, device
    // events and clicks on the main window go on.
    virtual void ShowMessage(const std::string& text) = 0;
    // A question with Yes and No (No the default), waited for as ShowMessage waits.
    virtual bool Ask(const std::string& question) = 0;

    // The user's documents folder (UTF-8); empty when there is none.
    virtual std::string DocumentsFolder() = 0;

    // Start-up: ends another program with this file name, hidden and without waiting for it.
    virtual void EndProgram(const std::string& file) = 0;

    // How the meters' history names this program: "window" or "command-line".
    virtual std::string ProgramName() const { return "window"; }
};
