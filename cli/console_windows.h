#pragma once

#include <windows.h>

#include <memory>
#include <ostream>
#include <streambuf>

// The console as the tool found it. Text reaches a console as UTF-16 through WriteConsoleW,
// whatever its code page, and a pipe or a file as the UTF-8 it is; neither the code page nor
// the console's mode is changed.
class WindowsConsole {
public:
    WindowsConsole();   // takes over std::cout and std::cerr where they are a console
    ~WindowsConsole();  // flushes them and leaves the console as it was
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    // A console, not merely a character device: NUL is none.
    static bool IsConsole(HANDLE handle);

private:
    struct Taken {
        std::ostream* stream = nullptr;
        std::streambuf* before = nullptr;
        std::unique_ptr<std::streambuf> wide;
    };
    static Taken Take(DWORD which, std::ostream& stream);

    Taken output_;
    Taken error_;
};
