#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string>

#include "cli/run_loop.h"
#include "core/window_port.h"

// Standard error of the tool: the log, one line each, and the update's progress, a bar
// redrawn in place on a terminal or one line per 16 pages in a pipe.
class ConsoleOutput {
public:
    ConsoleOutput(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

    void Line(const std::string& text);
    // `elapsed` since the streaming began, for the time left.
    void Progress(int pages, int total, LoopTime elapsed);
    // Leaves the bar's line behind.
    void EndProgress();

private:
    void DrawBar();

    std::ostream& err_;
    bool terminal_;
    bool bar_shown_ = false;
    std::string bar_;
    int last_line_pages_ = 0;
};

// The window port of the command line. The log goes to standard error; the message box is a
// line there too, answered OK at once; the timers are the run loop's. Labels, buttons and
// boxes are kept for the commands to read.
class ConsoleWindow final : public WindowPort {
public:
    // `on_option_click` is the click handler of a box, raised when the program changes it.
    ConsoleWindow(ConsoleOutput& output, RunLoop& loop, std::function<void(OptionBox)> on_option_click,
                  std::function<std::string()> documents_folder);

    // Pages go to the progress display from now on (the update's streaming).
    void ShowProgressFrom(LoopTime start);

    std::string status;   // Label1
    std::string caption;
    bool update_enabled = false;  // B1
    bool options_enabled = false;  // G6
    std::string diagnostic;        // E1
    int complete_polls = 0;        // B1 is enabled only by a poll that went through
    int progress_max = 127;
    int progress_position = 0;
    std::string last_line;

    void LogAppend(const std::string& line) override;
    void LogClear() override {}  // what was written to the terminal stays there
    void SetStatusText(const std::string& text) override { status = text; }
    void SetCaption(const std::string& text) override { caption = text; }
    void SetTimerEnabled(TimerId timer, bool enabled) override { loop_.SetTimer(timer, enabled); }
    bool TimerEnabled(TimerId timer) const override { return loop_.TimerEnabled(timer); }
    void SetProgressMax(int maximum) override { progress_max = maximum; }
    void SetProgressPosition(int position) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void SetOptionsEnabled(bool enabled) override { options_enabled = enabled; }
    void SetOptionChecked(OptionBox box, bool checked) override;
    bool OptionChecked(OptionBox box) const override { return checked_[static_cast<std::size_t>(box)]; }
    void SetDiagnosticText(const std::string& text) override { diagnostic = text; }
    void ShowMessage(const std::string& text) override;
    std::string DocumentsFolder() override { return documents_folder_ ? documents_folder_() : std::string(); }

private:
    ConsoleOutput& output_;
    RunLoop& loop_;
    std::function<void(OptionBox)> on_option_click_;
    std::function<std::string()> documents_folder_;
    std::array<bool, 3> checked_{};
    bool progress_shown_ = false;
    LoopTime progress_start_{};
};
