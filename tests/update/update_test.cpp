// Whole updates on the virtual meter in virtual time: flash, settings memory, backup, log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "connection/status_poll.h"
#include "connection/version_number.h"
#include "device/command.h"
#include "images/image_segments.h"
#include "images/images_in_use.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "settings/settings_backup.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/read_file.h"
#include "update/update_completion.h"
#include "update/update_start.h"
#include "update/update_streaming.h"

namespace fs = std::filesystem;

namespace {

// The meter's facts as the tests know them, apart from the program's constants.
constexpr std::size_t kArgByte = 1;     // block offset in the page, or an address's high byte
constexpr std::size_t kValueByte = 3;   // the value of a settings write
constexpr std::size_t kOpcodeByte = 18;
constexpr std::size_t kVersionTextAddress = 496;  // five characters
constexpr std::size_t kCalibrationAddress = 768;  // seven floats
constexpr std::size_t kMarkerAddress = 1023;
constexpr std::uint8_t kMarkerUpdating = 136;
constexpr std::uint8_t kMarkerComplete = 1;

// The commands of an update, in the order they go out.
constexpr int kPollCommands = 32;  // one tick on a model 11: marker, battery 2 + factor 4,
                                   // identity 17, version 5, options 3
constexpr int kBackupReads = 1024;  // one per settings byte
constexpr int kIdentityReads = 17;  // read again before the marker: the letter and 16 bytes
constexpr int kBeforeMarker = kBackupReads + kIdentityReads;
constexpr int kMarkerWrite = 1;
constexpr int kBlocksPerPage = 16;
constexpr int kCommandsPerPage = kBlocksPerPage + 1;  // the blocks and the commit
constexpr int kPages = 128;
constexpr int kBlocks = kPages * kBlocksPerPage;
constexpr int kStreamingCommands = kBlocks + kPages;
constexpr int kBackupLines = 64;  // Pr1 moves once per 16 bytes read

// Runs a hook before the meter sees its Nth command, e.g. to pull the plug mid-transfer.
class TripwirePeer final : public VirtualHidPeer {
public:
    TripwirePeer(std::shared_ptr<VirtualMeter> meter, int command_number, std::function<void()> action)
        : meter_(std::move(meter)), remaining_(command_number), action_(std::move(action))
    {
    }
    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        if (--remaining_ == 0 && action_) action_();
        return meter_->HandleSetFeature(buffer, length);
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return meter_->HandleGetFeature(buffer, length);
    }

private:
    std::shared_ptr<VirtualMeter> meter_;
    int remaining_;
    std::function<void()> action_;
};


struct UpdateTest : ::testing::Test, MeterFixture {
    fs::path documents;

    UpdateTest()
    {
        documents = fs::temp_directory_path() /
                    (std::string("lm-update-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(documents);
        window.documents_folder = documents.string();
    }
    ~UpdateTest() override
    {
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }

    // A meter in the given state, read by one poll, as before a user's click.
    VirtualMeter& ReadyMeter(Model model, const std::string& version, std::uint8_t marker = 1)
    {
        VirtualMeter& m = PlugMeter(model, version, marker);
        FillSettings(m);
        Timer1Timer(ctx);
        EXPECT_TRUE(window.update_enabled);
        return m;
    }

    static void FillSettings(VirtualMeter& m)
    {
        VirtualMeter::SettingsMemory memory = m.Settings();
        for (std::size_t i = 0; i < kVersionTextAddress; ++i) memory[i] = static_cast<std::uint8_t>(i * 13 + 1);
        m.SetSettings(memory);
    }

    // Clicks B1 and delivers the timer ticks until no update timer runs; `between_ticks`
    // runs after every streaming tick, where device events would arrive.
    void RunUpdate(const std::function<void(int)>& between_ticks = {})
    {
        B1Click(ctx);
        for (int tick = 1;; ++tick) {
            if (window.TimerOn(TimerId::Timer2)) {
                Timer2Timer(ctx);
                if (between_ticks) between_ticks(tick);
            } else if (window.TimerOn(TimerId::Timer3)) {
                Timer3Timer(ctx);
            } else {
                break;
            }
        }
    }

    fs::path OnlyBackupFile() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(documents / "lm12_01"))
            if (entry.path().filename() != "history.jsonl") files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path{} : files.front();
    }

    static std::string BackupOf(const VirtualMeter::SettingsMemory& memory)
    {
        SettingsMemory copy;
        std::copy(memory.begin(), memory.end(), copy.begin());
        return BackupFileContent(copy);
    }

    // Pulls the plug without telling the program; the notice comes with ArriveNotice().
    void PullPlugSilently()
    {
        backend.OnNodeChange = nullptr;
        Unplug();
    }
    void ArriveNotice()
    {
        backend.OnNodeChange = [this] { controller.DeviceChangeNotice(); };
        controller.DeviceChangeNotice();
    }

