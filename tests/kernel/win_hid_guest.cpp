// Runs under Wine in the throw-away guest, against the virtual meter served as a USB HID
// device by meter_gadget: the Windows backend over Wine's HID stack (winebus on hidraw, with
// udevd), the controller and the program's handlers, with real time. The tests share one
// session and run in order: the meter found at start, transfers, a poll, an update cut by an
// unplug after some pages, the meter's memory, the removal, then the same meter plugged in
// again, attached and polled, its update done anew, and its memory afterwards.
//
// Hot-plug is a short re-enumeration poll here, folded into one change notice per burst; the
// window's own notices are its business.
//
// Last, a new meter, updated while a second program, this one started again with
// --second-program, polls it through a shell of its own: by lm-updater-cli.exe (its status
// first, then a whole update with its backup) when the run is given it, as CTest does, else
// through a shell in this program.
//
// The meter is plugged in before Wine starts. Environment (Unix paths, reached through Wine's
// Z: drive): LM_PLUG_DIR (where guest_wine.sh takes plug requests: Wine cannot write the
// gadget's sysfs files itself), LM_METER_STATE and LM_METER_TRANSFERS (the meter's state and
// its transfers, left by the gadget on every disconnect), LM_RESULTS (where the second
// program reports and the command-line tool's output goes), LM_CLI (the command-line tool);
// LM_DEADLINE (Unix time of the guest's limit, less its end).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "connection/attach.h"
#include "connection/diagnostic_button.h"
#include "connection/status_poll.h"
#include "core/clock.h"
#include "core/utf8_path.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "hid/hid_controller.h"
#include "core/wide_text.h"
#include "hid/win32_backend.h"
#include "images/image_segments.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "settings/history_log.h"
#include "shell/shell.h"
#include "doubles/recording_window.h"
#include "tests/kernel/kernel_meter.h"
#include "tests/kernel/meter_checks.h"
#include "tests/kernel/program_checks.h"
#include "update/update_completion.h"
#include "update/update_start.h"
#include "update/update_streaming.h"
#include "core/user_places_windows.h"

namespace fs = std::filesystem;
using namespace meter_checks;
using namespace program_checks;

namespace {

constexpr int kEventWaitMs = 30000;   // generous: Wine's plug-and-play in an emulated guest
constexpr int kListPollMs = 100;      // the re-enumeration poll
constexpr int kBurstQuietMs = 400;    // a burst ends when the list stays the same this long
constexpr int kPagesBeforeUnplug = 8;
// Wine's HID stack in an emulated guest on a busy host now and then holds one transfer past
// the program's 500 ms: this proves the stack, not the deadline (kernel_hid and the watchdog's
// own tests prove that), so a stall of the emulation is not taken for a silent meter.
constexpr std::chrono::milliseconds kGuestTransferDeadline{3000};

using Clock_ = std::chrono::steady_clock;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A Unix path from the guest's environment, as the Windows program reaches it.
std::string HostPath(const std::string& unix_path) { return "Z:" + unix_path; }

// Seconds until the guest's limit; without one, plenty.
double SecondsLeft()
{
    const std::string deadline = Env("LM_DEADLINE");
    if (deadline.empty()) return 1e9;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::stod(deadline) - std::chrono::duration<double>(now).count();
}

// Asks the guest to "disconnect" the gadget from the bus or "connect" it again (a fresh
// enumeration); the gadget program and its meter stay the same throughout. True once done.
bool Plug(const std::string& request)
{
    const fs::path folder = HostPath(Env("LM_PLUG_DIR"));
    const fs::path part = folder / (request + ".part");
    const fs::path ready = folder / request;
    const fs::path failed = folder / (request + ".failed");
    fs::remove(failed);
    if (!std::ofstream(part).put('\n').flush()) return false;
    std::error_code error;
    fs::rename(part, ready, error);
    if (error) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !fs::exists(ready) && !fs::exists(failed);
}

// The meter's state as the gadget left it at the last disconnect, waiting for it to appear.
std::optional<MeterState> AwaitMeterState()
{
    return ParseMeterState(AwaitFile(HostPath(Env("LM_METER_STATE")), std::chrono::milliseconds(kEventWaitMs)));
}

// Wall-clock milliseconds, which both programs of the guest read alike.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One run of the command-line tool (LM_CLI) in a process of its own; its output goes to
// NAME.out and NAME.log in the results folder, which a failed run leaves behind. Its
// documents folder is the prefix's, as this program finds it.
class CliRun {
public:
    static constexpr DWORD kLimitMs = 300000;

