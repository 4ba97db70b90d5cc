// The backup against the virtual meter and a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "settings/backup_file.h"
#include "settings/settings_backup.h"
#include "tests/settings/backup_folder_fixture.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

using SettingsBackupTest = BackupFolderTest;

TEST_F(SettingsBackupTest, WritesTheWholeMemoryAndSaysSo)
{
    VirtualMeter& m = PlugFilledMeter();
    window.log.clear();
    window.progress_history.clear();

    EXPECT_TRUE(SaveSettingsBackup(ctx));

    SettingsMemory expected;
    std::copy(m.Settings().begin(), m.Settings().end(), expected.begin());
    EXPECT_EQ(ReadFile(ExpectedFile()), BackupFileContent(expected));
    EXPECT_EQ(window.log, (std::vector<std::string>{"Настройки прибора сохранены в",
                                                    "папку \"Мои документы/lm12_01\"",
                                                    BackupFolder().string()}));
    std::vector<int> lines(64);
    for (int i = 0; i < 64; ++i) lines[i] = i;
    EXPECT_EQ(window.progress_history, lines);
    EXPECT_EQ(std::distance(fs::directory_iterator(BackupFolder()), fs::directory_iterator()), 1);
}

// A retry within the minute of a failed update must not replace the backup made before it.
TEST_F(SettingsBackupTest, TheSameMinuteKeepsTheEarlierFilesAndNumbersTheNext)
{
    VirtualMeter& m = PlugFilledMeter();
    ASSERT_TRUE(SaveSettingsBackup(ctx));
    const std::string first = ReadFile(ExpectedFile());
    m.SetSettingsByte(0, 0xAB);
    ASSERT_TRUE(SaveSettingsBackup(ctx));
    m.SetSettingsByte(0, 0xCD);
    ASSERT_TRUE(SaveSettingsBackup(ctx));

    EXPECT_EQ(ReadFile(ExpectedFile()), first);
    EXPECT_EQ(ReadFile(ExpectedFile("_2")).substr(0, 2), "AB");
    EXPECT_EQ(ReadFile(ExpectedFile("_3")).substr(0, 2), "CD");
    EXPECT_EQ(FilesInFolder(), 3u);
}

// Another program saving the same meter within the same minute (the window and the command
// line) writes its own temporary file: neither writes into the other's.
TEST_F(SettingsBackupTest, AnotherWritersTemporaryFileIsLeftAlone)
{
    PlugFilledMeter();
    fs::create_directories(BackupFolder());
    fs::path others = ExpectedFile();
    others += ".tmp";
    std::ofstream(others) << "another program's half-written backup";

    ASSERT_TRUE(SaveSettingsBackup(ctx));
    EXPECT_EQ(ReadFile(others), "another program's half-written backup");
    EXPECT_EQ(ReadFile(ExpectedFile()).substr(0, 2), "05");
    EXPECT_EQ(FilesInFolder(), 2u);
}

#ifndef _WIN32
// A writer that ended between its write and its move left its temporary file for good: the
// next save into the folder removes it, and nothing of a process that still runs or of
// files of another kind.
TEST_F(SettingsBackupTest, LeftoversOfWritersThatEndedAreRemoved)
{
    PlugFilledMeter();
    fs::create_directories(BackupFolder());
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);  // a process that no longer exists
    const std::string gone = std::to_string(child);
    const fs::path leftover = BackupFolder() / ("A0_1200_010126.hex." + gone + ".tmp");
    const fs::path running = BackupFolder() / ("A0_1200_010126.hex." + std::to_string(getppid()) + ".tmp");
    const fs::path other_kind = BackupFolder() / ("notes.txt." + gone + ".tmp");
    const fs::path no_pid = BackupFolder() / "A0_1200_010126.hex.12ab.tmp";
    for (const fs::path& file : {leftover, running, other_kind, no_pid}) std::ofstream(file) << "half";

    ASSERT_TRUE(SaveSettingsBackup(ctx));
    EXPECT_FALSE(fs::exists(leftover));
    for (const fs::path& kept : {running, other_kind, no_pid}) EXPECT_TRUE(fs::exists(kept)) << kept;
}
#endif

TEST_F(SettingsBackupTest, AFailedReadLeavesNoFileAndSaysWhy)
{
    VirtualMeter& m = PlugFilledMeter();
    const CommandFault faults[] = {
        {.failed_fetches = 3},        // the read command fails
        {.failed_later_fetches = 1},  // the command is answered, its read-back is not
    };
    for (const CommandFault& fault : faults) {
        SCOPED_TRACE(fault.failed_fetches ? "command" : "read-back");
        m.Faults().Queue(CommandFault{}, 500);
        m.Faults().Queue(fault);
        window.log.clear();

        const BackupResult result = SaveSettingsBackup(ctx);

        EXPECT_FALSE(result.saved);
        EXPECT_EQ(result.reason, ExpectedFile().string() + ": ошибка чтения прибора");
        EXPECT_EQ(FilesInFolder(), 0u);
        for (const std::string& line : window.log) EXPECT_NE(line, "Настройки прибора сохранены в");
        m.Faults().Clear();
    }
}

