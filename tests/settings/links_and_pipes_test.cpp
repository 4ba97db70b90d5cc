// What stands in the user's folder where the program writes is never written through: a link
// planted there (to a file elsewhere, or to nothing), a named pipe, a folder. The program
// refuses it with one line, or writes beside it, and loses nothing. POSIX only (links, pipes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doubles/recording_window.h"
#include "settings/history_log.h"
#include "settings/settings_backup.h"
#include "settings/settings_restore.h"
#include "tests/settings/backup_folder_fixture.h"
#include "tests/support/bounded_child.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What is planted at a name, and how it must be found afterwards.
struct Planted {
    const char* what;
    const char* said;  // the log's words for a write refused there
    std::function<void(const fs::path& name, const fs::path& elsewhere)> plant;
    std::function<void(const fs::path& name, const fs::path& elsewhere)> still_there;
};

const char kElsewhere[] = "root's own file\n";

// `elsewhere` stands for a file outside the user's folder (as root, one only root may write):
// it stays byte for byte as it was, and a link to nothing never becomes a file.
std::vector<Planted> Plants()
{
    const auto link_kept = [](const fs::path& name, const fs::path& target) {
        EXPECT_TRUE(fs::is_symlink(name)) << name;
        EXPECT_EQ(fs::read_symlink(name), target);
    };
    return {
        {"a link to a file elsewhere", "символическая ссылка, не файл", [](const fs::path& name, const fs::path& elsewhere) { fs::create_symlink(elsewhere, name); },
         link_kept},
        {"a link to nothing", "символическая ссылка, не файл",
         [](const fs::path& name, const fs::path& elsewhere) { fs::create_symlink(elsewhere.parent_path() / "made", name); },
         [=](const fs::path& name, const fs::path& elsewhere) {
             link_kept(name, elsewhere.parent_path() / "made");
             EXPECT_FALSE(fs::exists(elsewhere.parent_path() / "made"));
         }},
        {"a named pipe", "не обычный файл", [](const fs::path& name, const fs::path&) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); },
         [](const fs::path& name, const fs::path&) { EXPECT_TRUE(fs::is_fifo(name)); }},
        {"a folder", "папка, не файл", [](const fs::path& name, const fs::path&) { fs::create_directories(name / "inside"); },
         [](const fs::path& name, const fs::path&) { EXPECT_TRUE(fs::is_directory(name / "inside")); }},
    };
}

struct LinksAndPipes : BackupFolderTest {
    fs::path elsewhere = documents / "elsewhere" / "file";

    LinksAndPipes()
    {
        fs::create_directories(elsewhere.parent_path());
        std::ofstream(elsewhere) << kElsewhere;
        fs::create_directories(BackupFolder());
    }
    SettingsMemory FilledMemory()
    {
        const VirtualMeter& m = PlugFilledMeter();
        SettingsMemory memory{};
        std::copy(m.Settings().begin(), m.Settings().end(), memory.begin());
        return memory;
    }
    void Reset()
    {
        fs::remove_all(BackupFolder());
        fs::create_directories(BackupFolder());
        window.log.clear();
    }
    static std::string Lines(const std::vector<std::string>& log)
    {
        std::string text;
        for (const std::string& line : log) text += line + "\n";
        return text;
    }
};

TEST_F(LinksAndPipes, TheHistoryIsNeverAppendedThroughWhatStandsInItsPlace)
{
    const fs::path history = BackupFolder() / kHistoryFileName;
    for (const Planted& planted : Plants()) {
        SCOPED_TRACE(planted.what);
        Reset();
        planted.plant(history, elsewhere);
        const std::optional<std::string> said = InBoundedChild([&] {
            RecordingWindow log;  // only its log is used
            HistoryRecord record;
            record.operation = "backup";
            const bool appended = AppendHistory(log, (documents / "Documents").string(), record);
            return (appended ? "appended\n" : "") + Lines(log.log);
        });
        ASSERT_TRUE(said.has_value()) << "the append did not end";
        EXPECT_TRUE(said->starts_with("Не удалось дописать историю прибора: " + history.string() + ": " + planted.said))
            << *said;
        EXPECT_EQ(std::count(said->begin(), said->end(), '\n'), 1) << *said;
        EXPECT_EQ(ReadFile(elsewhere), kElsewhere);
        planted.still_there(history, elsewhere);
    }
}

