// The tool's system on Linux: terminals, the documents folder as Qt finds it, hidapi, and
// the udev monitor's descriptor waited on with the loop's deadline.
#include "cli/system.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli/main.h"
#include "core/clock.h"
#include "core/file_reading.h"
#include "hid/hidapi_backend.h"
#include "hid/udev_monitor.h"

namespace {

LoopTime SteadyNow()
{
    return std::chrono::duration_cast<LoopTime>(std::chrono::steady_clock::now().time_since_epoch());
}

class LinuxEventSource final : public EventSource {
public:
    explicit LinuxEventSource(std::unique_ptr<UdevMonitor> monitor) : monitor_(std::move(monitor)) {}

    LoopTime Now() override { return SteadyNow(); }

    bool WaitUntil(LoopTime deadline) override
    {
        const std::chrono::steady_clock::time_point end(deadline);
        if (!monitor_) {
            ::WaitUntil(end);
            return false;
        }
        // The sleep ends kWakeMargin early and the rest is spun, as a wake-up comes late; an
        // event within the margin is seen by the next wait.
        const LoopTime left = deadline - Now() - kWakeMargin;
        pollfd entry{monitor_->Descriptor(), POLLIN, 0};
        int ready = 0;
        if (left.count() > 0) {
            // ppoll sleeps to the microsecond, which 1 and 2 ms timers need; poll counts in ms.
            const timespec timeout{static_cast<time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000) * 1000};
            ready = ppoll(&entry, 1, &timeout, nullptr);
        }
        if (ready == 0) SpinUntil(end);
        if (ready <= 0 || (entry.revents & POLLIN) == 0) return false;
        try {
            return monitor_->DrainEvents();
        } catch (...) {
            monitor_.reset();  // a broken monitor only costs hot-plug
            return false;
        }
    }

private:
    std::unique_ptr<UdevMonitor> monitor_;
};

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs, "$HOME/..." or absolute; empty when not set there.
std::string DocumentsFromUserDirs(const std::string& home)
{
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    // Through the one open that refuses a named pipe there, which would hold the start for ever.
    std::istringstream file(ReadRegularFile(config + "/user-dirs.dirs", 64 * 1024).bytes);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

bool IsTerminal(StandardStream stream)
{
    const int fd = stream == StandardStream::Input ? STDIN_FILENO : stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    return isatty(fd) == 1;
}

bool ErrorTakesLineCodes() { return true; }

std::string UserDocumentsFolder()
{
    const std::string home = Environment("HOME");
    // Without a home, the folder would be at the root, no user's.
    if (home.empty() || std::filesystem::path(home).lexically_normal() == "/") return {};
    std::string folder = DocumentsFromUserDirs(home);
    if (folder.empty()) folder = home + "/Documents";
    if (std::filesystem::path(folder).lexically_normal() == "/") return {};
    return folder;
}

namespace {
StopRequest* g_stop = nullptr;
extern "C" void RequestStop(int) { g_stop->Request(); }  // an atomic store: safe in a handler
}  // namespace

void StopOnSignals(StopRequest& stop)
{
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the loop's wait returns at once, and the loop sees the request.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

std::optional<std::string> EnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::filesystem::path ProgramFolder() { return {}; }

std::unique_ptr<HidBackend> MakeSystemBackend(Clock& clock) { return std::make_unique<HidapiBackend>(clock); }

std::unique_ptr<EventSource> MakeSystemEventSource()
{
    // Without a monitor the tool sees only the devices present when it starts.
    return std::make_unique<LinuxEventSource>(UdevMonitor::Create());
}

std::unique_ptr<EventSource> MakeTimeOnlyEventSource() { return std::make_unique<LinuxEventSource>(nullptr); }

int main(int argc, char** argv) { return CliMain(argc, argv); }
