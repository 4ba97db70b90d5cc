#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "doubles/virtual_clock.h"
#include "sim/virtual_meter.h"
#include "win32/control_ids.h"
#include "win32/tm_form.h"
#include "core/wide_text.h"

// Runs the thread's messages, as the program's loop does, until `done` holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Checked after every message: a timer whose ticks take longer than its interval
        // keeps the queue from ever running empty.
        MSG message;
        const bool had_message = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
        if (had_message) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!had_message) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

inline void PumpFor(int milliseconds)
{
    PumpUntil([] { return false; }, milliseconds);
}

inline std::string TextOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return Utf8(text);
}

// The owner-less message boxes open on this thread now.
inline std::vector<HWND> OpenBoxes()
{
    std::vector<HWND> boxes;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::wstring(name) == L"#32770" && IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// The message text of a box: its static controls' texts, the icon's empty one left out.
inline std::string BoxText(HWND box)
{
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (_wcsicmp(name, L"Static") == 0) text += TextOf(child);
    }
    return text;
}

inline void PressOk(HWND box)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// Calls `step` every few milliseconds on this thread, from whichever message loop runs,
// a message box's included, until it answers true or this object goes.
class WhileLooping {
public:
    explicit WhileLooping(std::function<bool()> step) : step_(std::move(step))
    {
        current_ = this;
        timer_ = SetTimer(nullptr, 0, 5, &WhileLooping::Tick);
    }
    ~WhileLooping()
    {
        KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    WhileLooping(const WhileLooping&) = delete;
    WhileLooping& operator=(const WhileLooping&) = delete;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        WhileLooping* self = current_;
        if (self == nullptr || self->done_ || self->running_) return;
        self->running_ = true;
        self->done_ = self->step_();
        self->running_ = false;
    }

    static inline WhileLooping* current_ = nullptr;
    std::function<bool()> step_;
    UINT_PTR timer_ = 0;
    bool done_ = false;
    bool running_ = false;
};

// The real window over a simulated backend and virtual waits, with real timers; the start-up
// commands are recorded instead of started.
class Win32FormTest : public ::testing::Test {
protected:
    VirtualClock clock;
    SimBackend backend;
    std::vector<std::string> ended_programs;
    std::unique_ptr<TMForm> form;

    void MakeForm(HidBackend* other_backend = nullptr, const ImageSetChoice* images = nullptr)
    {
        form = std::make_unique<TMForm>(other_backend ? *other_backend : backend, &clock,
                                        [this](const std::string& file) { ended_programs.push_back(file); },
                                        images);
        backend.OnNodeChange = [this] { form->DeviceChangeNotice(); };
    }

    void TearDown() override
    {
        backend.OnNodeChange = nullptr;
        form.reset();
        PumpFor(10);  // what was posted to the window goes with it
    }

    HWND Control(int id) const { return GetDlgItem(form->Handle(), id); }
    std::string Text(int id) const { return TextOf(Control(id)); }

    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        const HWND list = Control(kLBId);
        const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring line(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
            const auto length = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
            line.resize(static_cast<std::size_t>(length));
            lines.push_back(Utf8(line));
        }
        return lines;
    }
    bool LogHas(const std::string& line) const
    {
        for (const std::string& l : Log())
            if (l == line) return true;
        return false;
    }

    // A model-11 meter in working order with this version text and marker.
    static std::shared_ptr<VirtualMeter> Model11(const std::string& version_text, std::uint8_t marker)
    {
        auto meter = std::make_shared<VirtualMeter>();
        meter->SetVersionText(version_text);
        meter->SetMarker(marker);
        meter->SetOptions({});
        meter->SetSettingsFloat(976, 1.0f);
        meter->SetBatteryRaw(30000);
        return meter;
    }
    // The same, plugged in.
    std::shared_ptr<VirtualMeter> PlugModel11(const std::string& version_text, std::uint8_t marker,
                                              SimBackend::Handle* handle = nullptr)
    {
        auto meter = Model11(version_text, marker);
        const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
        const SimBackend::Handle plugged = backend.Plug(ids.vendor_id, ids.product_id, meter);
        if (handle != nullptr) *handle = plugged;
        return meter;
    }
};
