// The hold on a meter under Windows is a named mutex per interface path: another holder is
// refused, whatever the case of the path, and a holder that ended without letting go frees it.
// Another program's mutex that we may not open is a hold all the same.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "hid/node_hold.h"

namespace {

const std::string kPath = "\\\\?\\hid#vid_ff4d&pid_f543#7&test&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kPathOtherCase = "\\\\?\\HID#VID_FF4D&PID_F543#7&TEST&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";

// A mutex belongs to a thread: another program is another thread here.
NodeHolding HoldElsewhere(const std::string& path, bool keep_until_thread_ends = false)
{
    NodeHolding result;
    std::thread([&] {
        result = HoldNode(path);
        if (keep_until_thread_ends && result.hold) result.hold.release();  // never let go: abandoned
    }).join();
    return result;
}

TEST(NodeHoldWindows, AnotherHolderIsRefusedWhateverTheCaseOfThePath)
{
    NodeHolding held = HoldNode(kPath);
    ASSERT_NE(held.hold, nullptr);
    const NodeHolding other = HoldElsewhere(kPathOtherCase);
    EXPECT_EQ(other.hold, nullptr);
    EXPECT_TRUE(other.busy);
    held.hold.reset();
    NodeHolding later = HoldElsewhere(kPath);
    EXPECT_FALSE(later.busy);
}

TEST(NodeHoldWindows, AHolderThatEndedWithoutLettingGoFreesTheMeter)
{
    const std::string path = kPath + "-abandoned";
    ASSERT_NE(HoldElsewhere(path, true).busy, true);
    const NodeHolding after = HoldNode(path);
    EXPECT_NE(after.hold, nullptr);
}

// tests/hid/hold_elsewhere.cpp, started as Wine sees it on its Z: drive: it holds the meter
// until its standard input ends.
class OtherProgram {
public:
    OtherProgram(const std::string& kind, const std::string& path)
    {
        std::wstring command = L"\"Z:";
        for (const char* c = LM_HOLD_ELSEWHERE; *c != '\0'; ++c) command += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
        command += L"\" " + std::wstring(kind.begin(), kind.end()) + L" \"" + std::wstring(path.begin(), path.end()) + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE input_read = nullptr;
        HANDLE output_write = nullptr;
        CreatePipe(&input_read, &input_, &inherit, 0);
        CreatePipe(&output_, &output_write, &inherit, 0);
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = input_read;
        start.hStdOutput = output_write;
        start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process_);
        CloseHandle(input_read);
        CloseHandle(output_write);
    }
    ~OtherProgram() { End(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Whether it said it holds the meter.
    bool Held()
    {
        std::string said;
        char c = 0;
        DWORD read = 0;
        while (said.size() < 8 && ReadFile(output_, &c, 1, &read, nullptr) && read == 1 && c != '\n') said += c;
        return said.starts_with("held");
    }
    // Lets go and waits for it to end.
    void End()
    {
        if (process_.hProcess == nullptr) return;
        CloseHandle(input_);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(output_);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        process_ = {};
    }

private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
};

// A second user, or a program beside an elevated one, gets a refused open of a mutex made
// with a DACL that grants it nothing: that is a busy meter, not a free one.
TEST(NodeHoldWindows, AMeterHeldByAnotherProgramIsBusyWhateverItsMutexLetsUsDo)
{
    for (const std::string kind : {"denying", "program"}) {
        SCOPED_TRACE(kind);
        const std::string path = kPath + "-" + kind;
        OtherProgram other(kind, path);
        ASSERT_TRUE(other.Held());
        const NodeHolding seen = HoldNode(path);
        EXPECT_EQ(seen.hold, nullptr);
        EXPECT_TRUE(seen.busy);
        other.End();
        EXPECT_NE(HoldNode(path).hold, nullptr);
    }
}

}  // namespace
