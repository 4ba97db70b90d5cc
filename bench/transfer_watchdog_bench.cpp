#include <benchmark/benchmark.h>

#include "hid/transfer_watchdog.h"

namespace {

// What the watchdog adds to every transfer of a real device: the hand-over to its thread
// and back. A meter's own round trip is 1.5 to 3.6 ms over USB.
void BM_TransferHandOver(benchmark::State& bench)
{
    TransferWatchdog watchdog;
    int transfers = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(watchdog.Run([&transfers] { return ++transfers > 0; }));
    }
    bench.SetItemsProcessed(transfers);
}

BENCHMARK(BM_TransferHandOver)->UseRealTime();

}  // namespace
