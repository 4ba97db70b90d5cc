#pragma once

// The window's controls the program names: the three timers and the three option boxes.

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
