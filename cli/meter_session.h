#pragma once

#include <functional>
#include <string>

#include "cli/commands.h"
#include "cli/console_window.h"
#include "cli/run_loop.h"
#include "shell/shell.h"

// The tool on one meter: the shell over the console face and the run loop, in place of a
// window and its event loop, with the patience a command has where a window would simply try
// again at its next tick.
class MeterSession {
public:
    MeterSession(CliSystem& system, CliStreams& io, const HidDeviceInfo& meter, ConsoleOutput::Detail detail);

    Shell& shell() { return shell_; }
    RunLoop& loop() { return loop_; }
    ConsoleWindow& window() { return window_; }
    ConsoleOutput& output() { return output_; }
    const HidDeviceInfo& meter() const { return meter_; }
    const UpdaterState& state() const { return shell_.State(); }

    bool Attached() const { return state().CurrentDevice != nullptr; }
    bool AccessRefused() const { return state().AccessWarned.lock() != nullptr; }
    bool Busy() const { return Attached() && state().BusyDevice.lock() == state().CurrentDevice; }
    bool Stopped() const { return stop_ != nullptr && stop_->Requested(); }

    // A poll now and, while it does not go through, again for a while: at the window's pace
    // after a failed tick, soon after a tick another program's hold kept from the meter.
    bool Poll();

    // Runs `operation` (one of the shell's, returning its refusal) and, while another program
    // holds the meter, waits a while and runs it again after a fresh poll: what the other
    // program did meanwhile is unknown. Returns the last refusal.
    Refusal Patiently(const std::function<Refusal()>& operation);

    // After a failure: lets a removal on its way arrive.
    void LetRemovalArrive();

private:
    HidDeviceInfo meter_;
    std::unique_ptr<HidBackend> chosen_;
    ConsoleOutput output_;
    RunLoop loop_;
    ConsoleWindow window_;
    Shell shell_;
    const StopRequest* stop_;
};
