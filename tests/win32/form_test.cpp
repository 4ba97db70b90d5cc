// The Win32 window against its description, read back through the Win32 API: controls,
// fonts, hints, tab order, caption, and the port the logic drives it through.
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <tlhelp32.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "connection/status_poll.h"
#include "connection/form_create.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "tests/win32/win32_fixture.h"

namespace {

struct ControlRow {
    int id;
    const char* window_class;
    LONG button_kind;  // BS_* for buttons, else -1
    RECT rect;         // in the client area; Label1 sizes itself, only its position binds
    const char* text;
    const wchar_t* face;
    int pixel_height;
    bool bold;
    bool enabled;
    bool in_client_area;
};

constexpr LONG kNoKind = -1;

const ControlRow kControls[] = {
    {kLabel1Id, "Static", kNoKind, {16, 80, 0, 0}, "Divoda ЛМ", L"MS Sans Serif", 16, true, true, true},
    {kB1Id, "Button", BS_PUSHBUTTON, {8, 8, 377, 50}, "Обновить прошивку", L"MS Sans Serif", 13, true, false, true},
    {kPr1Id, "msctls_progress32", kNoKind, {8, 56, 377, 72}, "", L"Tahoma", 11, false, true, true},
    {kLBId, "ListBox", kNoKind, {383, 8, 585, 209}, "", L"Tahoma", 12, false, true, true},
    {kG6Id, "Button", BS_GROUPBOX, {8, 112, 377, 209}, "Дополнительно", L"Tahoma", 13, false, true, true},
    // The boxes lie inside G6 at 15,24 / 15,47 / 15,70 of the group.
    {kC2Id, "Button", BS_AUTOCHECKBOX, {23, 136, 345, 153}, "Рокир. действий в RCLD режиме (RLC-калибровка)", L"Tahoma",
     13, false, true, true},
    {kC3Id, "Button", BS_AUTOCHECKBOX, {23, 159, 217, 176}, "Рокировка действий в меню", L"Tahoma", 13, false, true,
     true},
    // The first letter is a Latin capital A.
    {kC1Id, "Button", BS_AUTOCHECKBOX, {23, 182, 281, 199}, "A\u0432\u0442\u043e сохранение последнего режима",
     L"Tahoma", 13, false, true, true},
    {kButton1Id, "Button", BS_PUSHBUTTON, {16, 232, 91, 257}, "Button1", L"Tahoma", 11, false, true, false},
    {kE1Id, "Edit", kNoKind, {104, 234, 225, 255}, "E1", L"Tahoma", 11, false, true, false},
};

RECT InClient(HWND form, HWND control)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LOGFONTW FontOf(HWND window)
{
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    GetObjectW(handle, sizeof(font), &font);
    return font;
}

// The face the system draws the control's font with.
std::wstring ResolvedFace(HWND window)
{
    wchar_t face[LF_FACESIZE] = {};
    HDC dc = GetDC(window);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return face;
}

// Control ID -> hint text of every tool the tooltip control holds.
std::map<int, std::string> ShownHints(HWND tooltips)
{
    std::map<int, std::string> hints;
    const auto count = SendMessageW(tooltips, TTM_GETTOOLCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.lpszText = text;
        if (!SendMessageW(tooltips, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&tool))) continue;
        hints[GetDlgCtrlID(reinterpret_cast<HWND>(tool.uId))] = Utf8(text);
    }
    return hints;
}

