/*
 * Measures the throughput of filling the transmit buffer from the stored images, once per model
 * code. The state is loaded before the timed loop, so only the two prepare calls count.
 */
#include <benchmark/benchmark.h>

#include "images/stored_images.h"
#include "update/transmit_buffer.h"

namespace {

// All four segments, as the update start restores them.
void BM_RestoreAllSegments(benchmark::State& bench, std::uint8_t model_code)
{
    UpdaterState state;
    state.WorkImageA = model_code == kModel11 ? StoredImage3() : StoredImage1();
    state.WorkImageB = StoredImage2();
    state.ModelCode = model_code;
    for (auto _ : bench) {
        PrepareMiddleSegments(state);
        PrepareOuterSegments(state);
        // Together these keep the compiler from dropping buffer writes that nothing reads.
        benchmark::DoNotOptimize(state.TransmitBuffer.data());
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * kImageSize);
}

BENCHMARK_CAPTURE(BM_RestoreAllSegments, model10, kModel10);
BENCHMARK_CAPTURE(BM_RestoreAllSegments, model11, kModel11);

}  // namespace