    // A model-11 meter holding B1.20 whose plug is pulled, silently, just before it receives
    // its Nth command; the removal notice comes with ArriveNotice().
    std::shared_ptr<VirtualMeter> PlugMeterPulledAtCommand(int command_number)
    {
        auto m = std::make_shared<VirtualMeter>();
        m->SetVersionText("B1.20");
        m->SetMarker(1);
        m->SetBatteryRaw(30000);
        meter = m;
        const UsbIds ids = UsbIdsOf(Model::Lm11);
        meter_handle = backend.Plug(ids.vendor_id, ids.product_id,
                                    std::make_shared<TripwirePeer>(m, command_number, [this] { PullPlugSilently(); }));
        return m;
    }

    std::size_t CountCommands(std::uint8_t opcode) const
    {
        std::size_t n = 0;
        for (const Report& r : meter->Commands()) n += r[kOpcodeByte] == opcode;
        return n;
    }
};

struct ModelCase {
    const char* name;
    Model model;
    bool gesture;  // switch a model 10 to firmware B first
    const char* version_before;
    const Image& (*stored)();
    SegmentBoundaries (*boundaries)();
    std::uint8_t page_code;
    const char* version_after;
    bool calibration;
};

TEST_F(UpdateTest, WholeUpdateOfEachModel)
{
    const ModelCase cases[] = {
        {"model 10", Model::Lm10, false, "A1.16", StoredImage1, BoundariesForModels10And9, 0x2F, "A1.35", true},
        {"model 10 on B", Model::Lm10Alt, true, "A1.17", StoredImage2, BoundariesForModels10And9, 0x2F, "B1.35", false},
        {"model 11", Model::Lm11, false, "B1.20", StoredImage3, BoundariesForModel11, 0x0C, "B1.35", false},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMeter& m = ReadyMeter(c.model, c.version_before);
        if (c.gesture) {
            for (const bool bit : {true, false, true}) {
                m.SetVariantSwitch(bit);
                Timer1Timer(ctx);
            }
            ASSERT_EQ(state.ModelCode, kModelSwitchedToB);
        }
        const VirtualMeter::SettingsMemory before = m.Settings();
        m.ClearTransfers();
        window.progress_history.clear();

        RunUpdate();

        EXPECT_EQ(m.Flash(), RestoreImage(c.stored(), c.boundaries()));
        ASSERT_EQ(m.Commits().size(), std::size_t{kPages});
        for (std::size_t page = 0; page < kPages; ++page) {
            EXPECT_EQ(m.Commits()[page], (VirtualMeter::PageCommit{static_cast<std::uint8_t>(page), c.page_code}));
        }
        // Blocks go out at offsets 0x00..0xF0 of each page, a commit after every 16th.
        const std::vector<Report> commands = m.Commands();
        const Report& marker = commands[kBeforeMarker];
        EXPECT_EQ(marker[kOpcodeByte], opcode::kWriteEE);
        EXPECT_EQ(marker[kValueByte], kMarkerUpdating);
        constexpr int kFirstBlock = kBeforeMarker + kMarkerWrite;
        EXPECT_EQ(commands[kFirstBlock][kOpcodeByte], opcode::kWriteBlock);
        EXPECT_EQ(commands[kFirstBlock][kArgByte], 0x00);
        EXPECT_EQ(commands[kFirstBlock + kBlocksPerPage - 1][kArgByte], 0xF0);
        EXPECT_EQ(commands[kFirstBlock + kBlocksPerPage][kOpcodeByte], opcode::kCommitPage);

        EXPECT_EQ(m.VersionText(), c.version_after);
        EXPECT_EQ(m.Marker(), kMarkerComplete);
        VirtualMeter::SettingsMemory expected = before;
        for (std::size_t i = 0; i < 5; ++i)
            expected[kVersionTextAddress + i] = static_cast<std::uint8_t>(c.version_after[i]);
        expected[kMarkerAddress] = kMarkerComplete;
        if (c.calibration) {
            const std::uint8_t calibration[28] = {
                0x5E, 0xBA, 0x69, 0x3F, 0x0A, 0xD7, 0x23, 0xBC, 0x5E, 0xBA, 0x69, 0x3F, 0x0A, 0xD7,
                0x23, 0xBC, 0x00, 0x00, 0x00, 0x00, 0x16, 0xC1, 0xCF, 0x3E, 0xE5, 0x61, 0xA1, 0x3C};
            std::copy(std::begin(calibration), std::end(calibration), expected.begin() + kCalibrationAddress);
        }
        EXPECT_EQ(m.Settings(), expected);

        const fs::path backup = OnlyBackupFile();
        EXPECT_EQ(ReadFile(backup), BackupOf(before));
        fs::remove_all(documents / "lm12_01");

        std::vector<int> progress;
        for (int line = 0; line < kBackupLines; ++line) progress.push_back(line);
        for (int page = 1; page <= kPages; ++page) progress.push_back(page);
        EXPECT_EQ(window.progress_history, progress);
        EXPECT_EQ(window.progress_max, kPages);

        const std::string model_text = c.model == Model::Lm11 ? "11" : "10";
        std::vector<std::string> log{"Divoda ЛМ-" + model_text + " подключен", "Настройки прибора сохранены в",
                                     "папку \"Мои документы/lm12_01\"", (documents / "lm12_01").string()};
        // The meter's own calibration is in the backup: the log says which.
        if (c.calibration)
            log.insert(log.end(), {"Калибровка заменена значениями по умолчанию; прежние значения сохранены в",
                                   backup.string()});
        log.push_back("Процесс завершен успешно !!");
        EXPECT_EQ(window.log, log);
        EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
        EXPECT_FALSE(window.update_enabled);

        Timer1Timer(ctx);
        EXPECT_EQ(window.status, std::string("Текущая версия прошивки ") + c.version_after);
        EXPECT_TRUE(window.update_enabled);
        Unplug();
    }
}