TEST_F(Win32FormTest, ControlsMatchTheirTable)
{
    MakeForm();
    const HWND window = form->Handle();
    RECT client{};
    GetClientRect(window, &client);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.text);
        const HWND control = Control(row.id);
        ASSERT_NE(control, nullptr) << row.id;
        wchar_t class_name[64] = {};
        GetClassNameW(control, class_name, 64);
        EXPECT_EQ(Utf8(class_name), row.window_class);
        if (row.button_kind != kNoKind) {
            EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK, row.button_kind);
        }

        const RECT rect = InClient(window, control);
        EXPECT_EQ(rect.left, row.rect.left);
        EXPECT_EQ(rect.top, row.rect.top);
        if (row.rect.right != 0) {
            EXPECT_EQ(rect.right, row.rect.right);
            EXPECT_EQ(rect.bottom, row.rect.bottom);
        }
        EXPECT_EQ(TextOf(control), row.text);

        const LOGFONTW font = FontOf(control);
        EXPECT_EQ(std::wstring(font.lfFaceName), row.face);
        EXPECT_EQ(font.lfHeight, -row.pixel_height);
        EXPECT_EQ(font.lfWeight >= FW_BOLD, row.bold);
        // The widths were made for Tahoma; a substitute (DejaVu Sans under a Wine without its
        // own fonts) is wider and clips the boxes. Not checked for MS Sans Serif: asked for in
        // Cyrillic on a Western system, an outline face stands in for the raster one.
        if (std::wstring(row.face) == L"Tahoma") {
            EXPECT_EQ(ResolvedFace(control), L"Tahoma");
        }

        EXPECT_EQ(IsWindowEnabled(control) != FALSE, row.enabled);
        EXPECT_TRUE(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE);
        const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= client.right && rect.bottom <= client.bottom;
        EXPECT_EQ(inside, row.in_client_area);
    }

    // The status line has sized itself to its text.
    RECT label{};
    GetClientRect(Control(kLabel1Id), &label);
    EXPECT_GT(label.right, 60);
    EXPECT_GE(label.bottom, 16);

    PBRANGE range{};
    SendMessageW(Control(kPr1Id), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 127);
    EXPECT_EQ(SendMessageW(Control(kPr1Id), PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(SendMessageW(Control(kLBId), LB_GETITEMHEIGHT, 0, 0), 14);

    // Only the boxes show their hints.
    const std::map<int, std::string> expected_hints = {
        {kC2Id, "Рокировка длительного(2 пика) и короткого (1пик) поворота по часовой"},
        {kC3Id, "Рокировка  поворота  по часовой  и против часовой"},
        {kC1Id, "Авто сохранение последнего режима при выключении"},
    };
    EXPECT_EQ(ShownHints(form->Tooltips()), expected_hints);
}

// The letters of `text` that `font` has no glyph for.
std::string MissingGlyphs(HWND window, HFONT font, const std::string& text)
{
    const std::wstring wide = Wide(text);
    std::vector<WORD> glyphs(wide.size());
    HDC dc = GetDC(window);
    const HGDIOBJ previous = SelectObject(dc, font);
    GetGlyphIndicesW(dc, wide.c_str(), static_cast<int>(wide.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    std::wstring missing;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (glyphs[i] == 0xFFFF) missing += wide[i];
    return Utf8(missing);
}

HFONT ControlFont(HWND control)
{
    return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

// On a Western Windows "MS Sans Serif" is a raster face without Cyrillic, and Windows draws
// no other face's letters for it: a caption's font must have every letter itself. The test
// prefix is such a system (code page 1252, Wine's bitmap faces installed), which is checked first.
TEST_F(Win32FormTest, EveryCaptionHasItsCyrillicOnAWesternSystem)
{
    ASSERT_EQ(GetACP(), 1252u);
    const HFONT western = CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                      L"MS Sans Serif");
    ASSERT_NE(MissingGlyphs(GetDesktopWindow(), western, "Подключите устройство"), "")
        << "the prefix has no raster MS Sans Serif of a Western code page";
    DeleteObject(western);

    MakeForm();
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.text);
        const HWND control = Control(row.id);
        EXPECT_EQ(MissingGlyphs(control, ControlFont(control), TextOf(control)), "");
    }
    // What the status line and the log show, each in its own font.
    const struct {
        int id;
        const char* text;
    } shown[] = {
        {kLabel1Id, "Подключите устройство "},
        {kLabel1Id, "Текущая версия прошивки B1.35"},
        {kLabel1Id, "Перезагрузите прошивку Зарядите батарею Прибор не отвечает Обновление прошивки"},
        {kLBId, "Divoda ЛМ-11 подключен"},
        {kLBId, "Резервная копия: C:\\Users\\Пользователь\\OneDrive\\Документы\\ЛМ-11 №0001.bin"},
    };
    for (const auto& row : shown) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MissingGlyphs(Control(row.id), ControlFont(Control(row.id)), row.text), "");
    }
}

