// What comes to the window: the message loop, and each message turned into a call of the shell.
#include "win32/tm_form.h"

#include <dbt.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <utility>

#include "core/wide_text.h"
#include "win32/control_ids.h"
#include "win32/form_messages.h"

namespace {

std::optional<Shell::Control> ControlOf(int id)
{
    switch (id) {
    case kB1Id: return Shell::Control::B1;
    case kButton1Id: return Shell::Control::Button1;
    case kC1Id: return Shell::Control::C1;
    case kC2Id: return Shell::Control::C2;
    case kC3Id: return Shell::Control::C3;
    default: return std::nullopt;
    }
}

// The messages that run the shell's handlers.
bool RunsTheShell(UINT message)
{
    switch (message) {
    case WM_COMMAND:
    case kTickMessage:
    case kFirstNoticeMessage:
    case WM_TIMER:
    case WM_DROPFILES:
    case kDroppedMessage:
    case WM_CLOSE: return true;
    default: return false;
    }
}

}  // namespace

int TMForm::RunMessageLoop()
{
    running_loop_ = true;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (hwnd_ != nullptr && IsDialogMessageW(hwnd_, &message)) continue;  // Tab, Space on a button
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    running_loop_ = false;
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK TMForm::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TMForm*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TMForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return form->HandleMessage(message, wparam, lparam);
}

LRESULT TMForm::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam)
{
    // Sent from another thread into the middle of a handler's KeepAlive: handled after it.
    if (keeping_alive_ && RunsTheShell(message)) {
        PostMessageW(hwnd_, message, wparam, lparam);
        return 0;
    }
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED) OnCommand(LOWORD(wparam));
        return 0;
    case kTickMessage: {
        TimerId timer{};
        if (timers_ && timers_->Accept(wparam, lparam, timer)) {
            if (tick_observer_) tick_observer_(timer);
            shell_->Tick(timer);
        }
        return 0;
    }
    case kFirstNoticeMessage:
        DeviceChangeNotice();
        return 0;
    case WM_DEVICECHANGE:
        // One plug brings several messages: the notice goes out once they pause.
        if (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE)
            SetTimer(hwnd_, kDeviceSettleTimer, static_cast<UINT>(Shell::kDeviceSettle.count()), nullptr);
        return TRUE;
    case WM_TIMER:
        if (wparam == kDeviceSettleTimer) {
            KillTimer(hwnd_, kDeviceSettleTimer);
            DeviceChangeNotice();
            return 0;
        }
        break;
    case WM_DROPFILES: {
        const auto drop = reinterpret_cast<HDROP>(wparam);
        std::wstring file;
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            file.resize(DragQueryFileW(drop, 0, nullptr, 0) + 1);
            file.resize(DragQueryFileW(drop, 0, file.data(), static_cast<UINT>(file.size())));
        }
        DragFinish(drop);
        // The question waits in a loop of its own: not inside the drop, whose source waits for it.
        if (!file.empty()) {
            dropped_ = Utf8(file);
            PostMessageW(hwnd_, kDroppedMessage, 0, 0);
        }
        return 0;
    }
    case kDroppedMessage:
        if (!dropped_.empty()) shell_->FileDropped(std::exchange(dropped_, std::string()));
        return 0;
    case WM_CLOSE:
        // During an update the shell asks first; a No keeps the window.
        if (shell_->CloseRequested()) DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        if (device_notify_ != nullptr) UnregisterDeviceNotification(device_notify_);
        device_notify_ = nullptr;
        if (running_loop_) PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        const HWND hwnd = hwnd_;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TMForm::OnCommand(int id)
{
    if (const std::optional<Shell::Control> control = ControlOf(id)) shell_->Click(*control);
}
