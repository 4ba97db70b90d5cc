#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/meter_fixture.h"

// A meter whose settings memory is filled, and a home of its own under the temporary folder,
// whose documents folder the backup makes.
struct BackupFolderTest : ::testing::Test, MeterFixture {
    // The identity and the version text, as a backup's name begins.
    static constexpr const char* kIdentity = "A18191A1B1C1D2022232425A0A1A2A4A5B1.20";
    std::filesystem::path documents;

    BackupFolderTest()
    {
        // Named for the test, of which ctest may run several at once; a parameterised test's
        // name holds a slash.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');
        documents = std::filesystem::temp_directory_path() /
                    ("lm-backup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + test);
        std::filesystem::remove_all(documents);
        std::filesystem::create_directories(documents);  // the home; its documents folder is made by the backup
        window.documents_folder = (documents / "Documents").string();
        clock.now = {2026, 12, 16, 9, 7};
    }
    ~BackupFolderTest() override
    {
        std::error_code ignored;
        std::filesystem::permissions(documents, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(documents, ignored);
    }

    std::filesystem::path BackupFolder() const { return documents / "Documents" / "lm12_01"; }
    std::filesystem::path ExpectedFile(const std::string& suffix = "") const
    {
        return BackupFolder() / (kIdentity + std::string("_0907_161226") + suffix + ".hex");
    }
    std::size_t FilesInFolder() const
    {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(BackupFolder()), std::filesystem::directory_iterator()));
    }

    VirtualMeter& PlugFilledMeter()
    {
        VirtualMeter& m = PlugMeter(Model::Lm11, "B1.20", 1);
        VirtualMeter::SettingsMemory memory;
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 31 + 5);
        m.SetSettings(memory);
        state.MeterIdentity = std::string(kIdentity).substr(0, 33);  // as its poll read it
        state.VersionText = "B1.20";
        return m;
    }
};