// A backup in a OneDrive documents folder is far wider than the list: it scrolls sideways to
// the file's name, and a cleared list no longer does.
TEST_F(Win32FormTest, LogScrollsSidewaysToTheEndOfALongLine)
{
    MakeForm();
    form->Show(SW_SHOWNORMAL);
    const HWND log = Control(kLBId);
    const auto horizontal_bar_shown = [&] {
        SCROLLBARINFO bar{};
        bar.cbSize = sizeof(bar);
        GetScrollBarInfo(log, OBJID_HSCROLL, &bar);
        return (bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0;
    };
    form->LogAppend("Divoda ЛМ-11 подключен");
    EXPECT_FALSE(horizontal_bar_shown());

    const std::string path = "Резервная копия сохранена: C:\\Users\\Пользователь\\OneDrive - Организация\\"
                             "Документы\\lm-updater\\ЛМ-11 B1.20 2026-12-17 17-40-03.bin";
    form->LogAppend(path);
    form->LogAppend("Divoda ЛМ-11 подключен");  // a shorter line after it keeps the width
    EXPECT_TRUE(horizontal_bar_shown());
    RECT list{};
    GetClientRect(log, &list);
    const auto extent = SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(extent, 2 * list.right);
    SendMessageW(log, WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof(scroll);
    scroll.fMask = SIF_ALL;
    GetScrollInfo(log, SB_HORZ, &scroll);
    EXPECT_GE(scroll.nPos + static_cast<int>(scroll.nPage), extent - 1) << "scrolled to the line's end";

    form->LogClear();
    EXPECT_EQ(SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0), 0);
    EXPECT_FALSE(horizontal_bar_shown());
}

TEST_F(Win32FormTest, WindowIsFixedCentredWithSystemMenuAndMinimise)
{
    MakeForm();
    const HWND window = form->Handle();
    wchar_t class_name[64] = {};
    GetClassNameW(window, class_name, 64);
    EXPECT_EQ(std::wstring(class_name), L"TMForm");

    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 587);
    EXPECT_EQ(client.bottom, 211);

    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);  // not resizable
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);

    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT frame{};
    GetWindowRect(window, &frame);
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 2);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 2);

}

TEST_F(Win32FormTest, StartupEndsTheProgramsSetsTheCaptionAndAttachesOnTheFirstPass)
{
    const std::shared_ptr<VirtualMeter> meter = PlugModel11("B1.20", 1);
    MakeForm();
    EXPECT_EQ(ended_programs, ProgramsEndedAtStartup());
    EXPECT_EQ(TextOf(form->Handle()), "Прошивка версии  1.35  для ЛМ-11, ЛМ-10");
    EXPECT_TRUE(Log().empty());  // nothing before the loop runs

    PumpFor(50);
    EXPECT_EQ(Log(), std::vector<std::string>{"Divoda ЛМ-11 подключен"});
    EXPECT_EQ(TextOf(form->Handle()), "Прошивка версии B1.35 для пинцет ЛМ-11");
    EXPECT_NE(form->State().CurrentDevice, nullptr);

    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);  // forgets the meter, sends nothing
    EXPECT_EQ(form->State().CurrentDevice, nullptr);
    EXPECT_FALSE(IsWindow(form->Handle()));
}

bool TaskkillRuns()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        found = _wcsicmp(entry.szExeFile, L"taskkill.exe") == 0;
    CloseHandle(snapshot);
    return found;
}

// Windows looks for a program named without a path beside the running one and in the current
// folder before the system folder; a portable program often runs from Downloads, where anyone
// could have put a TASKKILL.exe. The start-up's commands run the system's own.
TEST_F(Win32FormTest, StartupNeverRunsATaskkillPlantedBesideItOrInTheCurrentFolder)
{
    namespace fs = std::filesystem;
    wchar_t self[MAX_PATH];
    const fs::path beside = fs::path(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH))).parent_path();
    const fs::path current = fs::temp_directory_path() / L"lm-updater planted taskkill";
    const fs::path planted = fs::path(L"Z:" + Wide(LM_PLANTED_TASKKILL)).make_preferred();
    fs::create_directories(current);
    for (const fs::path& folder : {beside, current}) {
        fs::remove(folder / L"ran");
        fs::copy_file(planted, folder / L"TASKKILL.exe", fs::copy_options::overwrite_existing);
    }
    const fs::path previous = fs::current_path();
    fs::current_path(current);

    // The program's own start-up commands, started as the program starts them.
    form = std::make_unique<TMForm>(backend, &clock);
    // Every TASKKILL it started has ended, whichever it was.
    PumpUntil([] { return !TaskkillRuns(); }, 20000);
    fs::current_path(previous);
    for (const fs::path& folder : {beside, current}) {
        EXPECT_FALSE(fs::exists(folder / L"ran")) << folder.string();
        fs::remove(folder / L"TASKKILL.exe");
        fs::remove(folder / L"ran");
    }
    fs::remove_all(current);
}

TEST_F(Win32FormTest, TabVisitsTheControlsInOrderIncludingTheHiddenOnes)
{
    MakeForm();
    form->SetUpdateButtonEnabled(true);  // disabled controls are skipped, as anywhere
    const std::map<HWND, std::string> names = {
        {Control(kB1Id), "B1"}, {Control(kLBId), "LB"},           {Control(kC1Id), "C1"}, {Control(kC2Id), "C2"},
        {Control(kC3Id), "C3"}, {Control(kButton1Id), "Button1"}, {Control(kE1Id), "E1"}};
    std::vector<std::string> visited;
    HWND at = Control(kB1Id);
    for (int i = 0; i < 8; ++i) {
        visited.push_back(names.count(at) ? names.at(at) : "?");
        at = GetNextDlgTabItem(form->Handle(), at, FALSE);
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"B1", "LB", "C1", "C2", "C3", "Button1", "E1", "B1"}));
}

