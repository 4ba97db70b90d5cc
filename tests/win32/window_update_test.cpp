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
    bool checked_before = false;
    bool checked_in_box = false;
    std::string logged_in_box;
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
        checked_before = form->OptionChecked(OptionBox::C1);
        SendMessageW(Control(kC1Id), BM_CLICK, 0, 0);
        checked_in_box = form->OptionChecked(OptionBox::C1);
        logged_in_box = Log().empty() ? std::string() : Log().back();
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
    // The click reached the shell, which changes no option while a box waits: the box is put back.
    EXPECT_EQ(logged_in_box, "Параметр не изменён: сначала закройте открытое окно") << "a click on the main window was not delivered";
    EXPECT_EQ(checked_in_box, checked_before);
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

// What Explorer hands over on a drop: a DROPFILES block with the wide path, ended by two zeros.
void DropOn(HWND window, const fs::path& file)
{
    const std::wstring path = file.wstring();
    const std::size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL drop = GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(drop));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::copy(path.begin(), path.end(), reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES)));
    GlobalUnlock(drop);
    PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

void Answer(HWND box, int button)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

std::string Content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A backup dropped on the window is offered for restoring. While the question waits, the meter
// may be swapped and the window clicked; neither may bring a write the user did not answer for.
class DropRestoreTest : public WindowUpdateTest {
protected:
    void SetUp() override
    {
        Start("B1.35", 1);
        ASSERT_TRUE(WaitForStatus("Текущая версия прошивки B1.35")) << JoinedLog();
    }

    // A backup of the meter polled now, differing from it in one byte, in the documents folder.
    fs::path WriteBackupOfTheMeter()
    {
        wanted = meter->Settings();
        wanted[7] ^= 1;
        SettingsMemory content{};
        std::copy(wanted.begin(), wanted.end(), content.begin());
        fs::create_directories(documents.Folder());
        const UpdaterState& s = form->State();
        const fs::path file = documents.Folder() / BackupFileName(s.MeterIdentity + s.VersionText, {2026, 1, 2, 3, 4});
        std::ofstream(file, std::ios::binary) << BackupFileContent(content);
        return file;
    }
    // Every file in the documents folder but the history: the dropped backup and those made.
    std::vector<fs::path> Files() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(documents.Folder()))
            if (entry.is_regular_file() && entry.path().filename() != "history.jsonl") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The log's row of `line`, -1 when it is not there.
    int LogRow(const std::string& line) const
    {
        const std::vector<std::string> lines = Log();
        const auto found = std::find(lines.begin(), lines.end(), line);
        return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
    }

    CyrillicDocuments documents;  // before the window: the backups go with the test
    VirtualMeter::SettingsMemory wanted{};
};

constexpr const char* kRestored = "Настройки прибора восстановлены, записано байт: 1 из 1";

// Yes restores the file.
TEST_F(DropRestoreTest, ADroppedBackupIsRestoredAfterTheQuestion)
{
    const fs::path file = WriteBackupOfTheMeter();
    ASSERT_TRUE(fs::exists(file));
    const std::string meter_named = "Divoda ЛМ-11 " + form->State().MeterIdentity;

    std::string asked;
    WhileLooping answerer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.size() != 1) return false;
        asked = BoxText(boxes.front());
        Answer(boxes.front(), IDYES);
        return true;
    });
    DropOn(form->Handle(), file);
    ASSERT_TRUE(PumpUntil([&] { return LogHas(kRestored); }, kPollWaitMs)) << JoinedLog();
    EXPECT_EQ(asked.rfind("Восстановить настройки прибора " + meter_named + " из файла\n" + Utf8(file.wstring()) + "?", 0), 0u)
        << asked;
    EXPECT_EQ(meter->Settings(), wanted);
}