TEST_F(UpdateTest, DuringTheUpdateTheLabelSaysSoAndTheControlsAreOff)
{
    ReadyMeter(Model::Lm11, "B1.20");
    B1Click(ctx);
    EXPECT_EQ(window.status, "Обновление прошивки");
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);
    EXPECT_FALSE(window.TimerOn(TimerId::Timer1));
    EXPECT_TRUE(window.TimerOn(TimerId::Timer2));
    EXPECT_EQ(meter->Marker(), kMarkerUpdating);
}

TEST_F(UpdateTest, AnUnrelatedDeviceDuringTheStreamingKeepsTheModelOfTheStart)
{
    VirtualMeter& m = ReadyMeter(Model::Lm10, "A1.35");
    for (const bool bit : {true, false, true}) {
        m.SetVariantSwitch(bit);
        Timer1Timer(ctx);
    }
    ASSERT_EQ(state.ModelCode, kModelSwitchedToB);

    RunUpdate([&](int tick) {
        if (tick == 100) backend.Plug(kMouseIds.vendor_id, kMouseIds.product_id);  // re-attaches the meter as model 10
    });

    EXPECT_EQ(state.ModelCode, kModel10);
    EXPECT_EQ(m.Flash(), RestoreImage(StoredImage2(), BoundariesForModels10And9()));
    EXPECT_EQ(m.VersionText(), "B1.35");
    EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
}

TEST_F(UpdateTest, UnplugDuringTheStreamingThenASecondUpdateSucceeds)
{
    ReadyMeter(Model::Lm11, "B1.20");
    RunUpdate([&](int tick) {
        if (tick == 700) Unplug();
    });
    ASSERT_GE(window.log.size(), 2u);
    EXPECT_EQ(window.log[window.log.size() - 2], "Divoda ЛМ-11 отключен");
    EXPECT_EQ(window.log.back(), "Обновление прервано: прибор отключен");
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(window.progress_position, 0);
    const VirtualMeter::SettingsMemory left = meter->Settings();
    EXPECT_EQ(left[kMarkerAddress], kMarkerUpdating);

    // Plugged in again: the poll asks for a reload, and the reload completes.
    auto again = std::make_shared<VirtualMeter>();
    again->SetSettings(left);
    again->SetFlash(meter->Flash());
    again->SetBatteryRaw(30000);
    Plug(Model::Lm11, again);
    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Перезагрузите прошивку B1.20");
    RunUpdate();
    EXPECT_EQ(again->Flash(), RestoreImage(StoredImage3(), BoundariesForModel11()));
    EXPECT_EQ(again->Marker(), kMarkerComplete);
    EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
}

TEST_F(UpdateTest, PlugPulledInsideABlockStopsWithoutClaimingSuccess)
{
    // The plug goes mid-transfer; the removal notice arrives only after the tick.
    // The 300th command of the streaming is a block.
    const auto m = PlugMeterPulledAtCommand(kPollCommands + kBeforeMarker + kMarkerWrite + 300);
    Timer1Timer(ctx);
    ASSERT_TRUE(window.update_enabled);

    RunUpdate();
    EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(m->Marker(), kMarkerUpdating);
    ArriveNotice();
    EXPECT_EQ(window.log.back(), "Divoda ЛМ-11 отключен");
}

TEST_F(UpdateTest, UnplugDuringTheBackupThenASecondUpdateSucceeds)
{
    const auto m = PlugMeterPulledAtCommand(kPollCommands + 200);  // the 200th backup read
    Timer1Timer(ctx);

    B1Click(ctx);
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));  // nothing streamed
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(m->Marker(), kMarkerComplete);
    EXPECT_FALSE(fs::exists(documents / "lm12_01") && !fs::is_empty(documents / "lm12_01"));
    EXPECT_NE(std::find(window.log.begin(), window.log.end(),
                        "Обновление не начато: не удалось сохранить настройки прибора"),
              window.log.end());
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Процесс завершен успешно !!"), 0);
    ArriveNotice();

    Plug(Model::Lm11, m);
    Timer1Timer(ctx);
    RunUpdate();
    EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
    EXPECT_EQ(m->Flash(), RestoreImage(StoredImage3(), BoundariesForModel11()));
}

