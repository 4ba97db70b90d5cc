#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A program started at start-up to end another program by its file name.
struct StartupCommand {
    QString program;
    QStringList arguments;
};

// The commands in the order they are started.
std::vector<StartupCommand> StartupCommands();

// Starts each command detached, without a window and without waiting; results are ignored.
void RunStartupCommands();