// Meter A is read and asked about; while the question waits, A is unplugged and meter B
// plugged in and polled by the poll's own tick. Yes then restores nothing: A's file must not
// go into B, nor A's memory into a backup named after B.
TEST_F(DropRestoreTest, AMeterSwappedWhileAskedGetsNothing)
{
    const fs::path file = WriteBackupOfTheMeter();
    const std::string file_content = Content(file);
    const std::vector<fs::path> files_before = Files();
    const std::shared_ptr<HidDevice> a = form->State().CurrentDevice;
    const std::string a_identity = form->State().MeterIdentity;
    const auto b = Model11("B1.35", 1);
    VirtualMeter::IdentityBytes b_identity{};
    b_identity.fill(0x5A);
    b->SetIdentity(VirtualMeter::IdentitySet::First, b_identity);
    const VirtualMeter::SettingsMemory b_memory = b->Settings();

    bool swapped = false;
    bool answered = false;
    std::string polled_in_question;
    const auto asked_at = std::chrono::steady_clock::now();
    WhileLooping answerer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.size() != 1) return false;
        if (!swapped) {
            swapped = true;
            backend.Unplug(handle);
            const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
            handle = backend.Plug(ids.vendor_id, ids.product_id, b);
            return false;
        }
        const UpdaterState& s = form->State();
        const bool b_polled = s.CurrentDevice != nullptr && s.CurrentDevice != a && s.PolledDevice.lock() == s.CurrentDevice;
        if (!b_polled && std::chrono::steady_clock::now() - asked_at < std::chrono::seconds(10)) return false;
        if (b_polled) polled_in_question = s.MeterIdentity;
        answered = true;
        Answer(boxes.front(), IDYES);
        return true;
    });
    DropOn(form->Handle(), file);
    ASSERT_TRUE(PumpUntil([&] { return answered && OpenBoxes().empty(); }, 20000)) << JoinedLog();
    PumpFor(50);

    ASSERT_FALSE(polled_in_question.empty()) << "B was not polled inside the question\n" << JoinedLog();
    EXPECT_NE(polled_in_question, a_identity);
    EXPECT_EQ(b->Settings(), b_memory);
    EXPECT_EQ(Files(), files_before) << "a backup was made for a restore that did not start";
    EXPECT_EQ(Content(file), file_content);
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back(), "Восстановление не начато: прибор сменился или отключен") << JoinedLog();
    EXPECT_EQ(LogRow(kRestored), -1);
}

// A click on B1 while the question waits starts no update: nothing of one may come between
// the restore's writes. The restore then goes through on its own.
TEST_F(DropRestoreTest, B1ClickedWhileAskedStartsNoUpdate)
{
    ASSERT_TRUE(IsWindowEnabled(Control(kB1Id)));
    const fs::path file = WriteBackupOfTheMeter();
    const Image flash = meter->Flash();

    bool clicked = false;
    int marker_in_question = -1;
    WhileLooping answerer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.size() != 1) return false;
        if (!clicked) {
            clicked = true;
            SendMessageW(Control(kB1Id), BM_CLICK, 0, 0);
            return false;
        }
        marker_in_question = meter->Marker();
        Answer(boxes.front(), IDYES);
        return true;
    });
    DropOn(form->Handle(), file);
    ASSERT_TRUE(PumpUntil([&] { return marker_in_question >= 0 && OpenBoxes().empty() && LogHas(kRestored); }, kPollWaitMs))
        << JoinedLog();

    EXPECT_EQ(marker_in_question, 1);
    EXPECT_EQ(meter->Marker(), 1);
    EXPECT_TRUE(meter->Flash() == flash) << "a block was written";
    EXPECT_FALSE(form->TimerEnabled(TimerId::Timer2));
    EXPECT_FALSE(form->TimerEnabled(TimerId::Timer3));
    const int refusal_row = LogRow("Обновление не начато: сначала закройте открытое окно");
    ASSERT_NE(refusal_row, -1) << "B1 was not refused\n" << JoinedLog();
    EXPECT_LT(refusal_row, LogRow(kRestored));
    EXPECT_EQ(meter->Settings(), wanted);
}

}  // namespace