    CliRun(const std::string& name, const std::vector<std::string>& arguments)
        : out_(HostPath(Env("LM_RESULTS")) + "/" + name + ".out"), log_(HostPath(Env("LM_RESULTS")) + "/" + name + ".log")
    {
        const std::wstring program = Wide(HostPath(Env("LM_CLI")));
        std::wstring command = L"\"" + program + L"\"";
        for (const std::string& argument : arguments) command += L" " + Wide(argument);  // no spaces in them
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const auto open = [&](const std::wstring& path, DWORD access, DWORD disposition) {
            return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
        HANDLE out = open(Wide(out_), GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE log = open(Wide(log_), GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = log;
        if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && log != INVALID_HANDLE_VALUE &&
            CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process_)) {
            CloseHandle(process_.hThread);
            started_ = true;
        }
        for (HANDLE handle : {in, out, log})
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    ~CliRun()
    {
        if (!started_) return;
        if (!code_) TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hProcess);
    }
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    bool Running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // Its exit code; -1 when it did not start. A run still going after kLimitMs is ended: a
    // stuck tool must not hold the guest.
    int Wait()
    {
        if (code_) return *code_;
        if (!started_) return -1;
        if (WaitForSingleObject(process_.hProcess, kLimitMs) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        code_ = static_cast<int>(code);
        return *code_;
    }

    std::string Out() const { return ReadText(out_); }
    std::string Log() const { return ReadText(log_); }

private:
    // Its lines end in CR LF, as a Windows program's text output does; read with LF alone.
    static std::string ReadText(const std::string& path)
    {
        const std::vector<std::uint8_t> bytes = ReadBytes(PathFromUtf8(path));
        std::string text(bytes.begin(), bytes.end());
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
        return text;
    }

    std::string out_;
    std::string log_;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    std::optional<int> code_;
};

// The fields of the tool's one-line JSON object, in order, each with its value as written (a
// string with its quotes and escapes, an object with its braces); empty when the text is not
// such an object.
std::vector<std::pair<std::string, std::string>> JsonFields(const std::string& json)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    // The end of the string that starts at `from`, past its closing quote.
    const auto string_end = [&](std::size_t from) {
        for (std::size_t i = from + 1; i < json.size(); ++i) {
            if (json[i] == '\\') ++i;
            else if (json[i] == '"') return i + 1;
        }
        return std::string::npos;
    };
    if (json.empty() || json[0] != '{') return {};
    ++at;
    while (at < json.size() && json[at] == '"') {
        const std::size_t key_end = string_end(at);
        if (key_end == std::string::npos || key_end >= json.size() || json[key_end] != ':') return {};
        const std::string key = json.substr(at + 1, key_end - at - 2);
        std::size_t end = key_end + 1;
        int depth = 0;
        while (end < json.size() && (depth > 0 || (json[end] != ',' && json[end] != '}'))) {
            if (json[end] == '"') {
                end = string_end(end);
                if (end == std::string::npos) return {};
                continue;
            }
            if (json[end] == '{' || json[end] == '[') ++depth;
            if (json[end] == '}' || json[end] == ']') --depth;
            ++end;
        }
        if (end >= json.size()) return {};
        fields.emplace_back(key, json.substr(key_end + 1, end - key_end - 1));
        at = end + 1;
        if (json[end] == '}') return json.substr(at) == "\n" ? fields : decltype(fields){};
    }
    return {};
}

std::vector<std::string> KeysOf(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::vector<std::string> keys;
    for (const auto& field : fields) keys.push_back(field.first);
    return keys;
}

// A field's value as written; empty when it is missing.
std::string JsonValue(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key)
{
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
    return it != fields.end() ? it->second : "";
}

// A face for a shell in the guest: it keeps what the shell shows; the test ticks the timers
// itself and every question is answered No.
class GuestFace final : public Face {
public:
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::string status;
    std::string documents_folder;

    void LogAppend(const std::string& line) override { log.push_back(line); }
    void LogClear() override { log.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetCaption(const std::string&) override {}
    void StartTimer(TimerId, std::chrono::milliseconds) override {}
    void StopTimer(TimerId) override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void SetUpdateButtonEnabled(bool) override {}
    void SetOptionsEnabled(bool) override {}
    void ShowOptionChecked(OptionBox box, bool checked) override { checked_[static_cast<std::size_t>(box)] = checked; }
    bool OptionChecked(OptionBox box) const override { return checked_[static_cast<std::size_t>(box)]; }
    void SetDiagnosticText(const std::string&) override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void KeepAlive() override {}
    bool Ask(const std::string&) override { return false; }
    std::string DocumentsFolder() override { return documents_folder; }
    void EndProgram(const std::string&) override {}

private:
    std::array<bool, 3> checked_{};
};

// A device of the backend with every transfer it carries counted.
class CountingDevice final : public HidDevice {
public:
    CountingDevice(std::shared_ptr<HidDevice> inner, int& transfers) : inner_(std::move(inner)), transfers_(transfers) {}

