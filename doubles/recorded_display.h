#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/display.h"

// The display part of the recording doubles, written once: remembers everything shown.
// `Interface` is WindowDisplay or an interface over it (Face, WindowPort); the boxes' state
// is each double's own, as the tests read it in two ways (an array, a map).
template <class Interface>
class RecordedDisplay : public Interface {
    static_assert(std::is_base_of_v<WindowDisplay, Interface>);

public:
    std::vector<std::string> log;       // the lines now in LB
    std::vector<std::string> messages;  // every message box opened
    std::string status;                 // Label1
    std::string caption;
    int progress_max = 127;
    int progress_position = 0;
    std::vector<int> progress_history;  // every position set, in order
    bool update_enabled = false;        // B1
    bool options_enabled = true;        // G6
    std::string diagnostic;             // E1
    std::string documents_folder;

    int keep_alives = 0;  // KeepAlive calls
    // Runs at every KeepAlive, as the face's system would see it.
    std::function<void()> on_keep_alive;

    // Runs while a message box is open, standing in for the events of its nested loop.
    std::function<void(const std::string&)> while_message_open;

    void LogAppend(const std::string& line) override { log.push_back(line); }
    void LogClear() override { log.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetCaption(const std::string& text) override { caption = text; }
    void SetProgressMax(int maximum) override { progress_max = maximum; }
    void SetProgressPosition(int position) override
    {
        progress_position = position;
        progress_history.push_back(position);
    }
    void SetUpdateButtonEnabled(bool enabled) override { update_enabled = enabled; }
    void SetOptionsEnabled(bool enabled) override { options_enabled = enabled; }
    void SetDiagnosticText(const std::string& text) override { diagnostic = text; }
    void ShowMessage(const std::string& text) override
    {
        messages.push_back(text);
        if (while_message_open) while_message_open(text);
    }
    void KeepAlive() override
    {
        ++keep_alives;
        if (on_keep_alive) on_keep_alive();
    }
    std::string DocumentsFolder() override { return documents_folder; }
};
