#include "outputs/PipeWireSink.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include "kit/FrameTime.h"
#include "kit/MediaEventLooper.h"
#include "kit/TimeSource.h"
#include "linux/Clock.h"
#include "linux/StopRequest.h"
#include "linux/WakeEvent.h"
#include "outputs/ByteRing.h"
#include "outputs/FileSink.h"
#include "outputs/PipeWireClient.h"
#include "outputs/PipeWireProbe.h"

namespace platform {

namespace {

constexpr const char* kAppName = "Orvalin";
// PipeWire's role for test signals, which is what a tone generator plays;
// a session manager may route or duck it as such.
constexpr const char* kMediaRole = "Test";
// Open's wait for the graph to run the new stream, in microseconds: the
// session manager links it, and a suspended device wakes.
constexpr bigtime_t kStartTimeout = 3000000;
// Graph cycles that Open lets pass before it reads the quantum: the graph
// settles on the quantum that the stream's node latency asks for once the
// stream has joined it.
constexpr uint64 kSettleCycles = 4;
// The most that Open waits, in microseconds, for the cycles to pass.
constexpr bigtime_t kSettleTimeout = 500000;
constexpr uint32 kMaxFrameRate = 768000;
// The ring's largest size, in bytes; a connection whose buffers need more
// is refused.
constexpr uint64 kMaxRingBytes = 64u << 20;
// Audio that the ring holds beyond its target fill and one buffer, in
// microseconds: the output node works its latency and its thread's
// allowance ahead, a producer whose buffers are written as they are sent
// hands out 100 ms more at once, and playback waits for that before it
// starts.
constexpr bigtime_t kRingHeadroom = 350000;
// The shortest graph cycle this stream asks for, in microseconds (rounded
// up to a power of two of frames: 2048 at 44.1 and 48 kHz). Each cycle
// wakes the daemon and this stream's data thread; a tone that someone
// listens to needs no faster pace, and a control change is heard a cycle
// or two later.
constexpr bigtime_t kShortestCycle = 40000;
// Microseconds that a stream unlinked from the graph is given to be linked
// again (to another sink, by the session manager) before it counts as
// having lost its sink.
constexpr bigtime_t kRelinkGrace = 200000;
// The largest quantum that PipeWire runs its graph at, in frames.
constexpr uint64 kLargestQuantum = 8192;

Error ConnectionError(Error why)
{
    return ClientErrorLine(std::move(why), "cannot connect to the PipeWire daemon: ");
}

Error ConnectionError(const char* why)
{
    return ConnectionError(Error{B_MEDIA_SYSTEM_FAILURE, why});
}

// Whole frames in `microseconds` at `rate`, truncated; the spans here are
// the output's own constants, never too long to count.
uint64 FramesIn(bigtime_t microseconds, uint32 rate)
{
    uint64 frames = 0;
    (void)FramesInSpan(static_cast<uint64>(microseconds), static_cast<float>(rate), &frames);
    return frames;
}

Error NoSuchTarget(const std::string& target)
{
    return Error{B_NAME_NOT_FOUND, "the PipeWire daemon has no audio sink named '" + target + "'"};
}

// True for a node that plays audio it is given: a device, or a capture
// stream that a playback stream may feed directly.
bool TakesAudio(const char* mediaClass)
{
    return IsPipeWireDevice(mediaClass) ||
        (mediaClass != nullptr && std::string_view(mediaClass) == "Stream/Input/Audio");
}

// The positions of the usual layouts; other channel counts play without
// positions, which the session manager maps as it can.
bool SetPositions(spa_audio_info_raw* info)
{
    static const uint32_t mono[] = {SPA_AUDIO_CHANNEL_MONO};
    static const uint32_t stereo[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
    static const uint32_t quad[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                    SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR};
    static const uint32_t surround51[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                          SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
                                          SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR};
    static const uint32_t surround71[] = {
        SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
        SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR};
    const uint32_t* layout = nullptr;
    switch (info->channels) {
    case 1:
        layout = mono;
        break;
    case 2:
        layout = stereo;
        break;
    case 4:
        layout = quad;
        break;
    case 6:
        layout = surround51;
        break;
    case 8:
        layout = surround71;
        break;
    default:
        return false;
    }
    std::copy(layout, layout + info->channels, info->position);
    return true;
}

std::string DescribeRate(float rate)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(rate));
    return text;
}

uint32 NextPowerOfTwo(uint64 value)
{
    return static_cast<uint32>(std::bit_ceil(value));
}

}  // namespace

