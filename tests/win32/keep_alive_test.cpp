// KeepAlive, which a long handler (a backup at a slow meter) calls between its transfers: the
// system must see the window alive, and nothing may be handled meanwhile, neither what is
// posted to the thread's windows (a timer, a click) nor what another thread sends them.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/win32_fixture.h"

namespace {

constexpr UINT kPosted = WM_APP + 40;
constexpr UINT_PTR kTimerId = 7;

// What reached the recording window, in order.
std::vector<UINT> g_handled;

LRESULT CALLBACK Recording(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kPosted || (message == WM_TIMER && wparam == kTimerId)) {
        g_handled.push_back(message);
        if (message == WM_TIMER) KillTimer(window, kTimerId);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND MakeRecordingWindow()
{
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Recording;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"lm-keep-alive-test";
    RegisterClassW(&window_class);
    return CreateWindowW(window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         window_class.hInstance, nullptr);
}

bool Queued(UINT kinds)
{
    return (HIWORD(GetQueueStatus(kinds)) & kinds) != 0;
}

// Under Wine, as on Windows, a thread that has not looked at its queue for 5 s and is not
// waiting on it is hung, and a look at it, even one that removes nothing, ends that. Wine
// dispatches a message sent from another thread inside any peek, whatever its PM_QS_* kinds:
// the window must keep its handlers out of it itself. What Wine cannot show: whether Windows'
// ghost window ("Не отвечает") keeps away too, which the desktop decides (win32/README.md).
TEST_F(Win32FormTest, KeepAliveHandlesNothingAndKeepsTheWindowFromBeingTakenForHung)
{
    MakeForm();
    form->Show(SW_SHOWNORMAL);
    PumpFor(20);
    g_handled.clear();
    const HWND recording = MakeRecordingWindow();
    ASSERT_NE(recording, nullptr);
    const auto click = [](int id) { return MAKEWPARAM(id, BN_CLICKED); };
    const auto from = [&](int id) { return reinterpret_cast<LPARAM>(Control(id)); };
    const std::string b1_said = "Обновление прервано: прибор не подключен";

    // What waits while the handler runs: a timer and a message posted to a window of the
    // thread, a click on B1 posted (which logs that no meter is plugged in) and one on Button1
    // sent from another thread (which opens the box "Устройство не подключено", closed here).
    ASSERT_NE(SetTimer(recording, kTimerId, 10, nullptr), 0u);
    ASSERT_TRUE(PostMessageW(recording, kPosted, 0, 0));
    ASSERT_TRUE(PostMessageW(form->Handle(), WM_COMMAND, click(kB1Id), from(kB1Id)));
    std::thread sender([&] { SendMessageW(form->Handle(), WM_COMMAND, click(kButton1Id), from(kButton1Id)); });
    for (int wait = 0; wait < 500 && !Queued(QS_SENDMESSAGE); ++wait) Sleep(10);
    EXPECT_TRUE(Queued(QS_SENDMESSAGE)) << "the other thread's click never came";

    bool handler_running = true;
    std::vector<HWND> boxes_seen;
    int boxes_during_handler = 0;
    std::vector<std::string> shown;
    WhileLooping closer([&] {
        for (const HWND box : OpenBoxes()) {
            if (std::find(boxes_seen.begin(), boxes_seen.end(), box) != boxes_seen.end()) continue;
            boxes_seen.push_back(box);
            shown.push_back(BoxText(box));
            if (handler_running) ++boxes_during_handler;
            PressOk(box);
        }
        return false;
    });

    // The long handler: first more than 5 s without a look at the queue, so that the window
    // is seen hung (which shows the test can tell), then with KeepAlive between its steps.
    Sleep(5500);
    const bool hung_without = IsHungAppWindow(form->Handle()) != FALSE;
    std::vector<bool> hung_with;
    for (int step = 0; step < 10; ++step) {
        form->KeepAlive();
        hung_with.push_back(IsHungAppWindow(form->Handle()) != FALSE);
        Sleep(20);
    }
    const std::vector<UINT> during = g_handled;
    const bool b1_during = LogHas(b1_said);
    const bool still_queued = Queued(QS_POSTMESSAGE) && Queued(QS_TIMER);
    handler_running = false;

    EXPECT_TRUE(hung_without) << "Wine no longer tells a hung window: the rest shows nothing";
    EXPECT_EQ(hung_with, std::vector<bool>(10, false));
    EXPECT_TRUE(during.empty()) << "handled inside the handler: message " << (during.empty() ? 0 : during.front());
    EXPECT_TRUE(still_queued);
    EXPECT_EQ(boxes_during_handler, 0);
    EXPECT_FALSE(b1_during);

    // Once the handler is done, the loop handles each of them, once.
    EXPECT_TRUE(PumpUntil([&] { return g_handled.size() >= 2 && !shown.empty(); }, 5000));
    sender.join();
    PumpFor(50);
    EXPECT_EQ(std::count(g_handled.begin(), g_handled.end(), kPosted), 1);
    EXPECT_EQ(std::count(g_handled.begin(), g_handled.end(), UINT{WM_TIMER}), 1);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), b1_said), 1);
    EXPECT_EQ(shown, std::vector<std::string>{"Устройство не подключено"});
    EXPECT_EQ(boxes_during_handler, 0);
    DestroyWindow(recording);
}

}  // namespace