TEST_F(SettingsBackupTest, WithoutAMeterNothingIsWrittenOrClaimedSaved)
{
    state.MeterIdentity = std::string(kIdentity).substr(0, 33);
    state.VersionText = "B1.20";
    const BackupResult result = SaveSettingsBackup(ctx);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason, ExpectedFile().string() + ": ошибка чтения прибора");
    EXPECT_FALSE(fs::exists(ExpectedFile()));
    EXPECT_TRUE(window.log.empty());
}

// The common reasons in Russian, the system's text after them; the rest as the system says.
TEST(ErrorText, CommonReasonsInRussianWithTheSystemsText)
{
    const struct {
        std::errc condition;
        const char* russian;
    } rows[] = {
        {std::errc::no_space_on_device, "нет места на диске"}, {std::errc::permission_denied, "нет доступа"},
        {std::errc::read_only_file_system, "диск только для чтения"}, {std::errc::no_such_file_or_directory, "не найдено"},
        {std::errc::file_too_large, "файл слишком велик"}, {std::errc::file_exists, "имя уже занято"},
    };
    for (const auto& row : rows) {
        const std::error_code error = std::make_error_code(row.condition);
        EXPECT_EQ(ErrorText(error), std::string(row.russian) + " (" + error.message() + ")");
    }
    const std::error_code other = std::make_error_code(std::errc::too_many_links);
    EXPECT_EQ(ErrorText(other), other.message());
}

// Where the backup may not go: the reason names the place and what the system said.
TEST_F(SettingsBackupTest, AFolderThatCannotBeMadeIsReportedWithItsPathAndTheSystemsText)
{
    PlugFilledMeter();
    fs::create_directories(documents / "Documents");
    std::ofstream(BackupFolder()) << "not a folder";
    BackupResult result = SaveSettingsBackup(ctx);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason,
              BackupFolder().string() + ": " + ErrorText(std::make_error_code(std::errc::file_exists)));

#ifndef _WIN32  // no POSIX permissions on Windows: a read-only folder still takes new files
    fs::remove(BackupFolder());
    fs::path folder = BackupFolder();
    std::errc expected = std::errc::permission_denied;
    if (::geteuid() == 0) {
        // Root may write anywhere but in /proc.
        window.documents_folder = "/proc/Documents";
        folder = window.documents_folder;
        expected = std::errc::no_such_file_or_directory;
    } else {
        fs::permissions(documents / "Documents", fs::perms::owner_read | fs::perms::owner_exec);
    }
    result = SaveSettingsBackup(ctx);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason, folder.string() + ": " + ErrorText(std::make_error_code(expected)));
    fs::permissions(documents / "Documents", fs::perms::owner_all);
#endif
}

TEST_F(SettingsBackupTest, WithoutAHomeNothingIsCreated)
{
    PlugFilledMeter();
    window.log.clear();
    window.documents_folder = (documents / "gone" / "Documents").string();
    const BackupResult result = SaveSettingsBackup(ctx);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason, window.documents_folder + ": нет папки документов");
    EXPECT_FALSE(fs::exists(documents / "gone"));

    window.documents_folder.clear();  // the window found no home at all
    EXPECT_EQ(SaveSettingsBackup(ctx).reason, "нет папки документов");
    EXPECT_TRUE(window.log.empty());
}

#ifndef _WIN32
// A file-size limit raises SIGXFSZ at the write, which by default ends the process.
TEST_F(SettingsBackupTest, AFileSizeLimitIsAFailureWithNoFileLeft)
{
    PlugFilledMeter();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1000;  // the backup is 2176 bytes
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const BackupResult result = SaveSettingsBackup(ctx);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason, ExpectedFile().string() + ": " +
                                 ErrorText(std::make_error_code(std::errc::file_too_large)));
    EXPECT_EQ(FilesInFolder(), 0u);
}
#endif

// On Windows the documents folder often has a non-Latin name; the window's UTF-8 text must
// name that folder, not its bytes read in the ANSI code page.
TEST_F(SettingsBackupTest, ADocumentsFolderWithACyrillicNameTakesTheBackupAndIsNamedInUtf8)
{
    PlugFilledMeter();
    const fs::path cyrillic = documents / fs::path(u8"Мои документы");
    const std::u8string text = cyrillic.u8string();
    window.documents_folder.assign(text.begin(), text.end());
    EXPECT_TRUE(SaveSettingsBackup(ctx));
    EXPECT_TRUE(fs::exists(cyrillic / "lm12_01" / ExpectedFile().filename()));

    fs::remove_all(cyrillic / "lm12_01");
    std::ofstream(cyrillic / "lm12_01") << "not a folder";
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_EQ(SaveSettingsBackup(ctx).reason, window.documents_folder + separator + "lm12_01: " +
                                                  ErrorText(std::make_error_code(std::errc::file_exists)));
}

TEST_F(SettingsBackupTest, AVersionTextWithPathCharactersStaysInTheFolder)
{
    PlugFilledMeter();
    state.MeterIdentity = "A00/";
    state.VersionText = "../../x";
    EXPECT_TRUE(SaveSettingsBackup(ctx));
    EXPECT_TRUE(fs::exists(BackupFolder() / "A00_.._.._x_0907_161226.hex"));
}

}  // namespace