    std::uint16_t VendorId() const override { return inner_->VendorId(); }
    std::uint16_t ProductId() const override { return inner_->ProductId(); }
    std::size_t FeatureReportLength() override { return inner_->FeatureReportLength(); }
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        ++transfers_;
        return inner_->SetFeature(buffer, length);
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        ++transfers_;
        return inner_->GetFeature(buffer, length);
    }
    bool StoppedAnswering() const override { return inner_->StoppedAnswering(); }
    OpenResult Open() override { return inner_->Open(); }
    void Close() override { inner_->Close(); }
    bool IsReal() const override { return inner_->IsReal(); }
    bool TryHold(std::string& holder) override { return inner_->TryHold(holder); }
    void ReleaseHold() override { inner_->ReleaseHold(); }

private:
    std::shared_ptr<HidDevice> inner_;
    int& transfers_;
};

class CountingBackend final : public HidBackend {
public:
    CountingBackend(HidBackend& inner, int& transfers) : inner_(inner), transfers_(transfers) {}
    std::vector<HidDeviceInfo> ListPresent() override { return inner_.ListPresent(); }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override
    {
        std::shared_ptr<HidDevice> device = inner_.CreateDevice(info);
        return device ? std::make_shared<CountingDevice>(std::move(device), transfers_) : nullptr;
    }

private:
    HidBackend& inner_;
    int& transfers_;
};

const char* PollName(PollOutcome outcome)
{
    switch (outcome) {
    case PollOutcome::None: return "none";
    case PollOutcome::NoMeter: return "no-meter";
    case PollOutcome::Complete: return "complete";
    case PollOutcome::Failed: return "failed";
    case PollOutcome::Silent: return "silent";
    case PollOutcome::Partial: return "partial";
    case PollOutcome::Busy: return "busy";
    }
    return "?";
}

// One poll tick of the second program, as it reports it.
struct SecondTick {
    std::string outcome;
    int transfers = 0;
    bool busy_device = false;  // state.BusyDevice was the current meter after the tick
    long long start_ms = 0;
    long long end_ms = 0;
    std::string status;
};

fs::path SecondProgramFolder() { return HostPath(Env("LM_RESULTS")); }
fs::path SecondProgramReport() { return SecondProgramFolder() / "second-program.txt"; }
fs::path SecondProgramStop() { return SecondProgramFolder() / "second-program.stop"; }

// The second program: the shell over the Windows backend with the counting devices, its
// poll ticking at Timer1's interval, each tick reported as it ends, until it is asked to stop.
int RunSecondProgram()
{
    SystemClock clock;
    Win32HidBackend backend(clock, kGuestTransferDeadline);
    int transfers = 0;
    CountingBackend counting(backend, transfers);
    GuestFace face;
    Shell shell(counting, face, clock);
    shell.Start();
    shell.DeviceChangeNotice();
    std::ofstream report(SecondProgramReport());
    const auto limit = Clock_::now() + std::chrono::minutes(15);  // the guest's limit comes first
    while (!fs::exists(SecondProgramStop()) && Clock_::now() < limit) {
        const auto start = Clock_::now();
        const long long start_ms = NowMs();
        const int before = transfers;
        shell.Tick(TimerId::Timer1);
        const UpdaterState& state = shell.State();
        const bool busy = state.CurrentDevice != nullptr && state.BusyDevice.lock() == state.CurrentDevice;
        report << PollName(state.LastPoll) << ' ' << transfers - before << ' ' << busy << ' ' << start_ms << ' '
               << NowMs() << ' ' << face.status << '\n'
               << std::flush;
        std::this_thread::sleep_until(start + Shell::Interval(TimerId::Timer1));
    }
    return report ? 0 : 1;
}

std::vector<SecondTick> ReadSecondTicks()
{
    std::vector<SecondTick> ticks;
    std::ifstream in(SecondProgramReport());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SecondTick tick;
        if (!(fields >> tick.outcome >> tick.transfers >> tick.busy_device >> tick.start_ms >> tick.end_ms)) break;
        std::getline(fields >> std::ws, tick.status);
        ticks.push_back(tick);
    }
    return ticks;
}

// This program started again as the second program, ended when it goes.
class SecondProgram {
public:
    SecondProgram()
    {
        fs::remove(SecondProgramReport());
        fs::remove(SecondProgramStop());
        std::wstring module(MAX_PATH, L'\0');
        module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
        std::wstring command = L"\"" + module + L"\" --second-program";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!module.empty() &&
            CreateProcessW(module.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
            CloseHandle(process_.hThread);
            started_ = true;
        }
    }
    ~SecondProgram()
    {
        if (!started_) return;
        if (Stop() < 0) TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hProcess);
    }
    SecondProgram(const SecondProgram&) = delete;
    SecondProgram& operator=(const SecondProgram&) = delete;

    bool Started() const { return started_; }

