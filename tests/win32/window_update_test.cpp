// The Win32 window on the virtual meter with its real timers: a whole update, the error box
// with the program going on around it, and a removal in the middle of the streaming.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "device/command.h"
#include "images/image_segments.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "tests/win32/win32_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPollWaitMs = 5000;      // the poll ticks once a second
constexpr int kUpdateWaitMs = 120000;  // a whole update, however slow the machine

// Points the user's documents folder at a new folder under a Cyrillic name, as a Windows
// user named in Cyrillic has it, and puts the old setting back afterwards.
class CyrillicDocuments {
public:
    CyrillicDocuments()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        root_ = fs::path(temp) / (L"lm-тест-" + std::to_wstring(GetCurrentProcessId()));
        folder_ = root_ / L"Иван" / L"Документы";
        RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
        DWORD size = sizeof(saved_);
        had_value_ = RegQueryValueExW(key_, L"Personal", nullptr, &saved_type_, reinterpret_cast<BYTE*>(saved_),
                                      &size) == ERROR_SUCCESS;
        saved_size_ = size;
        const std::wstring value = folder_.wstring();
        RegSetValueExW(key_, L"Personal", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~CyrillicDocuments()
    {
        if (had_value_)
            RegSetValueExW(key_, L"Personal", 0, saved_type_, reinterpret_cast<const BYTE*>(saved_), saved_size_);
        else
            RegDeleteValueW(key_, L"Personal");
        RegCloseKey(key_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& Folder() const { return folder_; }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY key_ = nullptr;
    fs::path root_;
    fs::path folder_;
    bool had_value_ = false;
    DWORD saved_type_ = 0;
    DWORD saved_size_ = 0;
    wchar_t saved_[MAX_PATH * 2] = {};
};

class WindowUpdateTest : public Win32FormTest {
protected:
    void Start(const std::string& version_text, std::uint8_t marker)
    {
        meter = PlugModel11(version_text, marker, &handle);
        MakeForm();
        form->Show(SW_SHOWNORMAL);
    }
    bool WaitForStatus(const std::string& text, int timeout_ms = kPollWaitMs)
    {
        return PumpUntil([&] { return Text(kLabel1Id) == text; }, timeout_ms);
    }
    std::string JoinedLog() const
    {
        std::ostringstream out;
        for (const std::string& line : Log()) out << line << '\n';
        return out.str();
    }
    int Progress() const { return static_cast<int>(SendMessageW(Control(kPr1Id), PBM_GETPOS, 0, 0)); }

    std::shared_ptr<VirtualMeter> meter;
    SimBackend::Handle handle = 0;
};

TEST_F(WindowUpdateTest, WholeUpdateWithRealTimersIntoACyrillicDocumentsFolder)
{
    CyrillicDocuments documents;
    Start("B1.20", 1);
    ASSERT_TRUE(WaitForStatus("Текущая версия прошивки B1.20")) << JoinedLog();
    EXPECT_EQ(fs::path(Wide(form->DocumentsFolder())), documents.Folder());
    ASSERT_TRUE(IsWindowEnabled(Control(kB1Id)));
    const VirtualMeter::SettingsMemory before = meter->Settings();

    const auto started = std::chrono::steady_clock::now();
    SendMessageW(Control(kB1Id), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Процесс завершен успешно !!"); }, kUpdateWaitMs)) << JoinedLog();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << "whole update through the window: " << took.count() << " s\n";

    EXPECT_TRUE(meter->Flash() == RestoreImage(StoredImage3(), BoundariesForModel11()));
    EXPECT_EQ(meter->Marker(), 1);
    PBRANGE range{};
    SendMessageW(Control(kPr1Id), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(Progress(), range.iHigh);  // the bar is full
    EXPECT_TRUE(form->TimerEnabled(TimerId::Timer1));
    EXPECT_FALSE(form->TimerEnabled(TimerId::Timer2));
    EXPECT_FALSE(form->TimerEnabled(TimerId::Timer3));
    ASSERT_TRUE(WaitForStatus("Текущая версия прошивки B1.35")) << Text(kLabel1Id);

    // The backup of the settings memory as it was before the update, under the Cyrillic path.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(documents.Folder() / kBackupFolderName))
        if (entry.path().filename() != "history.jsonl") backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    std::ifstream file(backups.front(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SettingsMemory expected{};
    std::copy(before.begin(), before.end(), expected.begin());
    EXPECT_EQ(content, BackupFileContent(expected));
}

TEST_F(WindowUpdateTest, ErrorBoxLetsTimerTicksAndClicksThroughUntilOk)
{
    Start("B1.35", 1);
    PumpFor(20);  // the start-up notice attaches the meter
    ASSERT_NE(form->State().CurrentDevice, nullptr);
    ASSERT_EQ(Text(kLabel1Id), "Divoda ЛМ");
    meter->Faults().Queue(CommandFault{.corrupt_byte = 5}, 4);

    bool returned = false;
    bool box_checked = false;
    bool checked_in_box = false;
    std::string status_in_box;
    const auto box_opened = std::chrono::steady_clock::now();
    WhileLooping closer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.size() != 1) return false;
        const HWND box = boxes.front();
        if (!box_checked) {
            box_checked = true;
            EXPECT_FALSE(returned);
            EXPECT_EQ(BoxText(box), "Ошибка записи");
            EXPECT_EQ(TextOf(box), "");
            EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
            EXPECT_TRUE(IsWindowEnabled(form->Handle()));
        }
        // The poll's tick inside the box reads the meter and shows its version.
        const bool polled = Text(kLabel1Id) != "Divoda ЛМ";
        if (!polled && std::chrono::steady_clock::now() - box_opened < std::chrono::seconds(10)) return false;
        status_in_box = Text(kLabel1Id);
        // A click on the main window, after the poll has set the boxes from the meter.
        SendMessageW(Control(kC1Id), BM_CLICK, 0, 0);
        checked_in_box = form->OptionChecked(OptionBox::C1);
        PressOk(box);
        return true;
    });

    UpdaterState& s = form->State();
    s.OutReport[1] = 0x03;
    s.OutReport[2] = 0xC9;
    s.OutReport[3] = 1;
    const bool done = SendCommand(form->HandlerContext(), opcode::kWriteEE, true);
    returned = true;
    EXPECT_FALSE(done);
    EXPECT_TRUE(box_checked);
    EXPECT_EQ(status_in_box, "Текущая версия прошивки B1.35");
    EXPECT_TRUE(checked_in_box) << "a click on the main window was not delivered";
    EXPECT_TRUE(OpenBoxes().empty());
}

TEST_F(WindowUpdateTest, RemovalDuringTheStreamingStopsItAndTheReplugAsksForAReload)
{
    CyrillicDocuments documents;  // the backup before the streaming goes with the test
    Start("B1.20", 1);
    ASSERT_TRUE(WaitForStatus("Текущая версия прошивки B1.20")) << JoinedLog();
    SendMessageW(Control(kB1Id), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return Progress() >= 20; }, kUpdateWaitMs)) << JoinedLog();

    backend.Unplug(handle);  // the removal is handled when this returns
    ASSERT_GE(Log().size(), 2u);
    EXPECT_EQ(Log()[Log().size() - 2], "Divoda ЛМ-11 отключен");
    EXPECT_EQ(Log().back(), "Обновление прервано: прибор отключен");
    EXPECT_TRUE(form->TimerEnabled(TimerId::Timer1));
    EXPECT_FALSE(form->TimerEnabled(TimerId::Timer2));
    EXPECT_FALSE(form->TimerEnabled(TimerId::Timer3));
    const std::size_t transfers = meter->Transfers().size();
    PumpFor(100);  // a streaming tick posted before the removal must not run
    EXPECT_EQ(meter->Transfers().size(), transfers);
    EXPECT_FALSE(LogHas("Процесс завершен успешно !!"));

    // The meter holds half an image and the marker that says so.
    EXPECT_EQ(meter->Marker(), 136);
    const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
    handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
    EXPECT_TRUE(WaitForStatus("Перезагрузите прошивку B1.20")) << JoinedLog();
    EXPECT_TRUE(IsWindowEnabled(Control(kB1Id)));
}

// Closing during the streaming asks first; No keeps the window and the update, Yes closes it
// and sends nothing more.
TEST_F(WindowUpdateTest, ClosingDuringTheStreamingAsksFirst)
{
    CyrillicDocuments documents;
    Start("B1.20", 1);
    ASSERT_TRUE(WaitForStatus("Текущая версия прошивки B1.20")) << JoinedLog();
    SendMessageW(Control(kB1Id), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return Progress() >= 5; }, kUpdateWaitMs)) << JoinedLog();

