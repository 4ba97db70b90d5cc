/*
 * Pins what StartupCommands() returns: three pkill calls in a fixed order, each sending KILL and
 * limited to the running user's id and to one exact program name.
 */
#include "app/startup_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(StartupCommands, EndTheThreeProgramsOfThisUserByExactName)
{
    const QString uid = QString::number(getuid());
    const std::vector<StartupCommand> commands = StartupCommands();
    ASSERT_EQ(commands.size(), 3u);
    const char* const files[] = {"MTR_k11.exe", "MTR_k10.exe", "MTR_k12.exe"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(commands[i].program, "pkill");
        EXPECT_EQ(commands[i].arguments, (QStringList{"-KILL", "-x", "-U", uid, files[i]}));
    }
}

}  // namespace
