#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// A program started at start-up to end another program by its file name.
struct StartupCommand {
    QString program;
    QStringList arguments;
};

// The command that ends the program with this file name.
StartupCommand EndingCommand(const std::string& file);

// The commands for the programs ended at start-up, in the order they are started.
std::vector<StartupCommand> StartupCommands();

// Starts the command detached, without a window and without waiting; its result is ignored.
void StartDetached(const StartupCommand& command);
