#include "win32/tm_form.h"

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/printable_text.h"
#include "core/user_places_windows.h"
#include "core/wide_text.h"
#include "win32/control_ids.h"
#include "win32/form_messages.h"

namespace {

constexpr int kClientWidth = 587;
constexpr int kClientHeight = 211;
constexpr int kLogItemHeight = 14;

// The form clips its children, so that erasing it (as the status line resizes) never wipes them.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// Accepts files: a backup dropped on the window is offered for restoring.
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

// The HID device interface class, as HidD_GetHidGuid gives it.
constexpr GUID kHidInterfaceClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

HFONT PixelFont(const wchar_t* family, int pixel_height, bool bold = false)
{
    // A negative height asks for the character height, as the window was laid out with.
    // RUSSIAN_CHARSET, not DEFAULT_CHARSET: with the default, "MS Sans Serif" is the raster face
    // of the system's code page, and on a Western Windows that one has no Cyrillic and no
    // fallback (the captions would be bars); asked for Cyrillic, the mapper takes a face that has it.
    return CreateFontW(-pixel_height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, family);
}

// "not running" is no error, and nothing of the command reaches the user. The program is named
// by its full path: without one, Windows would run a TASKKILL.exe that lies beside this
// program or in the current folder first.
void EndProgramHidden(const std::string& file)
{
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const std::wstring program = std::wstring(system, length) + L"\\taskkill.exe";
    std::wstring command_line = L"TASKKILL /F /IM " + Wide(file);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure)
{
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW form_class{};
    form_class.cbSize = sizeof(form_class);
    form_class.lpfnWndProc = procedure;
    form_class.hInstance = instance;
    form_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    form_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form_class.lpszClassName = kFormClassName;
    registered = RegisterClassExW(&form_class) != 0;
}

}  // namespace

struct TMForm::Fonts {
    HFONT form = PixelFont(L"Tahoma", 11);
    HFONT label1 = PixelFont(L"MS Sans Serif", 16, true);
    HFONT b1 = PixelFont(L"MS Sans Serif", 13, true);
    HFONT lb = PixelFont(L"Tahoma", 12);
    HFONT g6 = PixelFont(L"Tahoma", 13);  // the boxes inside take the group's font

    ~Fonts()
    {
        for (HFONT font : {form, label1, b1, lb, g6})
            if (font != nullptr) DeleteObject(font);
    }
};

ImageSetChoice ChooseWindowImageSet()
{
    return ChooseImageSet(std::nullopt, UserImageFolders(kThisSystem, WindowsEnvironment, WindowsProgramFolder()));
}

TMForm::TMForm(HidBackend& backend, Clock* clock, EndProgramCommand end_program, const ImageSetChoice* images)
    : own_clock_(clock ? nullptr : std::make_unique<SystemClock>()),
      end_program_(end_program ? std::move(end_program) : EndProgramCommand(EndProgramHidden)),
      fonts_(std::make_unique<Fonts>())
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterFormClass(instance, &TMForm::WindowProc);

    // Fixed client size, centred on the work area.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = work.left + (work.right - work.left - width) / 2;
    const int top = work.top + (work.bottom - work.top - height) / 2;
    CreateWindowExW(kFormExStyle, kFormClassName, L"Прошивка", kFormStyle, left, top, width, height, nullptr,
                    nullptr, instance, this);  // WM_NCCREATE sets hwnd_

    BuildControls();
    timers_ = std::make_unique<TickTimers>(hwnd_, kTickMessage);

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    device_notify_ = RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    shell_ = std::make_unique<Shell>(backend, *this, clock ? *clock : *own_clock_);
    if (images) shell_->UseImages(images->set, images->log);
    shell_->Start();
    // The controller's first notice comes on the first pass of the event loop.
    PostMessageW(hwnd_, kFirstNoticeMessage, 0, 0);
}

