#pragma once

#include <array>
#include <functional>
#include <string>

#include "cli/console_stream.h"
#include "cli/run_loop.h"
#include "shell/face.h"

// Standard error of the tool: the log, one line each, and the update's progress, a bar
// redrawn in place on a terminal or one line per 16 pages in a pipe. A terminal without
// `line_codes` gets the bar erased with spaces instead of the code that erases a line.
class ConsoleOutput {
public:
    enum class Detail { Quiet, Normal, Verbose };  // Quiet: nothing; Verbose: the status line too
    ConsoleOutput(ConsoleStream& err, bool terminal, Detail detail = Detail::Normal, bool line_codes = true)
        : err_(err), terminal_(terminal), line_codes_(line_codes), detail_(detail)
    {
    }
    Detail detail() const { return detail_; }

    void Line(const std::string& text);
    // `elapsed` since the streaming began, for the time left.
    void Progress(int pages, int total, LoopTime elapsed);
    // Leaves the bar's line behind.
    void EndProgress();

private:
    void DrawBar();
    void EraseBar();

    ConsoleStream& err_;
    bool terminal_;
    bool line_codes_;
    Detail detail_;
    bool bar_shown_ = false;
    std::string bar_;
    std::size_t drawn_ = 0;  // the width of the bar on the screen
    int last_line_pages_ = 0;
};

// The command line's face. The log goes to standard error; the message box is a line there
// too, answered OK at once, and a question is answered No; the timers are the run loop's.
// Labels, buttons and boxes are kept for the commands to read.
class ConsoleWindow final : public Face {
public:
    ConsoleWindow(ConsoleOutput& output, RunLoop& loop, std::function<std::string()> documents_folder);

    // Pages go to the progress display from now on (the update's streaming).
    void ShowProgressFrom(LoopTime start);

    std::string status;   // Label1
    std::string caption;
    bool update_enabled = false;  // B1
    bool options_enabled = false;  // G6
    std::string diagnostic;        // E1
    int progress_max = 127;
    int progress_position = 0;

    void LogAppend(const std::string& line) override { output_.Line(line); }
    void LogClear() override {}  // what was written to the terminal stays there
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override { caption = text; }
    void StartTimer(TimerId timer, std::chrono::milliseconds interval) override { loop_.StartTimer(timer, interval); }
    void StopTimer(TimerId timer) override { loop_.StopTimer(timer); }
    void SetProgressMax(int maximum) override { progress_max = maximum; }
    void SetProgressPosition(int position) override;
    void SetUpdateButtonEnabled(bool enabled) override { update_enabled = enabled; }
    void SetOptionsEnabled(bool enabled) override { options_enabled = enabled; }
    void ShowOptionChecked(OptionBox box, bool checked) override { checked_[static_cast<std::size_t>(box)] = checked; }
    bool OptionChecked(OptionBox box) const override { return checked_[static_cast<std::size_t>(box)]; }
    void SetDiagnosticText(const std::string& text) override { diagnostic = text; }
    void ShowMessage(const std::string& text) override;
    bool Ask(const std::string& question) override;
    void KeepAlive() override {}  // a console is never taken for hung
    std::string DocumentsFolder() override { return documents_folder_ ? documents_folder_() : std::string(); }
    void EndProgram(const std::string&) override {}  // the command line leaves other programs alone
    std::string ProgramName() const override { return "command-line"; }

private:
    ConsoleOutput& output_;
    RunLoop& loop_;
    std::function<std::string()> documents_folder_;
    std::array<bool, 3> checked_{};
    bool progress_shown_ = false;
    LoopTime progress_start_{};
};