// One connection's stream: its loop, its ring, and the state that the data
// thread keeps between cycles.
class PipeWireSink::Playback {
public:
    Playback(std::atomic<uint64>& underruns, std::atomic<uint64>& silentFrames)
        : fUnderruns(underruns), fSilentFrames(silentFrames)
    {
    }
    ~Playback() { Teardown(); }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    ErrorOr<void> Start(const media_raw_audio_format& format, const std::string& target);
    ErrorOr<void> Write(const uint8* bytes, size_t frames);
    bool Full(size_t frames);
    bool Position(bigtime_t* outRealTime, uint64* outFramesPlayed) const;
    void EndOfStream() { fDrainAsked.store(true, std::memory_order_release); }
    ErrorOr<void> Flush();
    bigtime_t Latency() const { return fLatency; }

private:
    static pw_stream_events MakeStreamEvents();
    ErrorOr<void> Size(const media_raw_audio_format& format);
    ErrorOr<void> Connect(const media_raw_audio_format& format, const std::string& target);
    ErrorOr<void> Settle();
    // The data thread's cycle. Neither allocates nor locks.
    void Process();
    // How many frames of the ring this cycle plays, out of the `wanted` it
    // asks for; keeps the count of gaps.
    uint32 Schedule(uint32 available, uint32 wanted, bool draining);
    // Frames of the cycles the graph ran without this stream since its
    // last cycle.
    uint64 SkippedFrames();
    void Record(uint64 handedBefore);
    // Loop thread: keeps the first reason the stream stopped.
    void Fail(std::string message);
    // Loop thread: an error the daemon reported on the connection.
    void DaemonFailed(int res, const std::string& why);
    ErrorOr<void> Failure() const;
    // Waits for `flag` to hold, the stream to fail, or `timeout` to pass.
    ErrorOr<void> WaitFor(const std::atomic<bool>& flag, bigtime_t timeout, const char* what);
    // Waits at most `timeout` for the data or the loop thread's next wake,
    // and no longer than a paused stream's grace lasts, so that Failure
    // sees it lapse. True when woken.
    bool AwaitWake(bigtime_t timeout, bool orStop);
    // Waits `delay` microseconds for the device to play what the graph has
    // taken; a failure of the stream ends the wait, with its error.
    ErrorOr<void> AwaitPlayed(bigtime_t delay);
    void Teardown();

    // Null until Connect has reached the daemon.
    std::unique_ptr<PipeWireClient> fClient;
    pw_stream* fStream = nullptr;
    spa_hook fStreamListener{};

    // Set before the stream is connected; read by the data thread.
    uint32 fFrameBytes = 0;
    uint32 fFrameRate = 0;
    uint32 fBufferFrames = 0;
    std::unique_ptr<ByteRing> fRing;
    // Frames the ring must hold before playback starts, or resumes after a
    // gap; none can start before Open has set it.
    std::atomic<uint32> fTargetFrames{UINT32_MAX};
    bigtime_t fLatency = 0;
    // Given by the data thread after each cycle (the ring has room, the
    // cycle count moved, the ring played out) and by the loop thread when
    // the stream fails, drains or pauses; waited on by the writer's thread.
    WakeEvent fWake;