TMForm::~TMForm()
{
    timers_.reset();  // no tick is posted any more
    shell_.reset();
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void TMForm::BuildControls()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* window_class, const wchar_t* text, DWORD style, DWORD ex_style, int id,
                          int left, int top, int width, int height, HFONT font) {
        HWND control = CreateWindowExW(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, left, top, width,
                                       height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                       nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };

    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_->form), FALSE);

    // Created in tab order: the dialog manager walks the children in creation order.
    Label1 = make(WC_STATICW, L"Divoda ЛМ", SS_LEFT | SS_NOPREFIX, 0, kLabel1Id, 16, 80, 94, 20, fonts_->label1);
    FitLabel1();
    B1 = make(WC_BUTTONW, L"Обновить прошивку", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, kB1Id, 8, 8, 369, 42,
              fonts_->b1);
    Pr1 = make(PROGRESS_CLASSW, L"", 0, 0, kPr1Id, 8, 56, 369, 16, fonts_->form);
    SendMessageW(Pr1, PBM_SETRANGE32, 0, 127);
    SendMessageW(Pr1, PBM_SETPOS, 0, 0);
    // Sideways too: a backup's path (a OneDrive documents folder) is far wider than the list.
    LB = make(WC_LISTBOXW, L"", LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kLBId,
              383, 8, 202, 201, fonts_->lb);
    SendMessageW(LB, LB_SETITEMHEIGHT, 0, kLogItemHeight);  // after the font, which resets it

    // The group is a frame drawn behind its boxes; the boxes are the form's own children at
    // the group's offset, so their clicks come to the form.
    // Transparent: the form, which clips its children, still paints the group's inside.
    G6 = make(WC_BUTTONW, L"Дополнительно", BS_GROUPBOX, WS_EX_TRANSPARENT, kG6Id, 8, 112, 369, 97, fonts_->g6);
    const auto make_box = [&](int id, const wchar_t* text, int top, int width) {
        return make(WC_BUTTONW, text, BS_AUTOCHECKBOX | WS_TABSTOP, 0, id, 8 + 15, 112 + top, width, 17,
                    fonts_->g6);
    };
    // The first letter of C1 is a Latin capital A.
    C1 = make_box(kC1Id, L"Aвто сохранение последнего режима", 70, 258);
    C2 = make_box(kC2Id, L"Рокир. действий в RCLD режиме (RLC-калибровка)", 24, 322);
    C3 = make_box(kC3Id, L"Рокировка действий в меню", 47, 194);

    // Below the visible client area, yet reachable by the keyboard.
    Button1 = make(WC_BUTTONW, L"Button1", BS_PUSHBUTTON | WS_TABSTOP, 0, kButton1Id, 16, 232, 75, 25, fonts_->form);
    E1 = make(WC_EDITW, L"E1", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kE1Id, 104, 234, 121, 21, fonts_->form);

    // Only the boxes show their hints; those of B1 ("Жмем для обновления прошивки") and G6
    // were never shown.
    tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance,
                                nullptr);
    SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0, 400);
    const struct {
        HWND control;
        const wchar_t* hint;
    } hints[] = {
        {C2, L"Рокировка длительного(2 пика) и короткого (1пик) поворота по часовой"},
        {C3, L"Рокировка  поворота  по часовой  и против часовой"},
        {C1, L"Авто сохранение последнего режима при выключении"},
    };
    for (const auto& hint : hints) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = reinterpret_cast<UINT_PTR>(hint.control);
        tool.lpszText = const_cast<wchar_t*>(hint.hint);
        SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void TMForm::FitLabel1()
{
    // The status line sizes itself to its text.
    const int length = GetWindowTextLengthW(Label1);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(Label1, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    HDC dc = GetDC(Label1);
    const HGDIOBJ previous = SelectObject(dc, fonts_->label1);
    RECT bounds{0, 0, 0, 0};
    DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &bounds, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(Label1, dc);
    RECT area{};
    GetWindowRect(Label1, &area);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&area), 2);
    SetWindowPos(Label1, nullptr, 0, 0, text.empty() ? 0 : bounds.right, bounds.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The form erases what the old text covered; the controls under that area (the group's
    // frame) are painted again after it, or the erase would wipe them.
    area.right = std::max(area.right, area.left + bounds.right);
    area.bottom = std::max(area.bottom, area.top + bounds.bottom);
    RedrawWindow(hwnd_, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TMForm::Show(int show_command)
{
    ShowWindow(hwnd_, show_command);
    UpdateWindow(hwnd_);
}

HWND TMForm::Box(OptionBox box) const
{
    switch (box) {
    case OptionBox::C1: return C1;
    case OptionBox::C2: return C2;
    case OptionBox::C3: return C3;
    }
    return C1;
}

void TMForm::LogAppend(const std::string& line)
{
    // A byte 0 of the meter's would end the line, another control character break it.
    const std::wstring text = Wide(Printable(line));
    const LRESULT index = SendMessageW(LB, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index >= 0) SendMessageW(LB, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    // The list shows its horizontal scroll bar once a line is wider than it.
    HDC dc = GetDC(LB);
    const HGDIOBJ previous = SelectObject(dc, fonts_->lb);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(LB, dc);
    constexpr int kTextMargin = 6;  // the list's own inset on both sides of a line
    log_width_ = std::max(log_width_, static_cast<int>(size.cx) + kTextMargin);
    SendMessageW(LB, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(log_width_), 0);
}

void TMForm::LogClear()
{
    SendMessageW(LB, LB_RESETCONTENT, 0, 0);
    log_width_ = 0;
    SendMessageW(LB, LB_SETHORIZONTALEXTENT, 0, 0);
}

void TMForm::SetStatusText(const std::string& text)
{
    SetWindowTextW(Label1, Wide(text).c_str());
    FitLabel1();
}

void TMForm::SetCaption(const std::string& text)
{
    SetWindowTextW(hwnd_, Wide(text).c_str());
}

void TMForm::StartTimer(TimerId timer, std::chrono::milliseconds interval)
{
    if (!timers_) return;
    timers_->SetInterval(timer, static_cast<int>(interval.count()));
    timers_->SetEnabled(timer, true);
}

void TMForm::StopTimer(TimerId timer)
{
    if (timers_) timers_->SetEnabled(timer, false);
}

void TMForm::SetProgressMax(int maximum)
{
    SendMessageW(Pr1, PBM_SETRANGE32, 0, maximum);
}

void TMForm::SetProgressPosition(int position)
{
    PBRANGE range{};
    SendMessageW(Pr1, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    SendMessageW(Pr1, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, range.iLow, range.iHigh)), 0);
}

void TMForm::SetUpdateButtonEnabled(bool enabled)
{
    EnableWindow(B1, enabled);
}

void TMForm::SetOptionsEnabled(bool enabled)
{
    // The boxes are not children of the group, so they follow it here.
    for (HWND control : {G6, C1, C2, C3}) EnableWindow(control, enabled);
}

void TMForm::ShowOptionChecked(OptionBox box, bool checked)
{
    SendMessageW(Box(box), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);  // sends no BN_CLICKED
}

bool TMForm::OptionChecked(OptionBox box) const
{
    return SendMessageW(Box(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TMForm::SetDiagnosticText(const std::string& text)
{
    SetWindowTextW(E1, Wide(text).c_str());
}

void TMForm::ShowMessage(const std::string& text)
{
    // No owner: the main window stays enabled, and the box's own loop goes on dispatching
    // its messages (ticks, device changes, clicks) until OK.
    MessageBoxW(nullptr, Wide(text).c_str(), L"", MB_OK);
}

// The system takes a window for hung when its thread has not called PeekMessage for 5 s, and
// replaces it by a ghost that offers to end the program. A peek that removes nothing resets
// that. Without PM_QS_SENDMESSAGE it should dispatch no message sent from another thread
// either, but Wine dispatches them all the same: one that would run the shell meanwhile (a
// click sent to a button) is posted again, and runs after the handler (HandleMessage).
void TMForm::KeepAlive()
{
    keeping_alive_ = true;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE);
    keeping_alive_ = false;
}

bool TMForm::Ask(const std::string& question)
{
    // Owner-less as the message box: the update it asks about goes on meanwhile.
    const int length = GetWindowTextLengthW(hwnd_);
    std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd_, caption.data(), length + 1);
    caption.resize(static_cast<std::size_t>(length));
    return MessageBoxW(nullptr, Wide(question).c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
           IDYES;
}

void TMForm::EndProgram(const std::string& file)
{
    end_program_(file);
}

std::string TMForm::DocumentsFolder() { return documents_.empty() ? WindowsDocumentsFolder() : documents_; }
