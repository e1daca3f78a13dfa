// The whole offline path of one buffer, producer to output, against
// FillBuffer alone on the same 2048-byte buffer (256 stereo frames):
// the tone node and an output node to a null sink, registered stepped and
// connected as media_server connects them offline, each round one buffer
// event of the node and the output's handling of what it was sent.
//
//   buffer_path_bench --benchmark_repetitions=5
//
// BM_BufferPathAgainstFill runs both in alternating batches of the same run,
// so that whatever else the machine does weighs on both alike, and reports
// the nanoseconds of each per buffer (path_ns, fill_ns) and their ratio; the
// goal is a ratio of at most 3. The first buffers through the output are
// compared with the per-frame algorithm, so a fast path that is wrong
// reports an error instead of a figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "NodeAccess.h"
#include "OrvalinNode.h"
#include "ReferenceSynth.h"
#include "kit/MediaEventLooper.h"
#include "linux/Connection.h"
#include "linux/NodeRegistry.h"
#include "outputs/OutputNode.h"

namespace {

constexpr uint32 kBufferBytes = 2048;
constexpr uint32 kChannels = 2;
constexpr int64_t kFramesPerBuffer = kBufferBytes / 4 / kChannels;

// Runs `f` with the nodes' trace lines, noise here, going nowhere.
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

// A null sink that holds the first buffers it is given against the
// per-frame algorithm, and remembers a difference. The producer's timing
// pass at its connection fills one buffer that goes nowhere, so the
// stream starts one buffer's phase in.
class CheckingSink final : public platform::AudioSink {
public:
    static constexpr int kChecked = 1000;  // buffers

    platform::ErrorOr<void> Open(const media_raw_audio_format& format) override
    {
        fInputs.frameRate = format.frame_rate;
        fInputs.channelCount = format.channel_count;
        fInputs.bufferSize = format.buffer_size;
        alignas(64) float timingPass[kBufferBytes / 4];
        if (format.buffer_size <= sizeof(timingPass))
            ReferenceFill(fInputs, timingPass, &fPhase);
        return {};
    }
    // As the null sink and a file's do: the output writes on the node's
    // thread as each buffer is sent.
    bool WritesAtOnce() const override { return true; }
    platform::ErrorOr<void> Write(const float* interleaved, size_t frames) override
    {
        if (fChecked < kChecked) {
            alignas(64) float expected[kBufferBytes / 4];
            fInputs.bufferSize = static_cast<uint32>(frames * fInputs.channelCount * 4);
            if (frames * fInputs.channelCount > kBufferBytes / 4) {
                fDiffers = true;
                return {};
            }
            ReferenceFill(fInputs, expected, &fPhase);
            if (std::memcmp(expected, interleaved, fInputs.bufferSize) != 0)
                fDiffers = true;
            fChecked++;
        }
        return {};
    }
    platform::ErrorOr<void> Flush() override { return {}; }
    platform::ErrorOr<void> Close() override { return {}; }
    std::string Describe() const override { return "null (checked)"; }

    // False until kChecked buffers matched; true once one did not.
    bool Checked() const { return fChecked == kChecked; }
    bool Differs() const { return fDiffers; }

private:
    SynthInputs fInputs;
    double fPhase = 0.0;
    int fChecked = 0;
    bool fDiffers = false;
};

// The tone node connected to an output node, both stepped, offline, started
// at performance time 0, as media_server runs an offline render.
class OfflinePath {
public:
    OfflinePath()
    {
        Quietly([&] {
            fNode = std::make_unique<OrvalinNode>(nullptr);
            fOutput = std::make_unique<platform::OutputNode>(
                fSink, platform::OutputNode::Request{44100, kChannels, kBufferBytes});
            fOk = platform::NodeRegistry::Register(fNode.get(), {.stepped = true}) == B_OK &&
                platform::NodeRegistry::Register(fOutput.get(), {.stepped = true}) == B_OK;
            if (!fOk)
                return;
            platform::SetRunModeOf(fNode->Node(), BMediaNode::B_OFFLINE);
            platform::SetRunModeOf(fOutput->Node(), BMediaNode::B_OFFLINE);
            fNode->DispatchPending(0);
            fOutput->DispatchPending(0);
            media_format requested;
            requested.type = B_MEDIA_RAW_AUDIO;
            requested.u.raw_audio.frame_rate = 44100;
            requested.u.raw_audio.channel_count = kChannels;
            requested.u.raw_audio.format = media_raw_audio_format::B_AUDIO_FLOAT;
            requested.u.raw_audio.buffer_size = kBufferBytes;
            media_output output;
            media_input input;
            fOk = platform::Connect(fNode->Node(), fOutput->Node(), requested, &output, &input) ==
                B_OK;
            if (!fOk)
                return;
            platform::StartNode(fOutput->Node(), 0);
            platform::StartNode(fNode->Node(), 0);
            // The starts, and the first buffers, which the sink checks.
            for (int i = 0; i < CheckingSink::kChecked + 2; i++)
                Step();
        });
    }
    ~OfflinePath()
    {
        Quietly([&] {
            fOutput.reset();
            fNode.reset();
        });
    }

