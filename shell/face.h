#pragma once

#include <chrono>
#include <string>

#include "core/controls.h"
#include "core/display.h"

// What a face (the Qt window, the Win32 window, the command line, a test) does for the shell:
// shows what the program says (the display), runs the three timers and asks the user. Texts
// are UTF-8. The shell keeps the timers' rules and raises the boxes' handlers; a face only
// carries them out.
class Face : public WindowDisplay {
public:
    // Called only for a timer that is off: it ticks every `interval` from now until stopped.
    virtual void StartTimer(TimerId timer, std::chrono::milliseconds interval) = 0;
    // Called only for a timer that is on: no tick of it is delivered any more.
    virtual void StopTimer(TimerId timer) = 0;

    // A question with Yes and No (No the default), waited for as ShowMessage waits.
    virtual bool Ask(const std::string& question) = 0;

    // Start-up: ends another program with this file name, hidden and without waiting for it.
    virtual void EndProgram(const std::string& file) = 0;

    // How the meters' history names this program: "window" or "command-line".
    virtual std::string ProgramName() const { return "window"; }
};
