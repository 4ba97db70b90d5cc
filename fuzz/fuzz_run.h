#pragma once

// One input's run of the fuzz target (fuzz/update_fuzzer.cpp): two programs on one virtual
// meter, the input playing the meter, the cable, the disk and both programs' users. Its parts:
// the meter and its faults (fuzz/fuzzed_meter.cpp), the programs and what their users do
// (fuzz/fuzzed_programs.cpp), and what must hold (fuzz/run_invariants.cpp).

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/stop_request.h"
#include "doubles/virtual_clock.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "tests/support/interposed_meter.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"

namespace fuzz {

inline constexpr int kTickLimit = 4 * (128 * 17) + 100;  // far more than an update with every page resent

enum class Documents { Good, None, Unwritable };

// The two programs: the first runs from start to end; the second may be closed and started anew.
inline constexpr int kFirst = 0;
inline constexpr int kSecond = 1;

class FuzzRun {
public:
    explicit FuzzRun(FuzzedDataProvider& in);
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;

    void Run();

private:
    struct Update {
        invariants::Settings before;
        std::uint8_t model;
    };
    // What the meter held when the latest update began: marker 1 then goes only with its flash
    // as it was or the whole new image.
    struct Found {
        Image flash;
        std::uint8_t marker;
        std::uint8_t model;
    };
    // One program and what the invariants know of it.
    struct Side {
        std::unique_ptr<Program> program;  // none once its process has ended
        bool closed = false;  // its window closed; its process ends when its events have returned
        bool stopped = false;  // closed by a stop request: its face delivers nothing any more
        bool asking = false;  // the close question waits
        std::optional<Update> update;
    };

    static std::filesystem::path FreshFolder();

    static int Other(int who) { return 1 - who; }
    bool Alive(int who) const { return sides_[who].program != nullptr; }
    bool IsOpen(int who) const { return Alive(who) && !sides_[who].closed; }  // its face delivers events
    Program& P(int who) { return *sides_[who].program; }
    Shell& ShellOf(int who) { return P(who).shell; }
    RecordingFace& FaceOf(int who) { return P(who).face; }
    bool Holds(int who) { return Alive(who) && ShellOf(who).HoldsMeter(); }
    bool Updating(int who) { return Alive(who) && ShellOf(who).UpdateRunning(); }

    VirtualMeter& m() { return peer_->Meter(); }

    // The programs and what their users do (fuzz/fuzzed_programs.cpp).
    void Start(int who);
    void EndClosed();
    void EndStopped(int who);
    void Act(int action);
    void PollTick(int who);
    void Meanwhile(int who);
    void ClickOption(int who);
    void ClickB1(int who);
    void CloseSecond();
    void Event(int who, const std::function<void()>& event);
    void Tick(int who, TimerId timer);
    void RunUpdateTimers(int who, int ticks);

    // The meter, the cable and the documents folder as the input makes them (fuzz/fuzzed_meter.cpp).
    void PlugMeterFromInput();
    void PlugPeer();
    InterposedMeter::Interference FaultFor(const Report&);
    void PullMeter();
    void ToggleMouse();
    void DeliverNotices();
    void SetDocuments(Documents documents);

    // What must hold (fuzz/run_invariants.cpp).
    [[noreturn]] void Fail(const std::string& what);
    void FailOn(const invariants::Violations& v, const std::string& context);
    void CheckSender();
    static bool AnyStartsWith(const std::vector<std::string>& log, const std::string& start);
    static bool AnyEndsWith(const std::vector<std::string>& log, const std::string& end);
    void CheckMarker(const std::string& when);
    void Recover();

    FuzzedDataProvider& in_;
    std::filesystem::path documents_;
    std::string documents_folder_ = documents_.string();  // what the faces say it is
    VirtualClock clock_;
    SimBackend backend_;
    std::array<StopRequest, 2> stops_;  // each program's own; outlive the programs that read them
    std::array<Side, 2> sides_;
    std::vector<int> senders_;  // the programs whose events run now, the innermost last
    std::shared_ptr<InterposedMeter> peer_;
    SimBackend::Handle meter_handle_ = 0;
    UsbIds ids_{};
    invariants::Settings original_{};
    Found found_{};
    std::vector<std::string> claimed_;
    SimBackend::Handle mouse_ = 0;
    long commands_ = 0;
    long next_fault_ = 0;
    int pending_notices_ = 0;
    int hanging_ticks_ = 0;  // poll ticks until a hanging meter answers again
    int slow_ticks_ = 0;     // poll ticks until a slow meter answers at once again
    bool inside_box_ = false;
};

}  // namespace fuzz