TEST_F(Win32FormTest, Button1WithoutMeterSaysSoByKeyboard)
{
    MakeForm();
    form->Show(SW_SHOWNORMAL);
    PumpFor(20);
    const HWND button = Control(kButton1Id);
    SetFocus(button);
    ASSERT_EQ(GetFocus(), button);

    std::string shown;
    HWND owner = reinterpret_cast<HWND>(1);
    WhileLooping closer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.size() != 1) return false;
        shown = BoxText(boxes.front());
        owner = GetWindow(boxes.front(), GW_OWNER);
        EXPECT_EQ(TextOf(boxes.front()), "");
        PressOk(boxes.front());
        return true;
    });
    // Space on the focused button, through the dialog manager as the program's loop does it.
    for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
        MSG key{};
        key.hwnd = button;
        key.message = message;
        key.wParam = VK_SPACE;
        key.lParam = message == WM_KEYDOWN ? 0x00390001 : static_cast<LPARAM>(0xC0390001);
        if (!IsDialogMessageW(form->Handle(), &key)) {
            TranslateMessage(&key);
            DispatchMessageW(&key);
        }
    }
    PumpUntil([&] { return !shown.empty(); }, 3000);
    EXPECT_EQ(shown, "Устройство не подключено");
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(Text(kE1Id), "E1");
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
}

TEST_F(Win32FormTest, PortShowsWhatTheLogicSets)
{
    MakeForm();
    const HWND label = Control(kLabel1Id);
    RECT before{};
    GetClientRect(label, &before);
    form->SetStatusText("Перезагрузите прошивку A1.16");
    EXPECT_EQ(TextOf(label), "Перезагрузите прошивку A1.16");
    RECT after{};
    GetClientRect(label, &after);
    EXPECT_GT(after.right, before.right * 2);  // grows with its text, not clipped at 94
    form->SetStatusText("Д");
    GetClientRect(label, &after);
    EXPECT_LT(after.right, before.right);

    const HWND log = Control(kLBId);
    for (int i = 0; i < 30; ++i) form->LogAppend("строка " + std::to_string(i));
    ASSERT_EQ(Log().size(), 30u);
    EXPECT_EQ(Log().back(), "строка 29");
    RECT item{};
    RECT list{};
    SendMessageW(log, LB_GETITEMRECT, 29, reinterpret_cast<LPARAM>(&item));
    GetClientRect(log, &list);
    EXPECT_EQ(item.bottom - item.top, 14);
    EXPECT_TRUE(item.top >= 0 && item.bottom <= list.bottom) << "the newest line is scrolled into view";
    form->LogAppend("\xC3\x28 байт");  // invalid UTF-8: shown escaped, not dropped
    EXPECT_EQ(Log().back(), "\\xC3( байт");
    // A version text with a byte 0, ESC and a C1 CSI: the whole line, each control told.
    form->LogAppend(std::string("Текущая версия прошивки B") + '\0' + "1.\x1B[\xC2\x9B" "5");
    EXPECT_EQ(Log().back(), "Текущая версия прошивки B\\x001.\\x1B[\\x9B5");
    form->LogClear();
    EXPECT_TRUE(Log().empty());

    const HWND progress = Control(kPr1Id);
    form->SetProgressPosition(64);
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 64);
    form->SetProgressPosition(500);  // beyond the maximum: clamped
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 127);
    form->SetProgressMax(255);
    form->SetProgressPosition(200);
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 200);

    form->SetUpdateButtonEnabled(true);
    EXPECT_TRUE(IsWindowEnabled(Control(kB1Id)));
    form->SetOptionsEnabled(false);
    for (int id : {kG6Id, kC1Id, kC2Id, kC3Id}) EXPECT_FALSE(IsWindowEnabled(Control(id))) << id;
    form->SetOptionsEnabled(true);
    for (int id : {kG6Id, kC1Id, kC2Id, kC3Id}) EXPECT_TRUE(IsWindowEnabled(Control(id))) << id;

    form->SetCaption("Прошивка версии B1.35 для пинцет ЛМ-11");
    EXPECT_EQ(TextOf(form->Handle()), "Прошивка версии B1.35 для пинцет ЛМ-11");
    form->SetDiagnosticText("16777215");
    EXPECT_EQ(Text(kE1Id), "16777215");
}

