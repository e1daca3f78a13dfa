// FillBuffer against memset of the same 2048-byte buffer, the limit of what
// any fill can do, and against the per-frame algorithm it reproduces.
//
//   fill_buffer_bench --benchmark_filter=. --benchmark_repetitions=5
//
// Every case reports frames per second (items_per_second), 256 frames of two
// channels per buffer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "NodeAccess.h"
#include "OrvalinNode.h"
#include "ReferenceSynth.h"

namespace {

// The C library's memset, called as a function: a call the compiler can see
// through becomes an inline `rep stos`, slower than the library and so no
// honest limit.
void* (*volatile gMemset)(void*, int, size_t) = std::memset;

constexpr uint32 kBufferBytes = 2048;
constexpr uint32 kChannels = 2;
constexpr int64_t kFramesPerBuffer = kBufferBytes / 4 / kChannels;

// Runs `f` with the node's trace lines, noise here, going nowhere.
template <class F>
void Quietly(F f)
{
    std::fflush(stdout);
    std::FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    f();
    std::fclose(stdout);
    stdout = saved;
}

// A node that is never registered: FillBuffer needs only its fields.
struct Oscillator {
    Oscillator(float rate, float width)
    {
        Quietly([&] { node = std::make_unique<OrvalinNode>(nullptr); });
        access = std::make_unique<OrvalinNodeTestAccess>(*node);
        media_raw_audio_format& raw = access->output().format.u.raw_audio;
        raw.frame_rate = rate;
        raw.channel_count = kChannels;
        raw.buffer_size = kBufferBytes;
        access->pulseWidth() = width;
    }
    ~Oscillator()
    {
        access.reset();
        Quietly([&] { node.reset(); });
    }
    std::unique_ptr<OrvalinNode> node;
    std::unique_ptr<OrvalinNodeTestAccess> access;
};

// False unless a chain of buffers matches the per-frame algorithm.
bool MatchesReference(Oscillator& osc, float rate, float width)
{
    SynthInputs in{.frameRate = rate, .bufferSize = kBufferBytes, .channelCount = kChannels,
                   .gain = osc.access->gain(), .pulseWidth = width};
    alignas(64) float fast[kBufferBytes / 4];
    alignas(64) float slow[kBufferBytes / 4];
    double phase = osc.access->phase();
    for (int b = 0; b < 1000; b++) {
        osc.access->FillBuffer(fast);
        ReferenceFill(in, slow, &phase);
        if (std::memcmp(fast, slow, sizeof(fast)) != 0 || osc.access->phase() != phase)
            return false;
    }
    return true;
}

void BM_FillBuffer(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const float width = static_cast<float>(state.range(1));
    Oscillator osc(rate, width);
    if (!MatchesReference(osc, rate, width)) {
        state.SkipWithError("FillBuffer differs from the per-frame algorithm");
        return;
    }
    alignas(64) float buffer[kBufferBytes / 4];
    for (auto _ : state) {
        osc.access->FillBuffer(buffer);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerBuffer);
}

void BM_PerFrameReference(benchmark::State& state)
{
    SynthInputs in{.frameRate = static_cast<float>(state.range(0)),
                   .bufferSize = kBufferBytes,
                   .channelCount = kChannels,
                   .pulseWidth = static_cast<float>(state.range(1))};
    alignas(64) float buffer[kBufferBytes / 4];
    double phase = 0.0;
    for (auto _ : state) {
        ReferenceFill(in, buffer, &phase);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerBuffer);
}

void BM_Memset(benchmark::State& state)
{
    alignas(64) float buffer[kBufferBytes / 4];
    for (auto _ : state) {
        gMemset(buffer, 0, sizeof(buffer));
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerBuffer);
}

// FillBuffer and memset in alternating batches of the same run, so that
// whatever else the machine does weighs on both alike. Reports the frames per
// second of each and their ratio; the goal is a ratio of at least 0.5.
void BM_FillBufferAgainstMemset(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const float width = static_cast<float>(state.range(1));
    Oscillator osc(rate, width);
    if (!MatchesReference(osc, rate, width)) {
        state.SkipWithError("FillBuffer differs from the per-frame algorithm");
        return;
    }
    constexpr int kBatch = 64;
    alignas(64) float buffer[kBufferBytes / 4];
    using Clock = std::chrono::steady_clock;
    Clock::duration fillTime{}, memsetTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            gMemset(buffer, 0, sizeof(buffer));
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            osc.access->FillBuffer(buffer);
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        memsetTime += t1 - t0;
        fillTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const double frames = static_cast<double>(state.iterations()) * kBatch * kFramesPerBuffer;
    const double fillRate = frames / std::chrono::duration<double>(fillTime).count();
    const double memsetRate = frames / std::chrono::duration<double>(memsetTime).count();
    state.counters["fill_fps"] = fillRate;
    state.counters["memset_fps"] = memsetRate;
    state.counters["ratio"] = fillRate / memsetRate;
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rate", "width"});
    for (int64_t rate : {44100, 8000})
        for (int64_t width : {50, 5})
            b->Args({rate, width});
}

}  // namespace

BENCHMARK(BM_Memset);
BENCHMARK(BM_FillBuffer)->Apply(Cases);
BENCHMARK(BM_PerFrameReference)->Apply(Cases);
BENCHMARK(BM_FillBufferAgainstMemset)->Apply(Cases)->UseManualTime();

BENCHMARK_MAIN();
