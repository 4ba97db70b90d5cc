#include "app/startup_commands.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
const char* const kProgramsToEnd[] = {"MTR_k11.exe", "MTR_k10.exe", "MTR_k12.exe"};
}  // namespace

std::vector<StartupCommand> StartupCommands()
{
    std::vector<StartupCommand> commands;
    for (const char* file : kProgramsToEnd) {
#ifdef Q_OS_WIN
        commands.push_back({"TASKKILL", {"/F", "/IM", file}});
#else
        // Only the current user's processes whose name is exactly the file; a Wine process
        // carries its .exe name.
        commands.push_back({"pkill", {"-KILL", "-x", "-U", QString::number(getuid()), file}});
#endif
    }
    return commands;
}

void RunStartupCommands()
{
    for (const StartupCommand& command : StartupCommands()) {
        QProcess process;
        process.setProgram(command.program);
        process.setArguments(command.arguments);
        // "not running" is no error: nothing of theirs reaches the user.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
        // A missing program (no pkill installed) makes this return false, silently.
        process.startDetached();
    }
}