TEST_F(UpdateTest, UnplugDuringTheCompletionThenASecondUpdateSucceeds)
{
    // The completion's second write: a B1.20 meter needs no calibration, so that is the second
    // version character.
    for (const bool notice_first : {true, false}) {
        SCOPED_TRACE(notice_first ? "removal before the tick" : "plug pulled inside the tick");
        const auto m =
            PlugMeterPulledAtCommand(kPollCommands + kBeforeMarker + kMarkerWrite + kStreamingCommands + 2);
        Timer1Timer(ctx);
        B1Click(ctx);
        while (window.TimerOn(TimerId::Timer2)) Timer2Timer(ctx);
        ASSERT_TRUE(window.TimerOn(TimerId::Timer3));
        if (notice_first) {
            Unplug();
            EXPECT_FALSE(window.TimerOn(TimerId::Timer3));
        } else {
            Timer3Timer(ctx);
            EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
            ArriveNotice();
        }
        EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
        EXPECT_EQ(m->Marker(), kMarkerUpdating);
        EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Процесс завершен успешно !!"), 0);

        Plug(Model::Lm11, m);
        Timer1Timer(ctx);
        EXPECT_EQ(window.status.rfind("Перезагрузите прошивку ", 0), 0u);
        RunUpdate();
        EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
        EXPECT_EQ(m->Marker(), kMarkerComplete);
        EXPECT_EQ(m->VersionText(), "B1.35");
        Unplug();
        fs::remove_all(documents);
    }
}

TEST_F(UpdateTest, ABlockThatKeepsFailingStopsTheStreamingAndKeepsTheMarker)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
    // Three pages go through, then six blocks; the seventh keeps failing, each time its page is sent.
    m.Faults().Queue(CommandFault{}, kBeforeMarker + kMarkerWrite + 3 * kCommandsPerPage + 6);
    m.Faults().Queue(CommandFault{.corrupt_byte = 9}, 3 * 4);
    RunUpdate();

    EXPECT_EQ(window.messages, std::vector<std::string>(3, "Ошибка записи"));
    EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Сбой записи"), 3 * 4);
    EXPECT_EQ(m.Marker(), kMarkerUpdating);
    EXPECT_EQ(m.VersionText(), "B1.20");
    EXPECT_EQ(m.Commits().size(), 3u);  // nothing after the failed block
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));

    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Перезагрузите прошивку B1.20");
    EXPECT_TRUE(window.update_enabled);
}

TEST_F(UpdateTest, AFailedCommitStopsTheStreaming)
{
    VirtualMeter& m = ReadyMeter(Model::Lm10, "A1.35");
    m.Faults().Aim(opcode::kCommitPage, CommandFault{}, 5);
    m.Faults().Aim(opcode::kCommitPage, CommandFault{.failed_fetches = 3}, 3);
    RunUpdate();
    // The sixth reached the meter three times, each after its 16 blocks; no answer came back.
    EXPECT_EQ(m.Commits().size(), 8u);
    EXPECT_EQ(CountCommands(opcode::kWriteBlock), std::size_t{8 * kBlocksPerPage});
    EXPECT_EQ(window.log[window.log.size() - 2], "Ошибка протокола USB 22");
    EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
    EXPECT_EQ(m.Marker(), kMarkerUpdating);
}

TEST_F(UpdateTest, AFailedCompletionWriteIsNoSuccess)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
    m.Faults().Queue(CommandFault{}, kBeforeMarker + kMarkerWrite + kStreamingCommands + 3);  // the third completion write
    m.Faults().Queue(CommandFault{.corrupt_byte = 3}, 4);
    RunUpdate();
    EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
    EXPECT_EQ(m.Marker(), kMarkerUpdating);
}

// No backup, no update: for a meter below 1.17 the completion writes over the calibration,
// whose only other copy the backup is. A meter with an interrupted image is updated anyway.
TEST_F(UpdateTest, WithoutASavedBackupNothingIsWrittenUnlessTheImageIsInterrupted)
{
    const std::string folder_in_the_way = (documents / "lm12_01").string() + ": " +
                                          ErrorText(std::make_error_code(std::errc::file_exists));
    const struct {
        const char* name;
        std::function<void(VirtualMeter&)> fault;
        std::string reason;
    } cases[] = {
        {"no documents folder", [&](VirtualMeter&) { window.documents_folder.clear(); }, "нет папки документов"},
        {"a file where the folder should be",
         [&](VirtualMeter&) {
             fs::create_directories(documents);
             std::ofstream(documents / "lm12_01") << "a file";
         },
         folder_in_the_way},
        {"a read of the backup fails",
         [](VirtualMeter& m) {
             m.Faults().Queue(CommandFault{}, 700);
             m.Faults().Queue(CommandFault{.failed_later_fetches = 1});
         },
         ""},
    };
    for (const auto& c : cases) {
        for (const std::uint8_t marker : {std::uint8_t{1}, std::uint8_t{136}}) {
            SCOPED_TRACE(std::string(c.name) + ", marker " + std::to_string(marker));
            VirtualMeter& m = ReadyMeter(Model::Lm10, "A1.10", marker);
            m.SetSettingsFloat(768, 0.5f);  // this meter's own calibration
            c.fault(m);
            m.ClearTransfers();
            RunUpdate();

            const auto failure = std::find(window.log.begin(), window.log.end(),
                                           marker == 1 ? "Обновление не начато: не удалось сохранить настройки прибора"
                                                       : "Не удалось сохранить настройки прибора");
            ASSERT_NE(failure, window.log.end());
            ASSERT_NE(failure + 1, window.log.end());
            if (!c.reason.empty()) EXPECT_EQ(*(failure + 1), c.reason);
            else EXPECT_NE((failure + 1)->find(": ошибка чтения прибора"), std::string::npos);
            if (marker == 1) {
                EXPECT_EQ(failure + 2, window.log.end());
                for (const Report& command : m.Commands()) EXPECT_EQ(command[report::kOpcode], opcode::kReadEE);
                EXPECT_EQ(m.SettingsFloat(768), 0.5f);
                EXPECT_EQ(m.Marker(), 1);
                EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
                EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
            } else {
                EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
                EXPECT_EQ(m.Marker(), 1);
            }
            Unplug();
            window.documents_folder = documents.string();
            fs::remove_all(documents);
        }
    }
}