// The temporary file's name beside the backup is known ahead ("<name>.<pid>.tmp"): whatever
// stands there is taken away as itself, and the backup written anew. A folder there is no
// file of ours to take away: that backup fails, saying why.
TEST_F(LinksAndPipes, TheBackupsTemporaryNameIsMadeAnewNeverWrittenThrough)
{
    const std::string content = BackupFileContent(FilledMemory());
    for (const Planted& planted : Plants()) {
        SCOPED_TRACE(planted.what);
        Reset();
        fs::path temporary;
        const std::optional<std::string> said = InBoundedChild([&] {
            temporary = ExpectedFile();
            temporary += "." + std::to_string(getpid()) + ".tmp";
            planted.plant(temporary, elsewhere);
            const BackupResult result = SaveSettingsBackup(ctx);
            return temporary.string() + "\n" + (result ? "saved\n" : result.reason + "\n") + Lines(window.log);
        });
        ASSERT_TRUE(said.has_value()) << "the backup did not end";
        temporary = said->substr(0, said->find('\n'));
        EXPECT_EQ(ReadFile(elsewhere), kElsewhere);
        if (std::string(planted.what) == "a folder") {
            EXPECT_FALSE(Has(*said, "\nsaved\n")) << *said;
            EXPECT_TRUE(Has(*said, ": папка, не файл")) << *said;
            planted.still_there(temporary, elsewhere);
            EXPECT_FALSE(fs::exists(ExpectedFile()));
            continue;
        }
        EXPECT_TRUE(Has(*said, "\nsaved\n")) << *said;
        EXPECT_EQ(ReadFile(ExpectedFile()), content);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << "the name of ours is taken away";
        EXPECT_FALSE(fs::exists(elsewhere.parent_path() / "made"));
    }
}

// A backup never replaces what has the name it would take: it is written as "_2" beside it.
TEST_F(LinksAndPipes, WhatHasTheBackupsNameStaysAndTheBackupGoesBeside)
{
    const std::string content = BackupFileContent(FilledMemory());
    for (const Planted& planted : Plants()) {
        SCOPED_TRACE(planted.what);
        Reset();
        planted.plant(ExpectedFile(), elsewhere);
        const std::optional<std::string> said =
            InBoundedChild([&] { return (SaveSettingsBackup(ctx) ? "saved\n" : "") + Lines(window.log); });
        ASSERT_TRUE(said.has_value()) << "the backup did not end";
        EXPECT_TRUE(said->starts_with("saved")) << *said;
        EXPECT_EQ(ReadFile(ExpectedFile("_2")), content);
        EXPECT_EQ(ReadFile(elsewhere), kElsewhere);
        planted.still_there(ExpectedFile(), elsewhere);
    }
}

// A file the user names (the command line's `backup FILE`) replaces only a regular file there;
// anything else is refused with one line, whatever a look before found.
TEST_F(LinksAndPipes, ANamedFileReplacesNothingButARegularFile)
{
    PlugFilledMeter();
    const fs::path named = BackupFolder() / "named.hex";
    for (const Planted& planted : Plants()) {
        SCOPED_TRACE(planted.what);
        Reset();
        planted.plant(named, elsewhere);
        const std::optional<std::string> said = InBoundedChild([&] {
            const BackupResult result = SaveSettingsToFile(ctx, named.string());
            return (result ? "saved\n" : "") + Lines(window.log);
        });
        ASSERT_TRUE(said.has_value()) << "the backup did not end";
        EXPECT_TRUE(said->starts_with("Не удалось сохранить настройки прибора\n" + named.string() + ": " + planted.said))
            << *said;
        EXPECT_EQ(std::count(said->begin(), said->end(), '\n'), 2) << *said;
        EXPECT_EQ(ReadFile(elsewhere), kElsewhere);
        planted.still_there(named, elsewhere);
    }
}

}  // namespace
