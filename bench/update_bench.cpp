// What the program itself costs per update and per poll, with the meter's time taken away:
// the virtual meter answers at once and the waits pass in virtual time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "doubles/recording_face.h"
#include "doubles/virtual_clock.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/working_meter.h"

namespace {

// The program as a face runs it, started, with one working meter plugged in.
struct BenchProgram {
    RecordingFace face;
    VirtualClock clock;
    SimBackend backend;
    Shell shell{backend, face, clock};
    std::shared_ptr<VirtualMeter> meter;

    BenchProgram(MeterIds model, const std::string& version_text, const std::string& documents = "")
    {
        face.documents_folder = documents;
        backend.OnNodeChange = [this] { shell.DeviceChangeNotice(); };
        shell.Start();
        shell.DeviceChangeNotice();  // the start-up pass
        WorkingMeterSetup setup;
        setup.version_text = version_text;
        meter = MakeWorkingMeter(setup);
        const UsbIds ids = UsbIdsOf(model);
        backend.Plug(ids.vendor_id, ids.product_id, meter);
    }
};

void BM_StatusPoll(benchmark::State& bench)
{
    BenchProgram f(MeterIds::Lm10, "A1.35");
    for (auto _ : bench) {
        f.shell.Tick(TimerId::Timer1);
        f.meter->ClearTransfers();
    }
}

void BM_WholeUpdate(benchmark::State& bench)
{
    const auto documents = std::filesystem::temp_directory_path() / "lm-update-bench";
    BenchProgram f(MeterIds::Lm11, "B1.20", documents.string());
    f.shell.Tick(TimerId::Timer1);
    std::size_t commands = 0;
    for (auto _ : bench) {
        f.meter->ClearTransfers();
        f.shell.Click(Shell::Control::B1);
        while (f.face.TimerOn(TimerId::Timer2)) f.shell.Tick(TimerId::Timer2);
        if (f.face.TimerOn(TimerId::Timer3)) f.shell.Tick(TimerId::Timer3);
        commands = f.meter->Commands().size();
        f.clock.sleeps.clear();
    }
    if (f.shell.State().LastUpdate != UpdateOutcome::Succeeded) bench.SkipWithError("the update did not succeed");
    // 1024 reads, the marker, 2048 blocks, 128 commits and the completion's writes.
    bench.counters["commands"] = static_cast<double>(commands);
    std::filesystem::remove_all(documents);
}

BENCHMARK(BM_StatusPoll);
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
