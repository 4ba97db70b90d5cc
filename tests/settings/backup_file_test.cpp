/*
 * Holds the backup's text format and its file name to exact values. The same 1024-byte pattern
 * goes out through BackupFileContent and comes back through ReadBackupFileContent, so writer and
 * reader are tied to one format. BackupFileName is tried separately, with fixed times and awkward
 * identities.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "settings/backup_file.h"

namespace {

TEST(BackupFileContent, SixtyFourLinesOfThirtyTwoUppercaseDigits)
{
    SettingsMemory memory{};
    // The cast keeps the low byte: address 15 gives 108, the 6C ending the first line, and address
    // 1008 gives 7059, whose low byte 93 starts the last.
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string content = BackupFileContent(memory);

    ASSERT_EQ(content.size(), 64u * 34u);
    EXPECT_EQ(content.substr(0, 34), "030A11181F262D343B424950575E656C\r\n");
    // The last line holds addresses 1008..1023.
    EXPECT_EQ(content.substr(63 * 34), "939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC\r\n");
}

TEST(BackupFileName, IdentityTimeAndDate)
{
    const LocalTime time{2026, 3, 7, 9, 5};
    EXPECT_EQ(BackupFileName("A0123456789ABCDEF0123456789ABCDEFB1.35", time),
              "A0123456789ABCDEF0123456789ABCDEFB1.35_0905_070326.hex");
}

TEST(BackupFileName, CharactersFromTheMeterCannotLeaveTheFolder)
{
    const LocalTime time{2099, 12, 31, 23, 59};
    // Dots stay, since without a separator they cannot climb out of the folder. The NUL case
    // passes its length, 6, or the string would end at "A1.3".
    const struct {
        std::string identity;
        std::string name;
    } cases[] = {
        {"A00/../x", "A00_.._x_2359_311299.hex"},
        {"A\\..\\..", "A_.._.._2359_311299.hex"},
        {"B:*?\"<>|", "B________2359_311299.hex"},
        {std::string("A1.3\0" "5", 6), "A1.3_5_2359_311299.hex"},
        {"A\xC3\xBF" "1.35", "A_1.35_2359_311299.hex"},  // one '_' for a two-byte character
        {"", "_2359_311299.hex"},
    };
    for (const auto& c : cases) EXPECT_EQ(BackupFileName(c.identity, time), c.name);
}

TEST(ReadBackupFileContent, TakesWhatTheBackupWritesAndItsHarmlessVariants)
{
    SettingsMemory memory{};
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string written = BackupFileContent(memory);
    std::string lf;
    for (const char c : written)
        if (c != '\r') lf += c;
    std::string lower = written;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // The last variant lacks only the final CR LF.
    for (const std::string& content : {written, lf, lower, written.substr(0, written.size() - 2)}) {
        const BackupFileReading reading = ReadBackupFileContent(content);
        ASSERT_TRUE(reading.ok) << reading.line << ": " << reading.reason;
        EXPECT_EQ(reading.memory, memory);
    }
}

}  // namespace