    // Writer to data thread.
    std::atomic<bool> fDrainAsked{false};
    // Data thread to control thread.
    std::atomic<uint32> fQuantum{0};  // frames the last cycle asked for
    std::atomic<uint64> fCycles{0};
    std::atomic<bool> fEmptied{false};  // asked to drain, and the ring played out
    std::atomic<uint64>& fUnderruns;
    std::atomic<uint64>& fSilentFrames;
    // The last cycle's record: at fRecordTime (CLOCK_MONOTONIC nanoseconds)
    // the listener heard the stream's frame fRecordPlayed, with fRecordDelay
    // frames on their way. A sequence lock: odd while it is rewritten.
    std::atomic<uint32> fRecordSequence{0};
    std::atomic<int64> fRecordTime{0};
    std::atomic<uint64> fRecordPlayed{0};
    std::atomic<int64> fRecordDelay{0};
    // The graph's position, in memory that the daemon shares; set when
    // PipeWire maps it, read by the data thread.
    std::atomic<const spa_io_position*> fPosition{nullptr};
    // The data thread's own.
    bool fPlaying = false;
    bool fStarted = false;
    uint64 fHanded = 0;  // frames of the ring played so far
    uint64 fPendingSilence = 0;  // frames of silence in the gap under way
    // Where the driver's clock should stand at the next cycle, in its
    // ticks, and which driver's clock that is; 0 for no expectation.
    uint64 fNextPosition = 0;
    char fClockName[sizeof(spa_io_clock::name)] = {};

    // Loop thread to control thread.
    std::atomic<bool> fDrained{false};
    // When the graph stopped running a stream that played (CLOCK_MONOTONIC
    // microseconds), or -1 while it runs it.
    std::atomic<bigtime_t> fPausedAt{-1};
    std::atomic<bool> fFailed{false};
    std::string fFailure;  // written once, before fFailed is set
};

pw_stream_events PipeWireSink::Playback::MakeStreamEvents()
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state old, pw_stream_state state,
                              const char* error) {
        auto* self = static_cast<Playback*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->Fail(std::string("the PipeWire stream failed: ") +
                       (error != nullptr ? error : "no reason given"));
        else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
            self->Fail("the PipeWire daemon disconnected the stream");
        // A stream that played and is paused has lost its link to the
        // graph: its sink went away. The session manager may link it to
        // another within a moment.
        if (old == PW_STREAM_STATE_STREAMING && state == PW_STREAM_STATE_PAUSED)
            self->fPausedAt.store(clock::Monotonic(), std::memory_order_release);
        else if (state == PW_STREAM_STATE_STREAMING)
            self->fPausedAt.store(-1, std::memory_order_release);
        self->fWake.Signal();
    };
    events.io_changed = [](void* data, uint32_t id, void* area, uint32_t size) {
        if (id != SPA_IO_Position)
            return;
        auto* position = area != nullptr && size >= sizeof(spa_io_position)
            ? static_cast<const spa_io_position*>(area)
            : nullptr;
        static_cast<Playback*>(data)->fPosition.store(position, std::memory_order_release);
    };
    events.process = [](void* data) { static_cast<Playback*>(data)->Process(); };
    events.drained = [](void* data) {
        auto* self = static_cast<Playback*>(data);
        self->fDrained.store(true, std::memory_order_release);
        self->fWake.Signal();
    };
    return events;
}

void PipeWireSink::Playback::DaemonFailed(int res, const std::string& why)
{
    if (res == -EPIPE)
        Fail("lost the PipeWire daemon");
    else
        Fail("the PipeWire daemon reported an error: " + why);
}

void PipeWireSink::Playback::Fail(std::string message)
{
    if (fFailed.load(std::memory_order_relaxed))
        return;
    fFailure = std::move(message);
    fFailed.store(true, std::memory_order_release);
    fWake.Signal();
}

ErrorOr<void> PipeWireSink::Playback::Failure() const
{
    if (fFailed.load(std::memory_order_acquire))
        return Error{B_IO_ERROR, fFailure};
    bigtime_t pausedAt = fPausedAt.load(std::memory_order_acquire);
    if (pausedAt >= 0 && clock::Monotonic() - pausedAt >= kRelinkGrace)
        return Error{B_IO_ERROR,
                     "the PipeWire daemon stopped playing the stream: its sink is gone"};
    return {};
}

// The most a drain takes once a stop is asked for, in microseconds.
constexpr bigtime_t kDrainAfterStop = 400000;

bool PipeWireSink::Playback::AwaitWake(bigtime_t timeout, bool orStop)
{
    bigtime_t pausedAt = fPausedAt.load(std::memory_order_acquire);
    if (pausedAt >= 0)
        timeout = std::min(timeout, pausedAt + kRelinkGrace - clock::Monotonic());
    return fWake.Wait(timeout, orStop);
}

