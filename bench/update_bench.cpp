// What the program itself costs per update and per poll, with the meter's time taken away:
// the virtual meter answers at once and the waits pass in virtual time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "connection/attach.h"
#include "connection/status_poll.h"
#include "sim/meter_ids.h"
#include "sim/simulated_host.h"
#include "sim/working_meter.h"
#include "update/update_completion.h"
#include "update/update_start.h"
#include "update/update_streaming.h"

namespace {

// The program wired as the window wires it, with one working meter plugged in.
struct BenchProgram : SimulatedHost {
    BenchProgram(MeterIds model, const std::string& version_text, const std::string& documents = "")
    {
        window.documents_folder = documents;
        ConnectControllerEvents(ctx, controller);
        controller.DeviceChangeNotice();  // the start-up pass
        WorkingMeterSetup setup;
        setup.version_text = version_text;
        Plug(model, MakeWorkingMeter(setup));
    }
};

void BM_StatusPoll(benchmark::State& bench)
{
    BenchProgram f(MeterIds::Lm10, "A1.35");
    for (auto _ : bench) {
        Timer1Timer(f.ctx);
        f.meter->ClearTransfers();
    }
}

void BM_WholeUpdate(benchmark::State& bench)
{
    const auto documents = std::filesystem::temp_directory_path() / "lm-update-bench";
    BenchProgram f(MeterIds::Lm11, "B1.20", documents.string());
    Timer1Timer(f.ctx);
    std::size_t commands = 0;
    for (auto _ : bench) {
        f.meter->ClearTransfers();
        B1Click(f.ctx);
        while (f.window.TimerOn(TimerId::Timer2)) Timer2Timer(f.ctx);
        if (f.window.TimerOn(TimerId::Timer3)) Timer3Timer(f.ctx);
        commands = f.meter->Commands().size();
        f.clock.sleeps.clear();
    }
    // 1024 reads, the marker, 2048 blocks, 128 commits and the completion's writes.
    bench.counters["commands"] = static_cast<double>(commands);
    std::filesystem::remove_all(documents);
}

BENCHMARK(BM_StatusPoll);
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
