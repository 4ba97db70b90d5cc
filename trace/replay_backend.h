#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hid/hid_backend.h"
#include "trace/trace_format.h"

// A backend whose devices answer from a trace, strictly in its order: every report the program
// sends must be the trace's next one, byte for byte except where the trace left a byte out, and
// every fetch gets the trace's next reply. The devices are those of the trace's device lines,
// all present from the start, virtual and never held by another program. The first report
// that differs, or comes after the end, is the error; from then on every transfer fails.
class ReplayBackend final : public HidBackend {
public:
    // Null, `error` set ("line N: why"), when the text is not a trace.
    static std::unique_ptr<ReplayBackend> FromText(const std::string& text, std::string& error);
    static std::unique_ptr<ReplayBackend> FromFile(const std::filesystem::path& path, std::string& error);

    std::vector<HidDeviceInfo> ListPresent() override;
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;

    // Where the program first left the trace; empty while it keeps to it.
    std::string Error() const;
    // Every report of the trace has been played.
    bool Finished() const;

    struct Player;

private:
    explicit ReplayBackend(std::shared_ptr<Player> player);
    std::shared_ptr<Player> player_;
};