ErrorOr<void> PipeWireSink::Playback::WaitFor(const std::atomic<bool>& flag, bigtime_t timeout,
                                              const char* what)
{
    // A stop does not end it: the drain's caller has shortened the timeout
    // for one already asked for.
    bigtime_t deadline = clock::Monotonic() + timeout;
    while (!flag.load(std::memory_order_acquire)) {
        TRY(Failure());
        bigtime_t left = deadline - clock::Monotonic();
        if (left <= 0)
            return Error{B_TIMED_OUT, what};
        AwaitWake(left, false);
    }
    return Failure();
}

ErrorOr<void> PipeWireSink::Playback::Size(const media_raw_audio_format& format)
{
    float rate = format.frame_rate;
    if (!(rate >= 1.0f && rate <= static_cast<float>(kMaxFrameRate)) || rate != std::floor(rate) ||
        format.channel_count < 1 || format.channel_count > SPA_AUDIO_MAX_CHANNELS)
        return Error{B_MEDIA_BAD_FORMAT,
                     "PipeWire cannot play " + DescribeRate(format.frame_rate) + " frames/s of " +
                         std::to_string(format.channel_count) + " channels"};
    fFrameRate = static_cast<uint32>(rate);
    fFrameBytes = format.channel_count * static_cast<uint32>(sizeof(float));
    fBufferFrames = format.buffer_size == 0 ? kDefaultBufferFrames
                                            : std::max<uint32>(format.buffer_size / fFrameBytes, 1);
    // The target fill (a buffer, the quantum at its largest and the
    // margin), one buffer in flight, and headroom for a producer working
    // ahead.
    uint64 needed = static_cast<uint64>(fBufferFrames) * 2 + kLargestQuantum +
        FramesIn(kMargin + kRingHeadroom, fFrameRate);
    uint64 bytes = std::max<uint64>(needed * fFrameBytes, 4096);
    if (bytes > kMaxRingBytes)
        return Error{B_MEDIA_BAD_FORMAT,
                     "PipeWire cannot hold buffers of " + std::to_string(format.buffer_size) +
                         " bytes of " + std::to_string(format.channel_count) + " channels"};
    fRing = std::make_unique<ByteRing>(NextPowerOfTwo(bytes));
    return {};
}

ErrorOr<void> PipeWireSink::Playback::Start(const media_raw_audio_format& format,
                                            const std::string& target)
{
    TRY(Size(format));
    // The session manager would play to the default sink when the target
    // is missing; say so instead.
    if (!target.empty())
        TRY(ProbePipeWireServer(target));
    TRY(Connect(format, target));
    return Settle();
}

ErrorOr<void> PipeWireSink::Playback::Connect(const media_raw_audio_format& format,
                                              const std::string& target)
{
    // client-rt.conf has the data thread ask for real-time scheduling where
    // the system grants it.
    auto client = PipeWireClient::Connect(
        "orvalin-pipewire", "client-rt.conf",
        [this](int res, const std::string& why) { DaemonFailed(res, why); });
    if (client.IsError())
        return ConnectionError(client.ReleaseError());
    fClient = client.ReleaseValue();
    PipeWireClient::Lock lock(*fClient);

    // The graph's quantum follows the shortest latency its nodes ask for,
    // and every client of the graph then wakes at that pace. The ring keeps
    // this stream's buffers apart from the quantum, so a short buffer asks
    // for no cycle below kShortestCycle: 64-frame buffers need not make the
    // whole graph wake every 1.5 ms.
    uint32 latencyFrames =
        std::max<uint32>(fBufferFrames, NextPowerOfTwo(FramesIn(kShortestCycle, fFrameRate)));
    std::string latency = std::to_string(latencyFrames) + "/" + std::to_string(fFrameRate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
        kMediaRole, PW_KEY_APP_NAME, kAppName, PW_KEY_NODE_NAME, "orvalin", PW_KEY_NODE_DESCRIPTION,
        "Orvalin tone", PW_KEY_MEDIA_NAME, "Orvalin output", PW_KEY_NODE_LATENCY, latency.c_str(),
        nullptr);
    if (!target.empty())
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
    fStream = pw_stream_new(fClient->Core(), "Orvalin output", props);
    if (fStream == nullptr)
        return ConnectionError(std::strerror(errno));
    static const pw_stream_events streamEvents = MakeStreamEvents();
    pw_stream_add_listener(fStream, &fStreamListener, &streamEvents, this);

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = fFrameRate;
    info.channels = format.channel_count;
    if (!SetPositions(&info))
        info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    uint8_t podBytes[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    int res = pw_stream_connect(fStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                             PW_STREAM_FLAG_MAP_BUFFERS |
                                                             PW_STREAM_FLAG_RT_PROCESS),
                                params, 1);
    if (res < 0)
        return ConnectionError(spa_strerror(res));
    return {};
}