    const auto answer = [&](int button) {
        std::string asked;
        int progress_while_asked = -1;
        WhileLooping closer([&] {
            const std::vector<HWND> boxes = OpenBoxes();
            if (boxes.size() != 1) return false;
            // The update goes on while the question waits.
            if (progress_while_asked < 0) progress_while_asked = Progress();
            if (Progress() == progress_while_asked) return false;
            asked = BoxText(boxes.front());
            PostMessageW(boxes.front(), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(boxes.front(), button)));
            return true;
        });
        SendMessageW(form->Handle(), WM_CLOSE, 0, 0);  // returns once answered
        return asked;
    };
    EXPECT_EQ(answer(IDNO), "Идёт обновление прошивки. Прервать?");
    ASSERT_TRUE(IsWindow(form->Handle()));
    EXPECT_TRUE(form->TimerEnabled(TimerId::Timer2) || form->TimerEnabled(TimerId::Timer3));

    EXPECT_EQ(answer(IDYES), "Идёт обновление прошивки. Прервать?");
    EXPECT_FALSE(IsWindow(form->Handle()));
    const std::size_t transfers = meter->Transfers().size();
    PumpFor(100);
    EXPECT_EQ(meter->Transfers().size(), transfers);
    EXPECT_EQ(meter->Marker(), 136);
}

