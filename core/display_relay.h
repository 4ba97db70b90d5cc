/*
 * Hands each display call on to one target, with arguments and results unchanged. The interface is
 * a template parameter, so the same forwarding serves WindowDisplay itself or a wider interface
 * derived from it; operations that such an interface adds are not forwarded here.
 */
#pragma once

#include <string>
#include <type_traits>

#include "core/display.h"

// `Interface` (WindowDisplay or an interface over it) whose display operations all go to
// another WindowDisplay: the forwarding written once, so a relay overrides only what it
// watches or adds.
template <class Interface>
class DisplayRelay : public Interface {
    // Also true for WindowDisplay itself, so the plain interface is accepted.
    static_assert(std::is_base_of_v<WindowDisplay, Interface>);

public:
    // Keeps only a reference: the target must outlive the relay.
    explicit DisplayRelay(WindowDisplay& target) : target_(target) {}

    void LogAppend(const std::string& line) override { target_.LogAppend(line); }
    void LogClear() override { target_.LogClear(); }
    void SetStatusText(const std::string& text) override { target_.SetStatusText(text); }
    void SetCaption(const std::string& text) override { target_.SetCaption(text); }
    void SetProgressMax(int maximum) override { target_.SetProgressMax(maximum); }
    void SetProgressPosition(int position) override { target_.SetProgressPosition(position); }
    void SetUpdateButtonEnabled(bool enabled) override { target_.SetUpdateButtonEnabled(enabled); }
    void SetOptionsEnabled(bool enabled) override { target_.SetOptionsEnabled(enabled); }
    void ShowOptionChecked(OptionBox box, bool checked) override { target_.ShowOptionChecked(box, checked); }
    bool OptionChecked(OptionBox box) const override { return target_.OptionChecked(box); }
    void SetDiagnosticText(const std::string& text) override { target_.SetDiagnosticText(text); }
    // Returns when the target's box closes; timers and clicks handled meanwhile may call this
    // relay again.
    void ShowMessage(const std::string& text) override { target_.ShowMessage(text); }
    void KeepAlive() override { target_.KeepAlive(); }
    std::string DocumentsFolder() override { return target_.DocumentsFolder(); }

private:
    WindowDisplay& target_;
};
