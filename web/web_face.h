#pragma once

#include <string>

#include "shell/face.h"

// The page as the shell's face: every call goes to the page's script (web/page.js), which
// keeps the controls. A message and a question suspend the program until the user answers;
// meanwhile the page lets no other event in (web/README.md, "One event at a time").
class WebFace final : public Face {
public:
    void LogAppend(const std::string& line) override;
    void LogClear() override;
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void SetOptionsEnabled(bool enabled) override;
    void ShowOptionChecked(OptionBox box, bool checked) override;
    bool OptionChecked(OptionBox box) const override;
    void SetDiagnosticText(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    // Every transfer already gives the page back to the browser while it waits.
    void KeepAlive() override {}
    std::string DocumentsFolder() override;

    void StartTimer(TimerId timer, std::chrono::milliseconds interval) override;
    void StopTimer(TimerId timer) override;
    bool Ask(const std::string& question) override;
    // A page cannot end other programs.
    void EndProgram(const std::string& /*file*/) override {}
};

// The page's documents folder, in the program's in-memory file system: the backups and the
// history are written there, and handed to the page from there (web/saved_files.h).
inline constexpr const char* kPageDocuments = "/home/web_user/Documents";
