// The fuzz target: the input plays the meter, the cable, the disk and the users of two programs
// on one meter. It decides the meter's values (version and float bytes, registers, identity,
// options), which commands fail and how (a stalled or lost send, failed fetches, busy answers,
// a corrupted echo, a lost read-back), when the meter hangs or turns slow for a few poll ticks
// or goes away, when a user asks the program whose event runs to stop (Ctrl-C: the command
// line stops it after that event, and its user runs it anew), which events arrive inside the
// "Ошибка записи" box or the close question, and what the users do: poll ticks, option
// clicks, B1, the update's timer ticks, and in the second program a close request (and a
// start anew). Both programs run as a face drives them, every event
// through the shell, over one simulated backend in virtual time, so they exclude each other as
// two processes would. The invariants of the fault matrix are the assertions, and two more: no
// transfer reaches the meter from one program while the other holds it, and at most one of
// them has an update running. A wrong result is a finding as much as a crash.
#include "fuzz/fuzz_run.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

constexpr int kMaxActions = 64;

}  // namespace

FuzzRun::FuzzRun(FuzzedDataProvider& in) : in_(in), documents_(FreshFolder())
{
    Start(kFirst);
    Start(kSecond);
}

void FuzzRun::Run()
{
    PlugMeterFromInput();
    DeliverNotices();
    for (int action = 0; action < kMaxActions && in_.remaining_bytes() > 0; ++action) {
        Act(in_.ConsumeIntegralInRange<int>(0, 16));
        DeliverNotices();
        EndClosed();
    }
    Recover();
}

// One folder for the whole process, emptied for each input.
fs::path FuzzRun::FreshFolder()
{
    static const fs::path folder = fs::temp_directory_path() / ("lm-fuzz-" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return folder;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzz::FuzzRun(in).Run();
    return 0;
}