    // Waits until its ticks so far satisfy `done`; false when they did not in `wait`.
    bool Await(const std::function<bool(const std::vector<SecondTick>&)>& done, std::chrono::seconds wait) const
    {
        const auto deadline = Clock_::now() + wait;
        while (!done(ReadSecondTicks())) {
            if (Clock_::now() > deadline || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }

    // Asks it to end after its tick and waits for that; its exit code, -1 when it did not end.
    int Stop()
    {
        if (exit_code_) return *exit_code_;
        std::ofstream(SecondProgramStop()).put('\n');
        if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        exit_code_ = static_cast<int>(code);
        return *exit_code_;
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    std::optional<int> exit_code_;
};

// The program as the window wires it, over the Windows backend.
struct Session {
    RecordingWindow window;
    SystemClock clock;
    UpdaterState state;
    Context ctx{state, window, clock};
    Win32HidBackend backend{clock, kGuestTransferDeadline};
    HidController controller{backend};
    std::set<std::string> known;  // the interfaces at the last change notice
    double seconds_per_page = 0;  // as the first update streamed
    bool redone = false;          // the update of the re-plugged meter ran

    Session()
    {
        ConnectControllerEvents(ctx, controller);
        known = PresentPaths();
        controller.DeviceChangeNotice();  // the start-up pass
    }

    std::set<std::string> PresentPaths()
    {
        std::set<std::string> paths;
        for (const HidDeviceInfo& info : backend.ListPresent()) paths.insert(info.path);
        return paths;
    }

    // Polls the interface list until it changes and then stays the same for a while, and
    // passes the burst on as one change notice. False when nothing changed in time.
    bool AwaitNotice()
    {
        const std::set<std::string> before = known;
        const auto deadline = Clock_::now() + std::chrono::milliseconds(kEventWaitMs);
        std::set<std::string> now = before;
        while (now == before) {
            if (Clock_::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
            now = PresentPaths();
        }
        auto quiet_since = Clock_::now();
        while (Clock_::now() - quiet_since < std::chrono::milliseconds(kBurstQuietMs) && Clock_::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
            std::set<std::string> later = PresentPaths();
            if (later != now) {
                now = std::move(later);
                quiet_since = Clock_::now();
            }
        }
        known = now;
        controller.DeviceChangeNotice();
        return true;
    }

    std::vector<HidDeviceInfo> Meters()
    {
        std::vector<HidDeviceInfo> found;
        for (const HidDeviceInfo& info : backend.ListPresent()) {
            if (info.vendor_id == kernel_meter::kVendorId && info.product_id == kernel_meter::kProductId)
                found.push_back(info);
        }
        return found;
    }
};

Session* session = nullptr;

class WineHid : public ::testing::Test {
protected:
    Session& s = *session;
    RecordingWindow& window = s.window;
    UpdaterState& state = s.state;
    Context& ctx = s.ctx;
};

TEST_F(WineHid, MeterPresentAtStartIsAttached)
{
    ASSERT_NE(state.CurrentDevice, nullptr) << "log:\n" << Joined(window.log);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_TRUE(Contains(window.log, "Divoda ЛМ-11 подключен")) << Joined(window.log);
    EXPECT_EQ(window.caption, "Прошивка версии B1.35 для пинцет ЛМ-11");
}

TEST_F(WineHid, ListingAndCapabilitiesShowTheMeter)
{
    const std::vector<HidDeviceInfo> meters = s.Meters();
    ASSERT_EQ(meters.size(), 1u);
    std::string lower = meters[0].path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(lower.starts_with(R"(\\?\hid#vid_ff4d&pid_f543)")) << meters[0].path;

    ASSERT_NE(state.CurrentDevice, nullptr);
    // FeatureReportByteLength: 18 data bytes and the report ID.
    EXPECT_EQ(state.CurrentDevice->FeatureReportLength(), 19u);
}

TEST_F(WineHid, RawReportsKeepTheirBytesInPlace)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectRawReportsKeepTheirBytesInPlace(*state.CurrentDevice));

    // A buffer longer than the device's report is refused before anything is sent: the class
    // driver would hand back stale bytes after the report.
    std::array<std::uint8_t, 20> longer{};
    longer.fill(0xEE);
    longer[0] = 0;
    EXPECT_FALSE(state.CurrentDevice->GetFeature(longer.data(), longer.size()));
    EXPECT_EQ(int{longer[1]}, 0xEE);
}

TEST_F(WineHid, SettingsRegisterQueriesAndThePoll)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ExpectSettingsRegisterQueriesAndThePoll(ctx, window);
}

// An update cut by an unplug after some pages: a removal in the middle of the streaming, as
// a user may cause.
TEST_F(WineHid, UpdateCutByAnUnplugAfterSomePages)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_TRUE(window.update_enabled);
    const fs::path documents = fs::temp_directory_path() / "lm-wine-documents";
    fs::remove_all(documents);
    window.documents_folder = documents.string();