    // One round as media_server steps an offline render: the node's next
    // buffer event, which the output writes as it is sent; the output's own
    // messages once in a while.
    void Step()
    {
        int32 handled = fNode->DispatchPending(1);
        if (handled == 0 || ++fRound % kRoundsPerLook == 0 || !fOutput->ReadsDirectly())
            fOutput->DispatchPending();
    }

    // Null when the path is ready and carried the wave exactly, else why not.
    const char* Problem() const
    {
        if (!fOk)
            return "the node and the output could not be connected";
        if (fSink.Differs())
            return "the output received samples that differ from the per-frame algorithm";
        if (!fSink.Checked() || fOutput->Counts().buffers < CheckingSink::kChecked)
            return "the output did not receive a buffer each round";
        return nullptr;
    }

    uint64 Buffers() const { return fOutput->Counts().buffers; }

private:
    static constexpr int kRoundsPerLook = 256;  // as media_server's
    CheckingSink fSink;
    int fRound = 0;
    std::unique_ptr<OrvalinNode> fNode;
    std::unique_ptr<platform::OutputNode> fOutput;
    bool fOk = false;
};

// A node that is never registered: FillBuffer needs only its fields.
struct Oscillator {
    Oscillator()
    {
        Quietly([&] { node = std::make_unique<OrvalinNode>(nullptr); });
        access = std::make_unique<OrvalinNodeTestAccess>(*node);
        media_raw_audio_format& raw = access->output().format.u.raw_audio;
        raw.frame_rate = 44100;
        raw.channel_count = kChannels;
        raw.buffer_size = kBufferBytes;
    }
    ~Oscillator()
    {
        access.reset();
        Quietly([&] { node.reset(); });
    }
    std::unique_ptr<OrvalinNode> node;
    std::unique_ptr<OrvalinNodeTestAccess> access;
};

void BM_FillBuffer(benchmark::State& state)
{
    Oscillator osc;
    alignas(64) float buffer[kBufferBytes / 4];
    for (auto _ : state) {
        osc.access->FillBuffer(buffer);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BufferPath(benchmark::State& state)
{
    OfflinePath path;
    if (const char* problem = path.Problem()) {
        state.SkipWithError(problem);
        return;
    }
    uint64 before = path.Buffers();
    for (auto _ : state)
        path.Step();
    if (path.Buffers() - before != static_cast<uint64>(state.iterations()))
        state.SkipWithError("the output did not receive a buffer each round");
    state.SetItemsProcessed(state.iterations());
}

// Both in alternating batches of one run; the iteration time is that of a
// batch of the path.
void BM_BufferPathAgainstFill(benchmark::State& state)
{
    constexpr int kBatch = 64;
    OfflinePath path;
    if (const char* problem = path.Problem()) {
        state.SkipWithError(problem);
        return;
    }
    Oscillator osc;
    alignas(64) float buffer[kBufferBytes / 4];
    using Clock = std::chrono::steady_clock;
    Clock::duration fillTime{}, pathTime{};
    uint64 before = path.Buffers();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            osc.access->FillBuffer(buffer);
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; i++)
            path.Step();
        const auto t2 = Clock::now();
        fillTime += t1 - t0;
        pathTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const double buffers = static_cast<double>(state.iterations()) * kBatch;
    if (path.Buffers() - before != static_cast<uint64>(buffers)) {
        state.SkipWithError("the output did not receive a buffer each round");
        return;
    }
    const double fillNs = std::chrono::duration<double, std::nano>(fillTime).count() / buffers;
    const double pathNs = std::chrono::duration<double, std::nano>(pathTime).count() / buffers;
    state.counters["fill_ns"] = fillNs;
    state.counters["path_ns"] = pathNs;
    state.counters["ratio"] = pathNs / fillNs;
    state.counters["frames"] = static_cast<double>(kFramesPerBuffer);
}

}  // namespace

BENCHMARK(BM_FillBuffer);
BENCHMARK(BM_BufferPath);
BENCHMARK(BM_BufferPathAgainstFill)->UseManualTime();

BENCHMARK_MAIN();