TEST_F(UpdateTest, AVersionTextWithPathCharactersNamesAFileInTheFolder)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
    // The next poll reads the text into the identity, then rejects it; B1 stays enabled.
    m.SetVersionText("../..");
    Timer1Timer(ctx);
    ASSERT_EQ(window.log.back(), "облом2");
    ASSERT_TRUE(window.update_enabled);
    clock.now = {2026, 12, 16, 14, 3};
    RunUpdate();
    EXPECT_EQ(OnlyBackupFile().filename().string(), "A18191A1B1C1D2022232425A0A1A2A4A5.._.._1403_161226.hex");
    EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
}

// The retry after a failed update, within the same minute, must keep the backup from before
// the first attempt: it is the one that holds the meter's settings untouched.
TEST_F(UpdateTest, TwoUpdatesInTheSameMinuteKeepTheFirstBackup)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
    const VirtualMeter::SettingsMemory before = m.Settings();
    RunUpdate([&](int tick) {
        if (tick == 50) Unplug();
    });
    const fs::path first = OnlyBackupFile();
    Plug(Model::Lm11, meter);
    Timer1Timer(ctx);
    const VirtualMeter::SettingsMemory between = m.Settings();
    ASSERT_EQ(between[kMarkerAddress], kMarkerUpdating);
    RunUpdate();
    EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
    EXPECT_EQ(ReadFile(first), BackupOf(before));
    fs::path second = first;
    second.replace_filename(first.stem().string() + "_2.hex");
    EXPECT_EQ(ReadFile(second), BackupOf(between));
}

// A click before the swapped-in meter was read would name the backup after the old meter
// and decide about the calibration by the old one's version.
TEST_F(UpdateTest, AClickBeforeASwappedMeterWasReadWritesNothing)
{
    ReadyMeter(Model::Lm11, "B1.20");
    Unplug();
    VirtualMeter& second = PlugMeter(Model::Lm10, "A1.10", 1);
    second.ClearTransfers();
    window.log.clear();

    RunUpdate();

    EXPECT_EQ(window.log, std::vector<std::string>{"Обновление не начато: прибор ещё не опрошен"});
    EXPECT_TRUE(second.Commands().empty());
    EXPECT_FALSE(fs::exists(documents / "lm12_01"));
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));

    Timer1Timer(ctx);
    RunUpdate();
    EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
    EXPECT_EQ(second.SettingsFloat(768), 0.913f);  // the defaults a meter below 1.17 needs
}

// The identity is read again after the backup and before the marker, the first byte written:
// a meter swapped at the same node since its poll (or one whose identity cannot be read) gets
// nothing.
TEST_F(UpdateTest, AMeterThatIsNoLongerTheOnePolledGetsNothingWritten)
{
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "identity unreadable" : "another identity");
        VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
        m.ClearTransfers();
        if (unreadable) {
            m.Faults().Queue(CommandFault{}, kBackupReads);
            m.Faults().Queue(CommandFault{.fail_send = true}, 4);  // the hardware letter's read, and its tries
        } else
            m.SetHardwareLetter('C');
        RunUpdate();
        EXPECT_EQ(CountCommands(opcode::kReadEE), std::size_t{kBackupReads});
        EXPECT_EQ(CountCommands(opcode::kWriteEE) + CountCommands(opcode::kWriteBlock), 0u);
        EXPECT_EQ(window.log.back(), "Обновление не начато: не удалось убедиться, что прибор тот же");
        EXPECT_EQ(state.LastUpdate, UpdateOutcome::MeterChanged);
        // Another meter's memory under this one's name goes, and the log says so; a meter that
        // did not say who it is keeps its backup, the memory read being its own as far as known.
        const bool withdrawn = std::find(window.log.begin(), window.log.end(), kBackupWithdrawn) != window.log.end();
        EXPECT_EQ(withdrawn, !unreadable);
        EXPECT_EQ(state.UpdateBackupFile.empty(), !unreadable);
        EXPECT_EQ(fs::is_empty(documents / "lm12_01"), !unreadable);
        EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
        EXPECT_EQ(m.Marker(), 1);
        fs::remove_all(documents / "lm12_01");
        Unplug();
    }
}