// A user's click on a box reaches its handler once, and the box shows the click; observed as
// the writes the meter receives. (That a box set by the program raises the same handler is the
// shell's rule, tested there.)
TEST_F(Win32FormTest, AUserClickOnABoxRunsItsHandlerOnce)
{
    const std::shared_ptr<VirtualMeter> meter = PlugModel11("B1.35", 1);
    MakeForm();
    form->Window().SetTimerEnabled(TimerId::Timer1, false);
    PumpFor(20);
    ASSERT_NE(form->State().CurrentDevice, nullptr);
    meter->SetSettingsByte(ee::kOptionAutoSave, 0);  // every option off
    meter->SetSettingsByte(ee::kOptionTurnSwapA, 1);
    meter->SetSettingsByte(ee::kOptionMenuSwap, 0);
    Timer1Timer(form->HandlerContext());  // a user's click writes only to a meter read in full
    ASSERT_EQ(form->State().LastPoll, PollOutcome::Complete);
    meter->ClearTransfers();

    struct BoxRow {
        OptionBox box;
        int id;
        std::vector<std::uint16_t> addresses;  // written per change, in order
    };
    const BoxRow rows[] = {
        {OptionBox::C1, kC1Id, {ee::kOptionAutoSave}},
        {OptionBox::C2, kC2Id, {ee::kOptionTurnSwapA, ee::kOptionTurnSwapB}},
        {OptionBox::C3, kC3Id, {ee::kOptionMenuSwap}},
    };
    const auto writes = [&] {
        std::vector<std::uint16_t> addresses;
        for (const Report& command : meter->Commands())
            if (command[report::kOpcode] == 20) addresses.push_back(static_cast<std::uint16_t>(command[1] << 8 | command[2]));
        meter->ClearTransfers();
        return addresses;
    };
    for (const BoxRow& row : rows) {
        SCOPED_TRACE(row.id);
        // The box toggles itself and the handler runs once.
        SendMessageW(Control(row.id), BM_CLICK, 0, 0);
        EXPECT_TRUE(form->OptionChecked(row.box));
        EXPECT_EQ(writes(), row.addresses);
    }
    EXPECT_EQ(meter->Options().auto_save, 1);
    EXPECT_EQ(meter->Options().menu_swap, 1);
}

// Counts the device lists the controller asks for: one per change notice.
class CountingBackend final : public HidBackend {
public:
    explicit CountingBackend(HidBackend& inner) : inner_(inner) {}
    int lists = 0;
    std::vector<HidDeviceInfo> ListPresent() override
    {
        ++lists;
        return inner_.ListPresent();
    }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override { return inner_.CreateDevice(info); }

private:
    HidBackend& inner_;
};

TEST_F(Win32FormTest, ABurstOfDeviceChangesBecomesOneNotice)
{
    CountingBackend counting(backend);
    MakeForm(&counting);
    backend.OnNodeChange = nullptr;  // only WM_DEVICECHANGE tells the window
    PumpFor(20);
    ASSERT_EQ(counting.lists, 1);  // the start-up pass

    PlugModel11("B1.35", 1);
    DEV_BROADCAST_DEVICEINTERFACE_W change{};
    change.dbcc_size = sizeof(change);
    change.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const WPARAM burst[] = {DBT_DEVICEARRIVAL, DBT_DEVICEARRIVAL, DBT_DEVNODES_CHANGED, DBT_DEVICEREMOVECOMPLETE,
                            DBT_DEVICEARRIVAL};
    for (WPARAM event : burst) {
        SendMessageW(form->Handle(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&change));
        PumpFor(10);
    }
    EXPECT_EQ(counting.lists, 1) << "the notice waits for the burst to settle";
    PumpUntil([&] { return counting.lists > 1; }, 2000);
    PumpFor(static_cast<int>(Shell::kDeviceSettle.count()) * 2);
    EXPECT_EQ(counting.lists, 2);
    EXPECT_EQ(Log(), std::vector<std::string>{"Divoda ЛМ-11 подключен"});
}

// A backend that fails in a way the logic does not expect.
class BrokenBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> ListPresent() override { throw std::runtime_error("list failed"); }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo&) override { return nullptr; }
};

TEST_F(Win32FormTest, FailureInsideAHandlerIsLoggedNotFatal)
{
    BrokenBackend broken;
    MakeForm(&broken);
    PumpFor(20);  // the start-up notice
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_NE(Log().front().find("list failed"), std::string::npos);
    EXPECT_TRUE(form->TimerEnabled(TimerId::Timer1));
}

}  // namespace
