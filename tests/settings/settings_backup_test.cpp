// The backup against the virtual meter and a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "settings/backup_file.h"
#include "settings/settings_backup.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {


struct SettingsBackupTest : ::testing::Test, MeterFixture {
    fs::path documents;

    SettingsBackupTest()
    {
        documents = fs::temp_directory_path() /
                    ("lm-backup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(documents);
        window.documents_folder = (documents / "Documents").string();
        state.DeviceIdentity = "A18191A1B1C1D2022232425A0A1A2A4A5B1.20";
        clock.now = {2026, 12, 16, 9, 7};
    }
    ~SettingsBackupTest() override
    {
        std::error_code ignored;
        fs::permissions(documents, fs::perms::owner_all, ignored);
        fs::remove_all(documents, ignored);
    }

    fs::path BackupFolder() const { return documents / "Documents" / "lm12_01"; }
    fs::path ExpectedFile() const { return BackupFolder() / "A18191A1B1C1D2022232425A0A1A2A4A5B1.20_0907_161226.hex"; }

    VirtualMeter& PlugFilledMeter()
    {
        VirtualMeter& m = PlugMeter(Model::Lm11, "B1.20", 1);
        VirtualMeter::SettingsMemory memory;
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 31 + 5);
        m.SetSettings(memory);
        return m;
    }
};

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
                                                    "папку \"Мои документы/lm12_01\""}));
    std::vector<int> lines(64);
    for (int i = 0; i < 64; ++i) lines[i] = i;
    EXPECT_EQ(window.progress_history, lines);
    EXPECT_EQ(std::distance(fs::directory_iterator(BackupFolder()), fs::directory_iterator()), 1);
}

TEST_F(SettingsBackupTest, TheSameMinuteReplacesTheEarlierFile)
{
    VirtualMeter& m = PlugFilledMeter();
    ASSERT_TRUE(SaveSettingsBackup(ctx));
    m.SetSettingsByte(0, 0xAB);
    ASSERT_TRUE(SaveSettingsBackup(ctx));
    EXPECT_EQ(ReadFile(ExpectedFile()).substr(0, 2), "AB");
    EXPECT_EQ(std::distance(fs::directory_iterator(BackupFolder()), fs::directory_iterator()), 1);
}

TEST_F(SettingsBackupTest, AFailedReadLeavesNoFileAndKeepsTheEarlierOne)
{
    VirtualMeter& m = PlugFilledMeter();
    ASSERT_TRUE(SaveSettingsBackup(ctx));
    const std::string earlier = ReadFile(ExpectedFile());
    m.SetSettingsByte(0, 0xAB);

    const CommandFault faults[] = {
        {.failed_fetches = 3},        // the read command fails
        {.failed_later_fetches = 1},  // the command is answered, its read-back is not
    };
    for (const CommandFault& fault : faults) {
        SCOPED_TRACE(fault.failed_fetches ? "command" : "read-back");
        window.log.clear();
        m.Faults().Queue(CommandFault{}, 500);
        m.Faults().Queue(fault);
        EXPECT_FALSE(SaveSettingsBackup(ctx));

        EXPECT_EQ(ReadFile(ExpectedFile()), earlier);
        EXPECT_EQ(std::distance(fs::directory_iterator(BackupFolder()), fs::directory_iterator()), 1);
        ASSERT_GE(window.log.size(), 2u);
        EXPECT_EQ(window.log[window.log.size() - 2], "Не удалось сохранить настройки прибора");
        EXPECT_EQ(window.log.back(), ExpectedFile().string());
        m.Faults().Clear();
    }
}

TEST_F(SettingsBackupTest, WithoutAMeterNothingIsWrittenOrClaimedSaved)
{
    EXPECT_FALSE(SaveSettingsBackup(ctx));
    EXPECT_FALSE(fs::exists(ExpectedFile()));
    EXPECT_EQ(window.log.front(), "Не удалось сохранить настройки прибора");
}

TEST_F(SettingsBackupTest, AnUnwritableFolderIsReportedWithItsPath)
{
#ifdef _WIN32
    GTEST_SKIP() << "no POSIX permissions on Windows: a read-only folder still takes new files; "
                    "the failed-folder path is covered by AFileInTheWayOfTheFolderIsReported";
#else
    PlugFilledMeter();
    fs::path folder = BackupFolder();
    if (::geteuid() == 0) {
        // Root may write anywhere but in /proc.
        window.documents_folder = "/proc/lm-updater-test/Documents";
        folder = fs::path(window.documents_folder) / "lm12_01";
    } else {
        fs::create_directories(documents);
        fs::permissions(documents, fs::perms::owner_read | fs::perms::owner_exec);
    }
    window.log.clear();
    EXPECT_FALSE(SaveSettingsBackup(ctx));
    EXPECT_EQ(window.log, (std::vector<std::string>{"Не удалось сохранить настройки прибора", folder.string()}));
#endif
}

TEST_F(SettingsBackupTest, AFileInTheWayOfTheFolderIsReported)
{
    PlugFilledMeter();
    fs::create_directories(documents / "Documents");
    std::ofstream(BackupFolder()) << "not a folder";
    window.log.clear();
    EXPECT_FALSE(SaveSettingsBackup(ctx));
    EXPECT_EQ(window.log, (std::vector<std::string>{"Не удалось сохранить настройки прибора",
                                                    BackupFolder().string()}));
}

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
    window.log.clear();
    EXPECT_FALSE(SaveSettingsBackup(ctx));
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_EQ(window.log, (std::vector<std::string>{"Не удалось сохранить настройки прибора",
                                                    window.documents_folder + separator + "lm12_01"}));
}

TEST_F(SettingsBackupTest, AVersionTextWithPathCharactersStaysInTheFolder)
{
    PlugFilledMeter();
    state.DeviceIdentity = "A00/../../x";
    EXPECT_TRUE(SaveSettingsBackup(ctx));
    EXPECT_TRUE(fs::exists(BackupFolder() / "A00_.._.._x_0907_161226.hex"));
}

}  // namespace
