#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/face.h"

// The face of the tests: remembers what the shell showed and asked, and which timers run.
class RecordingFace final : public Face {
public:
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<std::string> ended_programs;
    std::string status;
    std::string caption;
    std::array<bool, 3> timers{};
    std::vector<std::string> timer_calls;  // "start Timer1 1000", "stop Timer2", in order
    int progress_max = 127;
    int progress_position = 0;
    bool update_enabled = false;
    bool options_enabled = true;
    std::array<bool, 3> checked{};
    std::string diagnostic;
    std::string documents_folder;
    bool answer = false;  // to every question
    // Run while a question or a message box waits, standing in for the events of its
    // nested loop.
    std::function<void()> while_asking;
    std::function<void(const std::string&)> while_message_open;

    bool TimerOn(TimerId timer) const { return timers[static_cast<std::size_t>(timer)]; }

    void LogAppend(const std::string& line) override { log.push_back(line); }
    void LogClear() override { log.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetCaption(const std::string& text) override { caption = text; }
    void StartTimer(TimerId timer, std::chrono::milliseconds interval) override
    {
        timers[static_cast<std::size_t>(timer)] = true;
        timer_calls.push_back("start " + Name(timer) + " " + std::to_string(interval.count()));
    }
    void StopTimer(TimerId timer) override
    {
        timers[static_cast<std::size_t>(timer)] = false;
        timer_calls.push_back("stop " + Name(timer));
    }
    void SetProgressMax(int maximum) override { progress_max = maximum; }
    void SetProgressPosition(int position) override { progress_position = position; }
    void SetUpdateButtonEnabled(bool enabled) override { update_enabled = enabled; }
    void SetOptionsEnabled(bool enabled) override { options_enabled = enabled; }
    void ShowOptionChecked(OptionBox box, bool value) override { checked[static_cast<std::size_t>(box)] = value; }
    bool OptionChecked(OptionBox box) const override { return checked[static_cast<std::size_t>(box)]; }
    void SetDiagnosticText(const std::string& text) override { diagnostic = text; }
    void ShowMessage(const std::string& text) override
    {
        messages.push_back(text);
        if (while_message_open) while_message_open(text);
    }
    bool Ask(const std::string& question) override
    {
        questions.push_back(question);
        if (while_asking) while_asking();
        return answer;
    }
    std::string DocumentsFolder() override { return documents_folder; }
    void EndProgram(const std::string& file) override { ended_programs.push_back(file); }

private:
    static std::string Name(TimerId timer)
    {
        return timer == TimerId::Timer1 ? "Timer1" : timer == TimerId::Timer2 ? "Timer2" : "Timer3";
    }
};