TEST_F(UpdateTest, AClickWithoutAMeterReturnsToThePoll)
{
    ReadyMeter(Model::Lm11, "B1.20");
    Unplug();  // before the next poll disables B1
    RunUpdate();
    EXPECT_EQ(window.log, std::vector<std::string>{"Обновление прервано: прибор не подключен"});
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_FALSE(fs::exists(documents / "lm12_01"));
}

TEST_F(UpdateTest, AMeterGoneBetweenTicksWithoutARemovalReturnsToThePoll)
{
    ReadyMeter(Model::Lm11, "B1.20");
    RunUpdate([&](int tick) {
        if (tick == 10) state.CurrentDevice = nullptr;  // as after a change notice that found nothing
    });
    EXPECT_EQ(window.log.back(), "Обновление прервано: прибор отключен");
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
}

TEST_F(UpdateTest, AMarkerThatCannotBeWrittenStopsBeforeAnyBlock)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
    m.Faults().Queue(CommandFault{}, kBeforeMarker);
    m.Faults().Queue(CommandFault{.corrupt_byte = 3}, 4);
    m.ClearTransfers();
    RunUpdate();
    EXPECT_EQ(window.messages, std::vector<std::string>{"Ошибка записи"});
    EXPECT_EQ(window.log.back(), "Обновление не начато: не удалось записать признак обновления");
    EXPECT_EQ(CountCommands(opcode::kWriteBlock), 0u);
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
}

// A block or commit that fails after the exchange's own retries: the page is sent again
// whole, 16 blocks and then its commit, and the commit is never sent again alone. A commit
// that reached the meter though its send was reported failed has emptied the page buffer:
// sent again alone it would program an erased page.
// A recovery after a version stamp cut short (a 2.xx meter whose text now reads 1.10) writes the
// defaults over the meter's own calibration: the log says where the old values are kept.
TEST_F(UpdateTest, CalibrationReplacedSaysWhereTheOldValuesAre)
{
    const std::string kTold = "Калибровка заменена значениями по умолчанию; прежние значения сохранены в";
    const std::string kLost = "Калибровка заменена значениями по умолчанию; прежние значения не сохранены";
    const struct {
        const char* name;
        bool own_calibration;  // else the defaults already
        bool documents;
    } cases[] = {
        {"its own values, backed up", true, true},
        {"the defaults already", false, true},
        {"its own values, no backup possible", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMeter& m = PlugMeter(Model::Lm11, "B1.10", kMarkerUpdating);
        const float defaults[] = {0.913f, -0.01f, 0.913f, -0.01f, 0.0f, 0.40577f, 0.0197f};
        for (int i = 0; i < 7; ++i) m.SetSettingsFloat(static_cast<std::uint16_t>(768 + 4 * i), defaults[i]);
        if (c.own_calibration) m.SetSettingsFloat(772, -0.0123f);
        if (!c.documents) window.documents_folder.clear();
        const VirtualMeter::SettingsMemory before = m.Settings();
        Timer1Timer(ctx);
        ASSERT_TRUE(window.update_enabled);
        RunUpdate();
        ASSERT_EQ(window.log.back(), "Процесс завершен успешно !!");
        EXPECT_EQ(m.SettingsFloat(772), -0.01f);
        EXPECT_EQ(state.CalibrationReplaced, c.own_calibration);
        if (!c.own_calibration) {
            EXPECT_EQ(std::count(window.log.begin(), window.log.end(), kTold), 0);
        } else if (c.documents) {
            const auto told = std::find(window.log.begin(), window.log.end(), kTold);
            ASSERT_NE(told, window.log.end());
            EXPECT_EQ(*(told + 1), OnlyBackupFile().string());
            EXPECT_EQ(ReadFile(OnlyBackupFile()), BackupOf(before)) << "the old values are in it";
        } else {
            EXPECT_EQ(std::count(window.log.begin(), window.log.end(), kLost), 1);
        }
        Unplug();
        fs::remove_all(documents);
        window.documents_folder = documents.string();
    }
}

// The next update decides from the version text whether to write the calibration defaults,
// and a stamp cut short leaves a mix of the old text and the new. For every version from 1.17
// to 9.99, each mix the stamp's writes pass through must still read 1.17 or later, or a meter
// whose update is run again loses its own calibration.
TEST_F(UpdateTest, AStampCutShortNeverReadsBelowTheFirstVersionWithCalibration)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B2.05");
    m.ClearTransfers();
    RunUpdate();
    ASSERT_EQ(window.log.back(), "Процесс завершен успешно !!");
    std::vector<std::pair<std::size_t, char>> stamp;  // (character, value) in the order written
    for (const Report& r : m.Commands()) {
        const std::size_t address = r[1] << 8 | r[2];
        if (r[kOpcodeByte] == 20 && address >= kVersionTextAddress && address < kVersionTextAddress + 5)
            stamp.emplace_back(address - kVersionTextAddress, static_cast<char>(r[3]));
    }
    ASSERT_EQ(stamp.size(), 5u);
    for (int version = 117; version <= 999; ++version) {
        const std::string digits = std::to_string(version);
        std::string text = std::string("B") + digits[0] + "." + digits[1] + digits[2];
        for (const auto& [character, value] : stamp) {
            text[character] = value;
            const auto number = ParseVersionNumber(std::string{text[1], text[3], text[4]});
            ASSERT_TRUE(number && *number >= 117) << "from " << version << " the stamp passes through " << text;
        }
        EXPECT_EQ(text, "B1.35");
    }
}