    B1Click(ctx);  // the backup moves the progress bar too, one step per line
    ASSERT_TRUE(window.TimerOn(TimerId::Timer2)) << Joined(window.log);
    window.progress_history.clear();
    const auto streaming = Clock_::now();
    while (window.TimerOn(TimerId::Timer2) &&
           (window.progress_history.empty() || window.progress_history.back() < kPagesBeforeUnplug))
        Timer2Timer(ctx);
    s.seconds_per_page = std::chrono::duration<double>(Clock_::now() - streaming).count() / kPagesBeforeUnplug;
    ASSERT_FALSE(window.progress_history.empty()) << Joined(window.log);
    ASSERT_EQ(window.progress_history.back(), kPagesBeforeUnplug) << Joined(window.log);
    EXPECT_TRUE(window.messages.empty()) << "a write failed on the way:\n" << Joined(window.log);

    // The backup holds the settings as they were before the update.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(documents / kBackupFolderName)) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(BackupHolds(backups[0], OriginalSettings()));

    window.log.clear();
    ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
}

TEST_F(WineHid, MeterHoldsTheCommittedPagesAndTheInterruptedMarker)
{
    const std::optional<MeterState> meter = AwaitMeterState();
    ASSERT_TRUE(meter) << "no state file " << Env("LM_METER_STATE");
    EXPECT_EQ(meter->commits, PageCommits(kPagesBeforeUnplug));

    // The committed pages hold the image, the rest is still erased.
    EXPECT_TRUE(FlashHolds(meter->flash, kPagesBeforeUnplug));

    // Only the marker changed: the version text stays the old one until the completion.
    SettingsMemory settings = OriginalSettings();
    settings[ee::kImageMarker] = ee::kMarkerUpdating;
    EXPECT_TRUE(SettingsAre(meter->settings, settings));
}

TEST_F(WineHid, UnplugIsSeenAndTheRemovalReported)
{
    ASSERT_TRUE(s.AwaitNotice()) << "Wine listed no change after the unplug";
    EXPECT_EQ(state.CurrentDevice, nullptr);
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 отключен", "Обновление прервано: прибор отключен"}));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(window.progress_position, 0);
    EXPECT_TRUE(s.Meters().empty());
}

// The same meter plugged in again enumerates anew: Wine lists it, the change notice attaches
// it as at start, and the poll finds the image the unplug left half-written.
TEST_F(WineHid, ReplugIsSeenAndTheMeterAttachedAndPolled)
{
    window.log.clear();
    ASSERT_TRUE(Plug("connect")) << "cannot plug the gadget in again";
    ASSERT_TRUE(s.AwaitNotice()) << "Wine listed no change after the re-plug";

    ASSERT_NE(state.CurrentDevice, nullptr) << "log:\n" << Joined(window.log);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_EQ(window.log, std::vector<std::string>{"Divoda ЛМ-11 подключен"});
    EXPECT_EQ(s.Meters().size(), 1u);
    EXPECT_EQ(state.CurrentDevice->FeatureReportLength(), 19u);

    EXPECT_EQ(PollThrough(ctx, window), PollOutcome::Complete);
    EXPECT_EQ(window.status, std::string("Перезагрузите прошивку ") + kernel_meter::kVersionBefore);
    EXPECT_TRUE(window.update_enabled);
    EXPECT_EQ(window.log.size(), 1u) << "no retry or failure expected:\n" << Joined(window.log);
}

// The interrupted image is written anew, to the end: every page, the completion, and the
// meter's own checksum over the whole flash. With no documents folder the backup fails, and
// the update goes on all the same because the re-plugged meter's poll found marker 136; the
// redo is spared the backup's 1024 reads too.
TEST_F(WineHid, UpdateOfTheRepluggedMeterDoneAnew)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_TRUE(window.update_enabled);
    // Doubled, for a load that grows meanwhile. Left out rather than cut by the guest's limit,
    // which would lose every result of the run.
    const int needed = static_cast<int>(2 * 128 * s.seconds_per_page);
    const int left = static_cast<int>(SecondsLeft());
    if (needed > left)
        GTEST_SKIP() << "the whole update needs about " << needed << " s at this machine's speed, " << left
                     << " s are left before the guest's limit";
    s.redone = true;
    window.documents_folder.clear();

    B1Click(ctx);
    ASSERT_TRUE(window.TimerOn(TimerId::Timer2)) << Joined(window.log);
    while (window.TimerOn(TimerId::Timer2) || window.TimerOn(TimerId::Timer3)) {
        if (window.TimerOn(TimerId::Timer2)) Timer2Timer(ctx);
        else Timer3Timer(ctx);
    }
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 подключен", "Не удалось сохранить настройки прибора",
                                                    "нет папки документов", "Процесс завершен успешно !!"}));
    EXPECT_TRUE(window.messages.empty()) << Joined(window.messages);
    EXPECT_EQ(window.progress_position, 128);
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));

    EXPECT_EQ(PollThrough(ctx, window), PollOutcome::Complete);
    EXPECT_EQ(window.status, "Текущая версия прошивки B1.35");
    std::uint32_t sum = 0;
    for (const std::uint8_t b : ExpectedFlash()) sum += b;
    Button1Click(ctx);
    EXPECT_EQ(window.diagnostic, std::to_string(sum & 0xFFFFFF));
}