// A backup dropped on the window (WM_DROPFILES, as Explorer sends it) is offered for restoring;
// Yes restores it.
TEST_F(WindowUpdateTest, ADroppedBackupIsRestoredAfterTheQuestion)
{
    CyrillicDocuments documents;
    Start("B1.35", 1);
    ASSERT_TRUE(WaitForStatus("Текущая версия прошивки B1.35")) << JoinedLog();
    VirtualMeter::SettingsMemory wanted = meter->Settings();
    wanted[7] ^= 1;
    SettingsMemory content{};
    std::copy(wanted.begin(), wanted.end(), content.begin());
    fs::create_directories(documents.Folder());
    const fs::path file = documents.Folder() / BackupFileName(form->State().DeviceIdentity, {2026, 1, 2, 3, 4});
    std::ofstream(file, std::ios::binary) << BackupFileContent(content);
    ASSERT_TRUE(fs::exists(file));

    // What Explorer hands over: a DROPFILES block with the wide path, ended by two zeros.
    const std::wstring path = file.wstring();
    const std::size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL drop = GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(drop));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::copy(path.begin(), path.end(), reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES)));
    GlobalUnlock(drop);

    std::string asked;
    WhileLooping answerer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.size() != 1) return false;
        asked = BoxText(boxes.front());
        PostMessageW(boxes.front(), WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(boxes.front(), IDYES)));
        return true;
    });
    PostMessageW(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Настройки прибора восстановлены, записано байт: 1 из 1"); }, kPollWaitMs))
        << JoinedLog();
    EXPECT_EQ(asked.rfind("Восстановить настройки прибора из файла", 0), 0u) << asked;
    EXPECT_EQ(meter->Settings(), wanted);
}

}  // namespace
