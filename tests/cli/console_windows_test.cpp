// lm-updater-cli.exe in a console of its own: it leaves the code page and the console's mode
// as it found them, shows Cyrillic whatever the code page, draws no codes the console shows
// as text, and takes only a console for a terminal (NUL is none: `update < NUL` asks nothing).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The program as Wine sees a path of the build.
std::wstring Program()
{
    std::wstring path = L"Z:";
    for (const char* c = LM_CLI_PROGRAM; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

class CliInConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeConsole();
        ASSERT_TRUE(AllocConsole());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
        input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
        nul_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
        ASSERT_NE(input_, INVALID_HANDLE_VALUE);
        ASSERT_NE(nul_, INVALID_HANDLE_VALUE);
        SetConsoleScreenBufferSize(screen_, {120, 400});
        ASSERT_TRUE(SetConsoleOutputCP(866));
        ASSERT_TRUE(GetConsoleMode(screen_, &mode_before_));
    }
    void TearDown() override
    {
        CloseHandle(nul_);
        CloseHandle(input_);
        CloseHandle(screen_);
        FreeConsole();
    }

    // The program's exit code with the console for its output and `input` for its input.
    DWORD Run(const std::wstring& arguments, HANDLE input)
    {
        std::wstring command = L"\"" + Program() + L"\" " + arguments;
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = input;
        start.hStdOutput = screen_;
        start.hStdError = screen_;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
            return 0xFFFFFFFF;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    }

    std::wstring Screen()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(screen_, &info);
        std::wstring text(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen_, text.data(), static_cast<DWORD>(text.size()), {0, 0}, &read);
        text.resize(read);
        return text;
    }

    HANDLE screen_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE nul_ = INVALID_HANDLE_VALUE;
    DWORD mode_before_ = 0;
};

TEST_F(CliInConsole, LeavesTheConsoleAsFoundAndShowsCyrillicWithoutCodes)
{
    const struct {
        const wchar_t* arguments;
        bool input_is_nul;
        DWORD exit_code;
        const wchar_t* shown;
    } cases[] = {
        {L"--virtual status", false, 0, L"ЛМ-11"},
        // The bar drawn over itself, and the log lines between.
        {L"--virtual update --yes", false, 0, L"B1.35"},
        // NUL is a character device but no terminal: nothing is asked, the update goes ahead.
        {L"--virtual update", true, 0, L"B1.35"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arguments << (c.input_is_nul ? L" < NUL" : L""));
        EXPECT_EQ(Run(c.arguments, c.input_is_nul ? nul_ : input_), c.exit_code);
        const std::wstring screen = Screen();
        EXPECT_NE(screen.find(c.shown), std::wstring::npos);
        EXPECT_EQ(screen.find(L'\x1b'), std::wstring::npos);
        EXPECT_EQ(screen.find(L"[K"), std::wstring::npos);
        EXPECT_EQ(screen.find(L"\x2190"), std::wstring::npos);  // ESC as a code page shows it
        EXPECT_EQ(GetConsoleOutputCP(), 866u);
        DWORD mode = 0;
        GetConsoleMode(screen_, &mode);
        EXPECT_EQ(mode, mode_before_);
        DWORD cleared = 0;
        FillConsoleOutputCharacterW(screen_, L' ', 120 * 400, {0, 0}, &cleared);
        SetConsoleCursorPosition(screen_, {0, 0});
    }
}

}  // namespace
