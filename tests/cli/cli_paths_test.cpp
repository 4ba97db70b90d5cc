// Paths the user gives that are not regular files: folders, links, named pipes, device nodes.
// POSIX only, for the pipe and the node.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "tests/cli/cli_fixture.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A path the user gives is only ever replaced when it is a regular file, and only read when it
// is one; what else stands there is named, and the meter is never asked.
TEST_F(Cli, APathThatIsNoRegularFileIsRefusedBeforeTheMeterIsAsked)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.35");
    const fs::path folder = documents / "odd";
    fs::create_directories(folder);
    std::ofstream(folder / "target.hex") << "not a backup\n";
    fs::create_symlink(folder / "target.hex", folder / "link.hex");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    // As root (where /dev/null was once replaced), a device node of our own.
    if (root) {
        ASSERT_EQ(mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }

    const struct {
        std::vector<std::string> args;
        const char* said;
    } rows[] = {
        {{"backup", (folder / "link.hex").string()}, "is a symbolic link, which a backup never replaces"},
        {{"backup", folder.string()}, "is a folder, which a backup never replaces"},
        {{"backup", (folder / "pipe").string()}, "is a named pipe, which a backup never replaces"},
        {{"restore", (folder / "pipe").string()}, "is a named pipe, not a backup file"},
        {{"restore", folder.string()}, "is a folder, not a backup file"},
        {{"backup", (folder / "null").string()}, "is a device, which a backup never replaces"},
    };
    for (const auto& row : rows) {
        if (!root && row.args[1].ends_with("null")) continue;
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        err.str("");
        EXPECT_EQ(Run(row.args), kExitUsage);
        EXPECT_TRUE(Has(err.str(), row.said)) << err.str();
    }
    EXPECT_TRUE(m->Transfers().empty());
    EXPECT_TRUE(fs::is_symlink(folder / "link.hex"));
    EXPECT_EQ(ReadFile(folder / "target.hex"), "not a backup\n");
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
    if (root) {
        EXPECT_TRUE(fs::is_character_file(folder / "null"));
    }
}

}  // namespace
