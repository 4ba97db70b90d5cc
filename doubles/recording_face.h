#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "doubles/recorded_display.h"
#include "shell/face.h"

// The face of the tests: remembers what the shell showed and asked, and which timers run.
class RecordingFace final : public RecordedDisplay<Face> {
public:
    std::vector<std::string> questions;
    std::vector<std::string> ended_programs;
    std::array<bool, 3> timers{};
    std::vector<std::string> timer_calls;  // "start Timer1 1000", "stop Timer2", in order
    std::array<bool, 3> checked{};
    bool answer = false;  // to every question
    // Runs while a question waits, standing in for the events of its nested loop.
    std::function<void()> while_asking;

    bool TimerOn(TimerId timer) const { return timers[static_cast<std::size_t>(timer)]; }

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
    void ShowOptionChecked(OptionBox box, bool value) override { checked[static_cast<std::size_t>(box)] = value; }
    bool OptionChecked(OptionBox box) const override { return checked[static_cast<std::size_t>(box)]; }
    bool Ask(const std::string& question) override
    {
        questions.push_back(question);
        if (while_asking) while_asking();
        return answer;
    }
    void EndProgram(const std::string& file) override { ended_programs.push_back(file); }

private:
    static std::string Name(TimerId timer)
    {
        return timer == TimerId::Timer1 ? "Timer1" : timer == TimerId::Timer2 ? "Timer2" : "Timer3";
    }
};
