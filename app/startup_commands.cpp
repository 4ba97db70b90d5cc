#include "app/startup_commands.h"

#include "connection/form_create.h"

#include <QProcess>

#include <unistd.h>

StartupCommand EndingCommand(const std::string& file)
{
    // Only the current user's processes whose name is exactly the file; a Wine process
    // carries its .exe name. (The Windows program has its own window in win32/.)
    return {"pkill", {"-KILL", "-x", "-U", QString::number(getuid()), QString::fromStdString(file)}};
}

std::vector<StartupCommand> StartupCommands()
{
    std::vector<StartupCommand> commands;
    for (const std::string& file : ProgramsEndedAtStartup()) commands.push_back(EndingCommand(file));
    return commands;
}

void StartDetached(const StartupCommand& command)
{
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // "not running" is no error: nothing of theirs reaches the user.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A missing program (no pkill installed) makes this return false, silently.
    process.startDetached();
}