// The echo never compares a block's offset (byte 1) or its first data byte (byte 2), so a
// block damaged there on the way in looks written. Where the image set says what a complete
// image sums to, the meter's checksum catches it before the marker says "complete", and the
// next update runs again; without it, nothing changes on the wire.
TEST_F(UpdateTest, TheMetersChecksumCatchesABlockTheEchoCannot)
{
    const struct {
        const char* name;
        std::size_t damaged;
        bool set_has_checksum;
    } cases[] = {
        {"the first data byte, with the set's checksum", 2, true},
        {"the offset, with the set's checksum", 1, true},
        {"the first data byte, without", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
        if (!c.set_has_checksum) state.WorkChecksumA.reset();
        m.Faults().Aim(opcode::kWriteBlock, CommandFault{}, 37);
        m.Faults().Aim(opcode::kWriteBlock, CommandFault{.damaged_byte = c.damaged});
        m.ClearTransfers();
        RunUpdate();
        const Image expected = RestoreImage(StoredImage3(), BoundariesForModel11());
        EXPECT_NE(m.Flash(), expected) << "the damage got through the echo";
        const std::vector<Report> commands = m.Commands();
        const auto queries = std::count_if(commands.begin(), commands.end(),
                                           [](const Report& r) { return r[report::kOpcode] == opcode::kChecksum; });
        if (!c.set_has_checksum) {
            EXPECT_EQ(queries, 0);
            EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!") << "what the echo alone can tell";
            Unplug();
            continue;
        }
        EXPECT_EQ(queries, 1);
        EXPECT_EQ(m.Marker(), kMarkerUpdating);
        ASSERT_GE(window.log.size(), 2u);
        EXPECT_EQ(window.log[window.log.size() - 2].rfind("Контрольная сумма прибора 0x", 0), 0u)
            << window.log[window.log.size() - 2];
        EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
        EXPECT_EQ(state.LastUpdate, UpdateOutcome::Unfinished);

        // The way out: the next update runs again and ends well.
        Timer1Timer(ctx);
        ASSERT_TRUE(window.update_enabled);
        EXPECT_EQ(window.status, "Перезагрузите прошивку B1.20");
        RunUpdate();
        EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
        EXPECT_EQ(m.Flash(), expected);
        EXPECT_EQ(m.Marker(), kMarkerComplete);
        Unplug();
        fs::remove_all(documents);
    }
}

TEST_F(UpdateTest, AFailedPageIsSentAgainWhole)
{
    const struct {
        const char* name;
        std::uint8_t opcode;
        int clean_before;  // commands of that opcode that go well first
        CommandFault fault;
        int faulty;
        int resent_page;  // 1-based, as the log names it
    } cases[] = {
        {"a commit that arrived but was reported failed", opcode::kCommitPage, 5, {.lost_send_ack = true}, 1, 6},
        {"a commit that never arrived, twice", opcode::kCommitPage, 127, {.fail_send = true}, 2, 128},
        {"a block whose status never came", opcode::kWriteBlock, 100, {.failed_fetches = 3}, 1, 7},
        {"the first block", opcode::kWriteBlock, 0, {.busy_answers = 3}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
        m.Faults().Aim(c.opcode, CommandFault{}, c.clean_before);
        m.Faults().Aim(c.opcode, c.fault, c.faulty);
        m.ClearTransfers();
        RunUpdate();

        EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
        EXPECT_EQ(m.Flash(), RestoreImage(StoredImage3(), BoundariesForModel11()));
        EXPECT_NE(std::find(window.log.begin(), window.log.end(), "Повтор страницы " + std::to_string(c.resent_page)),
                  window.log.end());
        int blocks = 0;
        for (const Report& command : m.Commands()) {
            if (command[report::kOpcode] == opcode::kWriteBlock) ++blocks;
            if (command[report::kOpcode] != opcode::kCommitPage) continue;
            EXPECT_GE(blocks, 16) << "a commit without its page's blocks";
            blocks = 0;
        }
        Unplug();
        fs::remove_all(documents);
    }
}

TEST_F(UpdateTest, CommandsThatNeverReachTheMeterAreFailures)
{
    {
        SCOPED_TRACE("a page commit sent three times in vain");
        VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
        m.Faults().Aim(opcode::kCommitPage, CommandFault{}, 5);
        m.Faults().Aim(opcode::kCommitPage, CommandFault{.fail_send = true}, 3);
        RunUpdate();
        EXPECT_EQ(m.Commits().size(), 5u);
        EXPECT_EQ(window.log.back(), "Обновление не завершено: перезагрузите прошивку");
        EXPECT_EQ(m.Marker(), kMarkerUpdating);
        Unplug();
        fs::remove_all(documents);
    }
    {
        SCOPED_TRACE("a backup read sent twice in vain");
        VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
        m.Faults().Queue(CommandFault{}, 10);
        m.Faults().Queue(CommandFault{.fail_send = true}, 2);
        RunUpdate();
        EXPECT_EQ(window.log[1], "Повтор команды 21");
        EXPECT_EQ(window.log[2], "Обновление не начато: не удалось сохранить настройки прибора");
        EXPECT_FALSE(fs::exists(documents / "lm12_01") && !fs::is_empty(documents / "lm12_01"));
        EXPECT_EQ(m.Marker(), 1);
    }
}

TEST_F(UpdateTest, TheCompletionWithoutAMeterReturnsToThePoll)
{
    VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
    RunUpdate([&](int) {
        if (window.TimerOn(TimerId::Timer3)) state.CurrentDevice = nullptr;
    });
    EXPECT_EQ(window.log.back(), "Обновление прервано: прибор отключен");
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(m.Marker(), kMarkerUpdating);
}

// While the box of a failing write waits for OK, events go on: here the meter is pulled, and
// maybe plugged in again and updated anew, before the old step gets its answer.
TEST_F(UpdateTest, EventsInsideTheBoxOfAFailingWrite)
{
    const struct {
        const char* name;
        int commands_before;  // after the poll: the failing write is the next command
        bool update_again;
    } cases[] = {
        {"block; removal", kBeforeMarker + kMarkerWrite + 5, false},
        {"block; removal, re-plug and a new update", kBeforeMarker + kMarkerWrite + 5, true},
        {"marker; removal", kBeforeMarker, false},
        {"marker; removal, re-plug and a new update", kBeforeMarker, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMeter& m = ReadyMeter(Model::Lm11, "B1.20");
        m.Faults().Queue(CommandFault{}, c.commands_before);
        m.Faults().Queue(CommandFault{.corrupt_byte = 9}, 4);
        bool inside = false;
        window.while_message_open = [&](const std::string&) {
            if (inside) return;
            inside = true;
            const std::shared_ptr<VirtualMeter> same = meter;
            Unplug();
            if (!c.update_again) return;
            Plug(Model::Lm11, same);
            Timer1Timer(ctx);
            ASSERT_TRUE(window.update_enabled);
            RunUpdate();
        };
        RunUpdate();
        window.while_message_open = nullptr;

        EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
        EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
        EXPECT_FALSE(window.TimerOn(TimerId::Timer3));
        if (c.update_again) {
            EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!");
            EXPECT_EQ(m.Marker(), kMarkerComplete);
            EXPECT_EQ(m.Flash(), RestoreImage(StoredImage3(), BoundariesForModel11()));
            Unplug();
        } else {
            // Told once, by the removal inside the box, and not again by the step it cut short.
            EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Обновление прервано: прибор отключен"), 1);
            EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Обновление прервано: прибор не подключен"), 0);
            EXPECT_EQ(m.Marker(), kMarkerUpdating);
        }
        window.messages.clear();
        fs::remove_all(documents);
    }
}

TEST_F(UpdateTest, StandInImagesNeverReachAMeterThatRefusesThem)
{
    ASSERT_TRUE(StoredImagesAreStandIn());
    PlugMeter(Model::Lm11, "B1.20");
    backend.PassAsReal(meter_handle);
    Timer1Timer(ctx);
    meter->ClearTransfers();
    RunUpdate();
    EXPECT_EQ(window.log.size(), 1u);
    EXPECT_NE(window.log[0].find("демонстрационные образы"), std::string::npos);
    EXPECT_TRUE(meter->Commands().empty());
    EXPECT_EQ(meter->Marker(), kMarkerComplete);
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
}

// A stand-in set brought in a folder is refused for a real meter as the built-in one is.
TEST_F(UpdateTest, AStandInSetFromAFolderNeverReachesAMeterThatRefusesIt)
{
    auto from_folder = std::make_shared<ImageSet>(*BuiltInImageSet());
    from_folder->folder = "/any/folder";
    state.Images = from_folder;
    PlugMeter(Model::Lm11, "B1.20");
    backend.PassAsReal(meter_handle);
    Timer1Timer(ctx);
    meter->ClearTransfers();
    RunUpdate();
    EXPECT_EQ(window.log, (std::vector<std::string>{
                              "Обновление отменено: образы прошивки из папки демонстрационные, это не прошивка прибора"}));
    EXPECT_TRUE(meter->Commands().empty());
}

}  // namespace