ErrorOr<void> PipeWireSink::Playback::Settle()
{
    auto waitCycles = [this](uint64 wanted, bigtime_t timeout) {
        bigtime_t deadline = clock::Monotonic() + timeout;
        while (fCycles.load(std::memory_order_acquire) < wanted) {
            bigtime_t left = deadline - clock::Monotonic();
            if (fFailed.load(std::memory_order_acquire) || left <= 0 || stop::Signal() != 0)
                return false;
            fWake.Wait(left, true);
        }
        return true;
    };
    if (!waitCycles(1, kStartTimeout)) {
        TRY(Failure());
        TRY(PipeWireStopped());
        return Error{B_TIMED_OUT,
                     "the PipeWire daemon did not start the stream within " +
                         std::to_string(kStartTimeout / 1000000) +
                         " s: is its session manager (WirePlumber) running?"};
    }
    waitCycles(kSettleCycles, kSettleTimeout);
    TRY(Failure());

    uint32 quantum = std::max<uint32>(fQuantum.load(std::memory_order_relaxed), 1);
    auto margin = static_cast<uint32>(FramesIn(kMargin, fFrameRate));
    uint32 target = fBufferFrames + quantum + margin;
    // The ring has room for the largest quantum; the cap only keeps a
    // daemon that reports more from asking for more than the ring holds.
    target = std::min(target, fRing->Bytes() / fFrameBytes / 2);
    pw_time time{};
    {
        PipeWireClient::Lock lock(*fClient);
        pw_stream_get_time_n(fStream, &time, sizeof(time));
    }
    // The graph's delay is in ticks of 1/rate seconds: num/denom each.
    bigtime_t device = 0;
    if (time.rate.denom > 0 && time.delay > 0)
        device = DurationOfFrames(static_cast<uint64>(time.delay) * time.rate.num, time.rate.denom);
    uint64 ahead = static_cast<uint64>(target) + quantum;
    fLatency = SaturatingAdd(DurationOfFrames(ahead, fFrameRate), device);
    // A producer hands out its look-ahead at each wake-up, and a ring that
    // started on the first wake's would have played it out by the next:
    // playback starts, or resumes after a gap, once the ring holds that
    // too, which the producer's second wake-up brings. It then starts up to
    // the look-ahead late, and the clock that follows it catches up.
    uint64 start =
        static_cast<uint64>(target) + FramesIn(BMediaEventLooper::kDirectBatch, fFrameRate);
    fTargetFrames.store(
        static_cast<uint32>(std::min<uint64>(start, fRing->Bytes() / fFrameBytes / 2)),
        std::memory_order_release);
    return {};
}

void PipeWireSink::Playback::Process()
{
    uint32 available = fRing->Held() / fFrameBytes;
    bool draining = fDrainAsked.load(std::memory_order_acquire);
    if (draining && available == 0) {
        // The end: silence since the last frame loses nothing. Queuing no
        // buffer lets the stream drain.
        fPendingSilence = 0;
        fEmptied.store(true, std::memory_order_release);
        fWake.Signal();
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(fStream);
    if (buffer == nullptr)
        return;
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr) {
        pw_stream_queue_buffer(fStream, buffer);
        return;
    }
    uint32 room = data.maxsize / fFrameBytes;
    uint32 wanted = buffer->requested > 0
        ? static_cast<uint32>(std::min<uint64>(buffer->requested, room))
        : std::min(room, fBufferFrames);
    fQuantum.store(wanted, std::memory_order_relaxed);
    uint32 played = Schedule(available, wanted, draining);

    auto* out = static_cast<uint8*>(data.data);
    if (played > 0)
        fRing->Take(out, played * fFrameBytes);
    // Always a whole cycle, the rest silent: the stream's converter would
    // hold a short last buffer back for the rest of its cycle, and lose it
    // at the drain. Silence after the last frame loses nothing.
    std::memset(out + played * fFrameBytes, 0, (wanted - played) * fFrameBytes);
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<int32_t>(fFrameBytes);
    data.chunk->size = wanted * fFrameBytes;
    buffer->size = wanted;
    if (fStarted)
        Record(fHanded);
    fHanded += played;
    pw_stream_queue_buffer(fStream, buffer);
    fCycles.fetch_add(1, std::memory_order_release);
    // An eventfd write: neither blocks nor allocates.
    fWake.Signal();
}