TEST_F(WineHid, MeterHoldsTheWholeImageAfterTheNextUnplug)
{
    if (!s.redone) GTEST_SKIP() << "the update was not done anew";
    // The file left by the first unplug and the re-plug goes, so the one read is this unplug's.
    fs::remove(HostPath(Env("LM_METER_STATE")));
    ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
    const std::optional<MeterState> meter = AwaitMeterState();
    ASSERT_TRUE(meter) << "no state file " << Env("LM_METER_STATE");

    EXPECT_TRUE(FlashHolds(meter->flash, kPages));
    // The first update's pages, then every page of the second.
    std::vector<Commit> commits = PageCommits(kPagesBeforeUnplug);
    const std::vector<Commit> all_pages = PageCommits(kPages);
    commits.insert(commits.end(), all_pages.begin(), all_pages.end());
    EXPECT_EQ(meter->commits, commits);

    EXPECT_TRUE(SettingsAre(meter->settings, UpdatedSettings(OriginalSettings())));
}


// Two Windows programs on one new meter at once, each through a shell of its own: one
// updates it (lm-updater-cli.exe when given, else this one) while the second one polls it at
// Timer1's pace the whole time. The second one finds it busy and sends nothing while the
// update holds it, then reads it again; the meter got one whole update with nothing of the
// second program between its transfers, and the backup holds the meter's settings before it.
TEST_F(WineHid, AnUpdateWhileASecondProgramPolls)
{
    // The backup's 1024 reads and the 128 pages, at twice the first update's time per page,
    // and a minute for the plugs and the second program's start (and half a minute more for
    // the tool's two runs). Left out rather than cut by the guest's limit, which would lose
    // every result of the run.
    const bool by_cli = !Env("LM_CLI").empty();
    const int needed = static_cast<int>(2 * 1.8 * 128 * s.seconds_per_page) + (by_cli ? 90 : 60);
    const int left = static_cast<int>(SecondsLeft());
    if (s.seconds_per_page <= 0 || needed > left)
        GTEST_SKIP() << "the update with a second program needs about " << needed << " s at this machine's speed, "
                     << left << " s are left before the guest's limit";

    const auto listed = [&](bool present) {
        const auto deadline = Clock_::now() + std::chrono::milliseconds(kEventWaitMs);
        while (s.Meters().empty() == present) {
            if (Clock_::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
        }
        return true;
    };
    if (!s.Meters().empty()) {
        ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
    }
    ASSERT_TRUE(listed(false)) << "Wine still lists the meter";
    // The gadget writes the new meter's state at once: that is the meter before anything.
    fs::remove(HostPath(Env("LM_METER_STATE")));
    ASSERT_TRUE(Plug("renew")) << "the gadget made no new meter";
    const std::optional<MeterState> fresh = AwaitMeterState();
    ASSERT_TRUE(fresh) << "no state file of the new meter";
    ASSERT_TRUE(fresh->commits.empty());
    ASSERT_TRUE(FlashHolds(fresh->flash, 0));
    const SettingsMemory before = fresh->settings;
    ASSERT_TRUE(SettingsAre(before, OriginalSettings()));
    ASSERT_TRUE(Plug("connect")) << "cannot plug the gadget in again";
    ASSERT_TRUE(listed(true)) << "Wine lists no meter after the plug";

    if (by_cli) {
        // The new meter as the tool tells it, before the second program takes turns with it.
        const long long status_from_ms = NowMs();
        CliRun status("cli-status", {"--json", "status"});
        ASSERT_EQ(status.Wait(), 0) << status.Log();
        std::printf("lm-updater-cli.exe status: %lld ms\n", NowMs() - status_from_ms);
        const auto fields = JsonFields(status.Out());
        EXPECT_EQ(KeysOf(fields), (std::vector<std::string>{"command", "ok", "model", "model_code", "vendor_id",
                                                            "product_id", "path", "firmware", "firmware_number",
                                                            "marker", "image", "battery_volts", "battery_low",
                                                            "options", "identity", "status_text", "images"}))
            << status.Out();
        const std::vector<HidDeviceInfo> meters = s.Meters();
        ASSERT_EQ(meters.size(), 1u);
        const std::vector<std::pair<std::string, std::string>> expected{
            {"command", "\"status\""},
            {"ok", "true"},
            {"model", JsonString("ЛМ-11")},
            {"model_code", std::to_string(kModel11)},
            {"vendor_id", "\"FF4D\""},
            {"product_id", "\"F543\""},
            {"path", JsonString(meters[0].path)},
            {"firmware", JsonString(kernel_meter::kVersionBefore)},
            {"firmware_number", "120"},
            {"marker", std::to_string(ee::kMarkerComplete)},
            {"image", "\"complete\""},
            {"status_text", JsonString(std::string("Текущая версия прошивки ") + kernel_meter::kVersionBefore)},
            {"images", "{\"folder\":null,\"stand_in\":true}"},
        };
        for (const auto& [key, value] : expected) EXPECT_EQ(JsonValue(fields, key), value) << key << " in " << status.Out();
    }
    SecondProgram second;
    ASSERT_TRUE(second.Started()) << "cannot start the second program";
    const auto polled = [](const std::vector<SecondTick>& ticks) {
        return std::any_of(ticks.begin(), ticks.end(), [](const SecondTick& t) { return t.outcome == "complete"; });
    };
    ASSERT_TRUE(second.Await(polled, std::chrono::seconds(120))) << "the second program never polled the meter";

    std::string backup_file;
    long long update_from_ms = 0;
    long long update_to_ms = 0;
    if (by_cli) {
        const fs::path backups = PathFromUtf8(WindowsDocumentsFolder()) / kBackupFolderName;
        ASSERT_FALSE(backups.parent_path().empty()) << "no documents folder";
        fs::remove_all(backups);
        // The backups in the folder; the meters' history lies beside them.
        const auto backup_files = [&] {
            std::vector<fs::path> files;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(backups, error))
                if (entry.path().filename() != kHistoryFileName) files.push_back(entry.path());
            return files;
        };
        // Here the second program's poll tick takes longer than its interval (1.5-2.5 s at a
        // load of 8), so it holds the meter nearly all the time and the tool's wait for it, made
        // for ticks of a fraction of a second, may run out. It is then turned away, exit 5 and
        // nothing written, and run again, as a person would.
        constexpr int kTries = 6;
        // The tool's log tells the click (the meter named again, under the hold, before the
        // backup) and the completion (its line, written before the hold ends), seen at most a
        // read's interval late: the update held the meter from before update_from_ms to after
        // update_to_ms.
        const std::string named = "Divoda ЛМ-11 подключен\n";
        const std::string done = "Процесс завершен успешно !!\n";
        std::unique_ptr<CliRun> run;
        for (int tries = 1;; ++tries) {
            run = std::make_unique<CliRun>("cli-update", std::vector<std::string>{"--json", "update", "--yes"});
            update_from_ms = update_to_ms = 0;
            const auto read_until = Clock_::now() + std::chrono::milliseconds(CliRun::kLimitMs);
            while (run->Running() && Clock_::now() < read_until) {
                const long long before_read = NowMs();
                const std::string log = run->Log();
                if (update_from_ms == 0 && log.find(named) != log.rfind(named)) update_from_ms = NowMs();
                if (log.find(done) == std::string::npos) update_to_ms = before_read;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            if (run->Wait() != 5 || tries == kTries) {
                std::printf("lm-updater-cli.exe update: exit %d after %d tries\n", run->Wait(), tries);
                break;
            }
            EXPECT_NE(run->Log().find("lm-updater-cli: the meter is in use by another program; nothing written\n"),
                      std::string::npos)
                << run->Log();
            EXPECT_EQ(JsonValue(JsonFields(run->Out()), "exit_code"), "5") << run->Out();
            EXPECT_TRUE(backup_files().empty()) << "a turned-away update wrote a backup";
        }
        CliRun& update = *run;
        ASSERT_EQ(update.Wait(), 0) << update.Log();
        const std::string lines = update.Log();
        EXPECT_NE(lines.find("\n128/128 pages\n" + done), std::string::npos) << lines;
        ASSERT_GT(update_from_ms, 0) << "the update's start was not seen in its log:\n" << lines;
        ASSERT_GT(update_to_ms, update_from_ms) << lines;

        const std::vector<fs::path> files = backup_files();
        ASSERT_EQ(files.size(), 1u) << "backups in " << backups;
        backup_file = Utf8FromPath(files[0]);
        const auto fields = JsonFields(update.Out());
        EXPECT_EQ(KeysOf(fields), (std::vector<std::string>{"command", "ok", "model", "firmware_before",
                                                            "firmware_after", "pages", "backup",
                                                            "calibration_replaced", "seconds"}))
            << update.Out();
        const std::vector<std::pair<std::string, std::string>> expected{
            {"command", "\"update\""},
            {"ok", "true"},
            {"model", JsonString("ЛМ-11")},
            {"firmware_before", JsonString(kernel_meter::kVersionBefore)},
            {"firmware_after", JsonString(kVersionAfter)},
            {"pages", std::to_string(kPages)},
            {"backup", JsonString(backup_file)},
            {"calibration_replaced", "false"},
        };
        for (const auto& [key, value] : expected) EXPECT_EQ(JsonValue(fields, key), value) << key << " in " << update.Out();
        std::printf("lm-updater-cli.exe: the update took %s s\n", JsonValue(fields, "seconds").c_str());
    } else {
        GuestFace face;
        const fs::path documents = fs::temp_directory_path() / "lm-wine-two-programs";
        fs::remove_all(documents);
        face.documents_folder = documents.string();
        Win32HidBackend backend(s.clock, kGuestTransferDeadline);
        Shell shell(backend, face, s.clock);
        shell.Start();
        shell.DeviceChangeNotice();
        ASSERT_NE(shell.State().CurrentDevice, nullptr) << Joined(face.log);

        // A poll through, then the click; a tick of the second program between the two
        // makes the meter unpolled again, and both are tried anew.
        const auto poll_through = [&] {
            for (int attempt = 0; attempt < 600; ++attempt) {
                shell.Tick(TimerId::Timer1);
                if (shell.State().LastPoll == PollOutcome::Complete) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        for (int attempt = 0; attempt < 20 && shell.State().LastUpdate != UpdateOutcome::Running; ++attempt) {
            ASSERT_TRUE(poll_through()) << Joined(face.log);
            update_from_ms = NowMs();
            shell.Click(Shell::Control::B1);
        }
        ASSERT_EQ(shell.State().LastUpdate, UpdateOutcome::Running) << Joined(face.log);
        ASSERT_TRUE(shell.HoldsMeter());
        while (shell.UpdateRunning()) shell.Tick(shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
        update_to_ms = NowMs();
        EXPECT_EQ(shell.State().LastUpdate, UpdateOutcome::Succeeded) << Joined(face.log);
        EXPECT_TRUE(face.messages.empty()) << Joined(face.messages);
        EXPECT_FALSE(shell.HoldsMeter()) << "the meter is still held after the completion";
        backup_file = shell.State().UpdateBackupFile;

        ASSERT_TRUE(poll_through()) << Joined(face.log);
        EXPECT_EQ(face.status, "Текущая версия прошивки B1.35");
    }

    // Once let go, the meter is read again by the second program.
    const auto read_again = [&](const std::vector<SecondTick>& ticks) {
        return std::any_of(ticks.begin(), ticks.end(),
                           [&](const SecondTick& t) { return t.outcome == "complete" && t.start_ms > update_to_ms; });
    };
    EXPECT_TRUE(second.Await(read_again, std::chrono::seconds(60))) << "the second program did not read the meter again";
    EXPECT_EQ(second.Stop(), 0);

    const std::vector<SecondTick> ticks = ReadSecondTicks();
    int busy = 0;
    for (const SecondTick& tick : ticks) {
        const std::string at = "tick at " + std::to_string(tick.start_ms - update_from_ms) + " ms of the update: ";
        // Partial: a reading spread over ticks, as the guest's meter is slower than a tick's budget.
        EXPECT_TRUE(tick.outcome == "complete" || tick.outcome == "partial" || tick.outcome == "busy")
            << at << tick.outcome;
        if (tick.outcome == "busy") {
            ++busy;
            EXPECT_EQ(tick.transfers, 0) << at << "transfers sent while the meter was busy";
            EXPECT_TRUE(tick.busy_device) << at << "state.BusyDevice not set";
            EXPECT_EQ(tick.status, "Прибор занят другой программой") << at;
        } else {
            EXPECT_GT(tick.transfers, 0) << at;
        }
        // Whatever began after the click and ended before the update did found the meter held.
        if (tick.start_ms > update_from_ms && tick.end_ms < update_to_ms) {
            EXPECT_EQ(tick.outcome, "busy") << at;
        }
    }
    EXPECT_GT(busy, 0) << "the second program never found the meter busy";
    // Every tick that read the meter after the update found it updated. A later tick may find
    // it busy again: the first program's own poll after its update holds it too.
    for (const SecondTick& tick : ticks) {
        if (tick.outcome == "complete" && tick.start_ms > update_to_ms) {
            EXPECT_EQ(tick.status, "Текущая версия прошивки B1.35")
                << "tick at " << tick.start_ms - update_from_ms << " ms of the update did not read the updated meter";
        }
    }
    std::printf("second program: %zu ticks, %d of them busy; the update took %lld ms\n", ticks.size(), busy,
                update_to_ms - update_from_ms);

    // From the meter's side.
    fs::remove(HostPath(Env("LM_METER_STATE")));
    ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
    const std::optional<MeterState> meter = AwaitMeterState();
    ASSERT_TRUE(meter) << "no state file " << Env("LM_METER_STATE");
    const std::optional<std::vector<MeterTransfer>> transfers = ParseTransfers(ReadBytes(HostPath(Env("LM_METER_TRANSFERS"))));
    ASSERT_TRUE(transfers) << "no transfer file " << Env("LM_METER_TRANSFERS");
    ASSERT_FALSE(backup_file.empty());
    ExpectUpdatedOnceAlone(*meter, *transfers, before, {fs::u8path(backup_file)});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--second-program") return RunSecondProgram();
    ::testing::InitGoogleTest(&argc, argv);
    Session shared;
    session = &shared;
    return RUN_ALL_TESTS();
}
