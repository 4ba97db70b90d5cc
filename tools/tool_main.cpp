#include "tools/tool_main.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>

#include "core/wide_text.h"

// The ANSI argv would lose a Cyrillic folder name; the messages are UTF-8, as in the console.
int wmain(int argc, wchar_t** wargv)
{
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(wargv[i]));
    return RunTool(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv)
{
    return RunTool({argv + 1, argv + argc}, std::cout, std::cerr);
}
#endif
