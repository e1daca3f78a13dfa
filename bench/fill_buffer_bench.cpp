// FillBuffer against memset of the same 2048-byte buffer, the limit of what
// any fill can do, and against the per-frame algorithm it reproduces.
//
//   fill_buffer_bench --benchmark_filter=. --benchmark_repetitions=5
//
// The plain cases report frames per second (items_per_second), 256 frames of
// two channels per buffer. The cases against memset report the frames per
// second of each (fill_fps, memset_fps) and their ratio, and their time is
// that of a batch of 64 buffers: Against for the steady wave (ChannelsAgainst
// for 1 to 8 channels, 256 frames a buffer of each), EdgeCase for first
// buffers and for the waves that the steady kernel leaves to the per-frame
// code.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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
constexpr uint32 kMaxBufferBytes = 8 * kBufferBytes / kChannels;  // 256 frames of 8 channels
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
    Oscillator(float rate, float width, uint32 channels = kChannels, uint32 bytes = kBufferBytes)
    {
        Quietly([&] { node = std::make_unique<OrvalinNode>(nullptr); });
        access = std::make_unique<OrvalinNodeTestAccess>(*node);
        media_raw_audio_format& raw = access->output().format.u.raw_audio;
        raw.frame_rate = rate;
        raw.channel_count = channels;
        raw.buffer_size = bytes;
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

// The inputs of the per-frame algorithm that `osc` reads.
SynthInputs InputsOf(Oscillator& osc)
{
    const media_raw_audio_format& raw = osc.access->output().format.u.raw_audio;
    return {.frameRate = raw.frame_rate,
            .bufferSize = raw.buffer_size,
            .channelCount = raw.channel_count,
            .gain = osc.access->gain(),
            .pulseWidth = osc.access->pulseWidth()};
}

// False unless a chain of buffers matches the per-frame algorithm, each from
// where the last one left the phase or, with `restart`, each from the phase
// `osc` holds now.
bool MatchesReference(Oscillator& osc, bool restart = false)
{
    const SynthInputs in = InputsOf(osc);
    alignas(64) float fast[kMaxBufferBytes / 4];
    alignas(64) float slow[kMaxBufferBytes / 4];
    const double start = osc.access->phase();
    double phase = start;
    for (int b = 0; b < 1000; b++) {
        if (restart) {
            osc.access->phase() = start;
            phase = start;
        }
        osc.access->FillBuffer(fast);
        ReferenceFill(in, slow, &phase);
        // Bit for bit, on purpose.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(fast, slow, in.bufferSize / 4 * 4) != 0 || osc.access->phase() != phase)
            return false;
    }
    osc.access->phase() = start;
    return true;
}

void BM_FillBuffer(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const float width = static_cast<float>(state.range(1));
    Oscillator osc(rate, width);
    if (!MatchesReference(osc)) {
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

// `fill` and memset of the same buffer in alternating batches of the same
// run, so that whatever else the machine does weighs on both alike. Reports
// the frames per second of each and their ratio.
template <class Fill>
void TimeAgainstMemset(benchmark::State& state, int64_t framesPerBuffer, Fill fill,
                       uint32 bytes = kBufferBytes)
{
    constexpr int kBatch = 64;
    alignas(64) float buffer[kMaxBufferBytes / 4];
    using Clock = std::chrono::steady_clock;
    Clock::duration fillTime{}, memsetTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            gMemset(buffer, 0, bytes);
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            fill(buffer);
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        memsetTime += t1 - t0;
        fillTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const double frames = static_cast<double>(state.iterations()) * kBatch * framesPerBuffer;
    const double fillRate = frames / std::chrono::duration<double>(fillTime).count();
    const double memsetRate = frames / std::chrono::duration<double>(memsetTime).count();
    state.counters["fill_fps"] = fillRate;
    state.counters["memset_fps"] = memsetRate;
    state.counters["ratio"] = fillRate / memsetRate;
}

// FillBuffer against memset on the steady wave; the goal is a ratio of at
// least 0.5.
void BM_FillBufferAgainstMemset(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const float width = static_cast<float>(state.range(1));
    Oscillator osc(rate, width);
    if (!MatchesReference(osc)) {
        state.SkipWithError("FillBuffer differs from the per-frame algorithm");
        return;
    }
    TimeAgainstMemset(state, kFramesPerBuffer,
                      [&](float* buffer) { osc.access->FillBuffer(buffer); });
}

// FillBuffer against memset of the same bytes for `channels` channels at
// 44,100 frames per second and width 50, in buffers of 2048 bytes (the
// server's default, whatever the channel count) or of 256 frames; the goal
// is a ratio of at least 0.5 for each of 1 to 8.
void BM_FillBufferChannelsAgainstMemset(benchmark::State& state)
{
    const auto channels = static_cast<uint32>(state.range(0));
    const uint32 bytes = state.range(1) != 0 ? static_cast<uint32>(state.range(1))
                                             : static_cast<uint32>(kFramesPerBuffer) * channels * 4;
    Oscillator osc(44100, 50, channels, bytes);
    if (!MatchesReference(osc)) {
        state.SkipWithError("FillBuffer differs from the per-frame algorithm");
        return;
    }
    TimeAgainstMemset(
        state, (bytes / 4 + channels - 1) / channels,
        [&](float* buffer) { osc.access->FillBuffer(buffer); }, bytes);
}

// The phase that `buffers` buffers at `rate` leave from phase 0.
double PhaseLeftBy(float rate, int buffers)
{
    const SynthInputs in{.frameRate = rate, .bufferSize = kBufferBytes, .channelCount = kChannels};
    alignas(64) float buffer[kBufferBytes / 4];
    double phase = 0.0;
    for (int b = 0; b < buffers; b++)
        ReferenceFill(in, buffer, &phase);
    return phase;
}

// A wave at the edges of the steady kernel, or past them.
struct EdgeCase {
    const char* name;
    float rate;  // frames per second
    float width;  // percent
    uint32 channels;
    double phase;  // frames, where the first buffer starts
    bool restart;  // every buffer starts there, as the first after a change does
};

const EdgeCase kEdgeCases[] = {
    // The first buffer of a connection, from phase 0, which is on every
    // grid, and from a phase with every fractional bit set.
    {"first_buffer_phase_0", 44100, 50, 2, 0.0, true},
    {"first_buffer_odd_phase", 44100, 50, 2, 0.1, true},
    // 48,000 frames per second after a connection at 44,100, following on.
    {"after_rate_change", 48000, 50, 2, PhaseLeftBy(44100, 7), false},
    // Periods of 8 frames, and within one frame below 128; no high part or
    // no low part; more than eight channels.
    {"rate_3520", 3520, 50, 2, 0.0, false},
    {"rate_56300", 56300, 50, 2, 0.0, false},
    {"width_0", 44100, 0, 2, 0.0, false},
    {"width_100", 44100, 100, 2, 0.0, false},
    {"channels_9", 44100, 50, 9, 0.0, false},
};

// FillBuffer against memset at the edges: no goal, figures to compare.
void BM_FillBufferEdgeCase(benchmark::State& state, const EdgeCase& c)
{
    Oscillator osc(c.rate, c.width, c.channels);
    osc.access->phase() = c.phase;
    if (!MatchesReference(osc, c.restart)) {
        state.SkipWithError("FillBuffer differs from the per-frame algorithm");
        return;
    }
    const int64_t frames = (kBufferBytes / 4 + c.channels - 1) / c.channels;
    TimeAgainstMemset(state, frames, [&](float* buffer) {
        if (c.restart)
            osc.access->phase() = c.phase;
        osc.access->FillBuffer(buffer);
    });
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
// bytes:0 is 256 frames of each channel count.
BENCHMARK(BM_FillBufferChannelsAgainstMemset)
    ->ArgNames({"channels", "bytes"})
    ->ArgsProduct({benchmark::CreateDenseRange(1, 8, 1), {kBufferBytes, 0}})
    ->UseManualTime();

namespace {

const bool kEdgeCasesRegistered = [] {
    for (const EdgeCase& c : kEdgeCases) {
        const std::string name = std::string("BM_FillBufferEdgeCase/") + c.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_FillBufferEdgeCase, c)->UseManualTime();
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