uint32 PipeWireSink::Playback::Schedule(uint32 available, uint32 wanted, bool draining)
{
    uint64 skipped = SkippedFrames();
    if (fStarted)
        fPendingSilence += skipped;
    if (!fPlaying &&
        (draining ? available > 0 : available >= fTargetFrames.load(std::memory_order_acquire))) {
        fPlaying = true;
        fStarted = true;
    }
    uint32 played = fPlaying ? std::min(available, wanted) : 0;
    if (played > 0 && fPendingSilence > 0) {
        // Frames follow the gap: it was heard.
        fUnderruns.fetch_add(1, std::memory_order_relaxed);
        fSilentFrames.fetch_add(fPendingSilence, std::memory_order_relaxed);
        fPendingSilence = 0;
    }
    if (played < wanted && fStarted && !(draining && fPlaying)) {
        // The ring ran dry: play silence until it holds its target again,
        // rather than a stutter of short stretches.
        fPendingSilence += wanted - played;
        fPlaying = false;
    }
    return played;
}

uint64 PipeWireSink::Playback::SkippedFrames()
{
    // The driver's clock moves on by one cycle's duration from one cycle to
    // the next; when it moved on by more, the graph ran cycles without this
    // stream (it was late, or the daemon was), and the device played
    // silence for it meanwhile.
    const spa_io_position* position = fPosition.load(std::memory_order_acquire);
    if (position == nullptr)
        return 0;
    const spa_io_clock& clock = position->clock;
    uint64 expected = fNextPosition;
    // A stream moved to another device follows another clock.
    bool sameClock = std::memcmp(clock.name, fClockName, sizeof(fClockName)) == 0;
    fNextPosition = clock.position + clock.duration;
    if (!sameClock)
        std::memcpy(fClockName, clock.name, sizeof(fClockName));
    if (expected == 0 || !sameClock || clock.position <= expected || clock.rate.denom == 0 ||
        (clock.flags & SPA_IO_CLOCK_FLAG_FREEWHEEL) != 0)
        return 0;
    // Ticks of the driver's rate, in frames of the stream's.
    uint64 ticks = clock.position - expected;
    double frames = static_cast<double>(ticks) * clock.rate.num * fFrameRate / clock.rate.denom;
    // Never negative, so + 0.5 rounds to nearest.
    return static_cast<uint64>(frames + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}

void PipeWireSink::Playback::Record(uint64 handedBefore)
{
    pw_time time{};
    if (pw_stream_get_time_n(fStream, &time, sizeof(time)) < 0 || time.rate.denom == 0)
        return;
    // The cycle's first frame is heard after the graph's delay (in the
    // graph's ticks) and what the resampler holds (in the stream's frames).
    int64 delay = time.delay * static_cast<int64>(time.rate.num) * fFrameRate / time.rate.denom +
        static_cast<int64>(time.buffered);
    delay = std::max<int64>(delay, 0);
    uint64 heard = handedBefore > static_cast<uint64>(delay) ? handedBefore - delay : 0;
    uint32 sequence = fRecordSequence.load(std::memory_order_relaxed);
    fRecordSequence.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees any field of this record also sees
    // the odd sequence before it.
    fRecordTime.store(time.now, std::memory_order_release);
    fRecordPlayed.store(heard, std::memory_order_release);
    fRecordDelay.store(delay, std::memory_order_release);
    fRecordSequence.store(sequence + 2, std::memory_order_release);
}

bool PipeWireSink::Playback::Position(bigtime_t* outRealTime, uint64* outFramesPlayed) const
{
    for (int attempt = 0; attempt < 16; attempt++) {
        uint32 before = fRecordSequence.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        // Acquire loads keep the second look at the sequence after them.
        int64 time = fRecordTime.load(std::memory_order_acquire);
        uint64 played = fRecordPlayed.load(std::memory_order_acquire);
        if (fRecordSequence.load(std::memory_order_relaxed) != before)
            continue;
        if (time <= 0)
            return false;
        // The record's time is on CLOCK_MONOTONIC, which system_time() reads
        // unless a test has put a manual clock in its place.
        *outRealTime = time / 1000 + (system_time() - clock::Monotonic());
        *outFramesPlayed = played;
        return true;
    }
    return false;
}

bool PipeWireSink::Playback::Full(size_t frames)
{
    if (fFailed.load(std::memory_order_acquire))
        return false;
    return fRing->Room() / fFrameBytes < frames;
}

ErrorOr<void> PipeWireSink::Playback::Write(const uint8* bytes, size_t frames)
{
    TRY(Failure());
    bigtime_t stalledSince = -1;
    while (frames > 0) {
        uint32 room = fRing->Room() / fFrameBytes;
        if (room == 0) {
            TRY(Failure());
            TRY(PipeWireStopped());
            bigtime_t now = clock::Monotonic();
            if (stalledSince < 0)
                stalledSince = now;
            else if (now - stalledSince >= kStallTimeout)
                return Error{B_IO_ERROR,
                             "the PipeWire daemon took no audio for " +
                                 std::to_string(kStallTimeout / 1000000) + " s"};
            // The next cycle reads from the ring and wakes this wait; so do
            // a failure and a stop.
            AwaitWake(kStallTimeout - (now - stalledSince), true);
            continue;
        }
        stalledSince = -1;
        uint32 chunk = static_cast<uint32>(std::min<size_t>(frames, room));
        uint32 length = chunk * fFrameBytes;
        fRing->Put(bytes, length);
        bytes += length;
        frames -= chunk;
    }
    return {};
}

ErrorOr<void> PipeWireSink::Playback::Flush()
{
    TRY(Failure());
    fDrainAsked.store(true, std::memory_order_release);
    bigtime_t ringLength = DurationOfFrames(fRing->Bytes() / fFrameBytes, fFrameRate);
    // After a SIGINT or SIGTERM the last frames get a moment to be played,
    // not a daemon's stall: the stop asked for an end.
    bool stopping = stop::Signal() != 0;
    auto limit = [stopping](bigtime_t timeout) {
        return stopping ? std::min(timeout, kDrainAfterStop) : timeout;
    };
    auto ended = [stopping](const ErrorOr<void>& error) {
        return error.IsError() && !(stopping && error.GetError().code == B_TIMED_OUT);
    };
    ErrorOr<void> error = WaitFor(fEmptied, limit(SaturatingAdd(ringLength, kStallTimeout)),
                                  "the PipeWire stream stopped before it played its end");
    if (ended(error))
        return error;
    if (error.IsError())
        return {};
    {
        PipeWireClient::Lock lock(*fClient);
        pw_stream_flush(fStream, true);
    }
    error = WaitFor(fDrained, limit(kStallTimeout), "the PipeWire stream did not drain");
    if (ended(error))
        return error;
    if (error.IsError())
        return {};
    // The graph has taken the last frame; the device plays it after its
    // delay, at most a second.
    int64 delay = std::max<int64>(fRecordDelay.load(std::memory_order_relaxed), 0);
    return AwaitPlayed(std::min<bigtime_t>(DurationOfFrames(delay, fFrameRate), 1000000));
}

ErrorOr<void> PipeWireSink::Playback::AwaitPlayed(bigtime_t delay)
{
    // Nothing tells when the device has played a frame: the wait lasts the
    // delay, and ends at once when the daemon fails the stream (the loop
    // thread wakes it), as nothing would then be played. The graph's cycles
    // wake it too; a stop does not end it, as the drain's own waits do not.
    bigtime_t until = SaturatingAdd(clock::Monotonic(), delay);
    for (bigtime_t left = delay; left > 0; left = until - clock::Monotonic()) {
        if (fFailed.load(std::memory_order_acquire))
            return Error{B_IO_ERROR, fFailure};
        fWake.Wait(left, false);
    }
    return {};
}

void PipeWireSink::Playback::Teardown()
{
    if (fClient == nullptr)
        return;
    // The loop thread stops first, so that the stream goes without it
    // running the stream's events; the client then goes in its own order.
    fClient->StopLoop();
    if (fStream != nullptr) {
        spa_hook_remove(&fStreamListener);
        pw_stream_destroy(fStream);
        fStream = nullptr;
    }
    fClient.reset();
}

ErrorOr<void> ProbePipeWireServer(const std::string& target, uint32* graphRate)
{
    bool found = false;
    bool anySink = false;
    auto node = [&](const spa_dict& props) {
        const char* name = spa_dict_lookup(&props, PW_KEY_NODE_NAME);
        const char* serial = spa_dict_lookup(&props, PW_KEY_OBJECT_SERIAL);
        const char* mediaClass = spa_dict_lookup(&props, PW_KEY_MEDIA_CLASS);
        bool named = (name != nullptr && target == name) || (serial != nullptr && target == serial);
        if (named && TakesAudio(mediaClass))
            found = true;
        if (IsPipeWireDevice(mediaClass))
            anySink = true;
    };
    if (ErrorOr<void> asked = AskPipeWire(node, nullptr, graphRate); asked.IsError())
        return ConnectionError(asked.ReleaseError());
    if (!target.empty() && !found)
        return NoSuchTarget(target);
    // Without a device, a stream would wait for a graph that never runs.
    if (target.empty() && !anySink)
        return Error{B_MEDIA_SYSTEM_FAILURE, "the PipeWire daemon has no audio sink"};
    return {};
}

bool PipeWireServerAnswers()
{
    return !ProbePipeWireServer().IsError();
}

std::string PipeWireServerVersion()
{
    // The daemon's version, even when it has no sink to offer.
    std::string version;
    (void)AskPipeWire([](const spa_dict&) {}, &version);
    return version;
}

PipeWireSink::PipeWireSink(std::string target) : fTarget(std::move(target)) {}

PipeWireSink::~PipeWireSink() = default;

std::string PipeWireSink::Describe() const
{
    return fTarget.empty() ? "pipewire" : "pipewire:" + fTarget;
}

ErrorOr<void> PipeWireSink::Prepare()
{
    return ProbePipeWireServer(fTarget, &fGraphRate);
}

ErrorOr<void> PipeWireSink::Open(const media_raw_audio_format& format)
{
    if (fPlayback != nullptr)
        return Error{B_NOT_ALLOWED, "the PipeWire stream is open already"};
    fUnderruns.store(0, std::memory_order_relaxed);
    fSilentFrames.store(0, std::memory_order_relaxed);
    auto playback = std::make_unique<Playback>(fUnderruns, fSilentFrames);
    TRY(playback->Start(format, fTarget));
    fLatency = playback->Latency();
    fPlayback = std::move(playback);
    return {};
}

ErrorOr<void> PipeWireSink::Write(const float* interleaved, size_t frames)
{
    if (fPlayback == nullptr)
        return Error{B_NO_INIT, "the PipeWire stream is not open"};
    return fPlayback->Write(reinterpret_cast<const uint8*>(interleaved), frames);
}

bool PipeWireSink::Position(bigtime_t* outRealTime, uint64* outFramesPlayed)
{
    return fPlayback != nullptr && fPlayback->Position(outRealTime, outFramesPlayed);
}

bool PipeWireSink::Full(size_t frames)
{
    return fPlayback != nullptr && fPlayback->Full(frames);
}

SinkLosses PipeWireSink::Losses() const
{
    return SinkLosses{fUnderruns.load(std::memory_order_relaxed),
                      fSilentFrames.load(std::memory_order_relaxed)};
}

void PipeWireSink::EndOfStream()
{
    if (fPlayback != nullptr)
        fPlayback->EndOfStream();
}

ErrorOr<void> PipeWireSink::Flush()
{
    if (fPlayback == nullptr)
        return {};
    return fPlayback->Flush();
}

ErrorOr<void> PipeWireSink::Close()
{
    fPlayback.reset();
    return {};
}

}  // namespace platform
