#include "outputs/PulseSink.h"

#include <algorithm>
#include <bit>
#include <limits>

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "kit/FrameTime.h"
#include "kit/MediaEventLooper.h"
#include "kit/TimeSource.h"
#include "linux/Clock.h"
#include "linux/StopRequest.h"
#include "outputs/ByteRing.h"
#include "outputs/FileSink.h"
#include "outputs/OutputNode.h"
#include "outputs/PulseClient.h"
#include "outputs/PulseProbe.h"

namespace platform {

namespace {

// What the server and its clients (pavucontrol, the policy modules) are
// told about the stream. "test" is the role for test signals, which a tone
// generator makes; the policy modules neither cork nor duck it.
constexpr const char* kApplicationName = "Orvalin";
constexpr const char* kApplicationId = "org.orvalin.Orvalin";
constexpr const char* kApplicationIcon = "audio-x-generic";
constexpr const char* kMediaName = "Orvalin output";
constexpr const char* kMediaRole = "test";

// The most a PulseAudio server queues for one stream, in bytes.
constexpr uint64 kMaxQueue = 4 * 1024 * 1024;
// Microseconds that a connection or a stream gets to come up, and that any
// other round trip to the server may take.
constexpr bigtime_t kConnectTimeout = 5000000;
constexpr bigtime_t kReplyTimeout = 2000000;
// Microseconds between two looks at a device that renders far ahead.
constexpr bigtime_t kSettlePoll = 50000;
// Microseconds, beyond the time it takes to play, that a full stream or a
// drain may keep waiting before the server counts as stuck.
constexpr bigtime_t kStallGrace = 2000000;
// The output node's margin on top of the sink's latency, which a producer
// works ahead by: the ring has room for it.
constexpr bigtime_t kOutputMargin = OutputNode::kProcessingLatency;
// The ring's largest size, in bytes; a connection whose buffers need more
// is refused.
constexpr uint64 kMaxRing = 64u << 20;
// The most a device holds beyond what it was asked for, in microseconds:
// the wait for a stream's last frames to be heard ends there.
constexpr bigtime_t kMaxTail = 1000000;
// The most a drain, and the wait for its tail, take once a stop is asked
// for, in microseconds.
constexpr bigtime_t kDrainAfterStop = 400000;

// Microseconds beyond which no stream's timing matters: its queue is full
// long before. Times from the server are cut to it.
constexpr bigtime_t kLongest = 3600LL * 1000000;

// Whole frames of at least `usec` microseconds at `rate`, in bytes. Times
// are cut to an hour, so the product stays far inside 64 bits for any rate
// and frame a server takes.
uint64 BytesFor(bigtime_t usec, uint32 rate, uint32 frameBytes)
{
    auto time = static_cast<uint64>(std::clamp<bigtime_t>(usec, 0, kLongest));
    return (time * rate + 999999) / 1000000 * frameBytes;
}

bigtime_t FromServer(pa_usec_t usec)
{
    return usec > static_cast<pa_usec_t>(kLongest) ? kLongest : static_cast<bigtime_t>(usec);
}

// What each failure's line begins with.
constexpr const char* kConnecting = "cannot connect to the PulseAudio server";
constexpr const char* kWriting = "cannot write to the PulseAudio server";
constexpr const char* kDraining = "cannot drain the PulseAudio stream";

Error TooLarge(uint32 bufferBytes, uint64 channels)
{
    return Error{B_MEDIA_BAD_FORMAT,
                 "PulseAudio cannot hold buffers of " + std::to_string(bufferBytes) + " bytes of " +
                     std::to_string(channels) + " channels"};
}

Error NoSuchSink(const std::string& name)
{
    return Error{B_NAME_NOT_FOUND, "the PulseAudio server has no sink named '" + name + "'"};
}

// The application's properties on a connection, and the media's on a
// stream; freed with the list.
class Properties {
public:
    enum class Of { Application, Media };
    explicit Properties(Of what) : fList(pa_proplist_new())
    {
        if (what == Of::Application) {
            pa_proplist_sets(fList, PA_PROP_APPLICATION_NAME, kApplicationName);
            pa_proplist_sets(fList, PA_PROP_APPLICATION_ID, kApplicationId);
            pa_proplist_sets(fList, PA_PROP_APPLICATION_ICON_NAME, kApplicationIcon);
        } else {
            pa_proplist_sets(fList, PA_PROP_MEDIA_NAME, kMediaName);
            pa_proplist_sets(fList, PA_PROP_MEDIA_ROLE, kMediaRole);
        }
    }
    ~Properties() { pa_proplist_free(fList); }
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;

    pa_proplist* List() const { return fList; }

private:
    pa_proplist* fList;
};

// The ring's size for `bytes`: a power of two at least that large, or 0
// past kMaxRing.
uint32 RingFor(uint64 bytes)
{
    if (bytes > kMaxRing)
        return 0;
    return static_cast<uint32>(std::bit_ceil(std::max<uint64>(bytes, 4096)));
}

}  // namespace

PulseBufferPlan PlanPulseBuffer(uint32 frameRate, uint32 frameBytes, uint64 bufferBytes,
                                bigtime_t deviceLatency)
{
    PulseBufferPlan plan;
    if (frameRate == 0 || frameBytes == 0)
        return plan;
    auto bytes = [&](bigtime_t usec) { return BytesFor(usec, frameRate, frameBytes); };
    const uint64 limit = kMaxQueue / frameBytes * frameBytes;
    // A buffer is at least a frame; past the queue's limit, only the limit
    // matters.
    uint64 buffer = bufferBytes == 0 ? bytes(PulseSink::kAssumedBuffer)
                                     : std::max<uint64>(bufferBytes / frameBytes, 1) * frameBytes;
    buffer = std::min(buffer, limit);
    bigtime_t bufferTime = SpanOfFrames(buffer / frameBytes, frameRate);
    bigtime_t device = std::clamp<bigtime_t>(deviceLatency, 0, kLongest);
    uint64 request = std::min(std::max<uint64>(bytes(device), frameBytes), limit);
    // The device takes a request's worth from the queue at a time, and the
    // server asks for as much once it has: the queue holds that and a
    // margin for the answer's way, which has until the device's next take.
    // A frame written is heard after the queue and what the device holds,
    // and a buffer arrives whole.
    uint64 target = std::min(SaturatingAdd(request, bytes(PulseSink::kSchedulingMargin)), limit);
    plan.latency = 2 * device + PulseSink::kSchedulingMargin + bufferTime;
    plan.tlength = static_cast<uint32>(target);
    plan.prebuf = static_cast<uint32>(target);
    plan.minreq = static_cast<uint32>(request);
    plan.maxlength = static_cast<uint32>(std::min(SaturatingAdd(target, request), limit));
    plan.buffer = static_cast<uint32>(buffer);
    // A producer that works ahead by the latency and the output's margin
    // hands out as much again at each wake (kDirectBatch at least). The
    // first feed waits for the second wake's buffers: a stream that started
    // on the first wake's would have played them out before the next came
    // (at 1024 frames a buffer the server ran dry 232 ms in), and a wake
    // hands out up to a buffer more than its look-ahead. The ring holds
    // that, a wake's more, and two buffers that come together.
    bigtime_t ahead = std::max<bigtime_t>(SaturatingAdd(plan.latency, kOutputMargin),
                                          BMediaEventLooper::kDirectBatch);
    uint64 start = SaturatingAdd(SaturatingAdd(target, bytes(ahead)), buffer);
    plan.ring = RingFor(SaturatingAdd(SaturatingAdd(start, bytes(ahead)), 2 * buffer));
    plan.start = static_cast<uint32>(std::min<uint64>(start, plan.ring));
    return plan;
}

ErrorOr<void> ProbePulseServer(const std::string& sinkName)
{
    PulseProbe probe(Properties(Properties::Of::Application).List());
    TRY(probe.Connect());
    if (!sinkName.empty() && !probe.HasSink(sinkName)) {
        TRY(PulseClient::Stopped());
        return NoSuchSink(sinkName);
    }
    return {};
}

bool PulseServerAnswers()
{
    return !ProbePulseServer().IsError();
}

std::string PulseServerName()
{
    PulseProbe probe(Properties(Properties::Of::Application).List());
    if (probe.Connect().IsError())
        return {};
    std::string name = probe.Info().name;
    return name.empty() ? "PulseAudio" : name;
}

PulseSink::PulseSink(std::string sinkName) : fSinkName(std::move(sinkName)) {}

PulseSink::~PulseSink()
{
    Teardown();
}

std::string PulseSink::Describe() const
{
    return fSinkName.empty() ? "pulse" : "pulse:" + fSinkName;
}

ErrorOr<void> PulseSink::Prepare()
{
    PulseProbe probe(Properties(Properties::Of::Application).List());
    TRY(probe.Connect());
    std::optional<uint32_t> rate = probe.SinkRate(fSinkName);
    if (!fSinkName.empty() && !rate) {
        TRY(PulseClient::Stopped());
        return NoSuchSink(fSinkName);
    }
    fDeviceRate = rate.value_or(0);
    return {};
}

SinkLosses PulseSink::Losses() const
{
    return SinkLosses{fUnderruns.load(std::memory_order_relaxed), 0};
}

bigtime_t PulseSink::BytesToTime(uint64 bytes) const
{
    return DurationOfFrames(bytes / fFrameBytes, fFrameRate);
}

// The stream fails with its connection too.
void PulseSink::StreamSignal(pa_stream*, void* self)
{
    auto* sink = static_cast<PulseSink*>(self);
    // Once the stream is open, a lost connection ends the writer's writes.
    if (sink->fRing != nullptr)
        if (ErrorOr<void> alive = sink->StreamError(kWriting); alive.IsError())
            sink->NoteFailure(alive.ReleaseError());
    sink->fClient->Signal();
}

void PulseSink::WriteRequested(pa_stream*, size_t, void* self)
{
    static_cast<PulseSink*>(self)->Feed();
}

void PulseSink::FeedAsked(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self)
{
    auto* sink = static_cast<PulseSink*>(self);
    sink->fFeedWake.Clear();
    sink->Feed();
}

void PulseSink::NoteFailure(Error error)
{
    if (fFailed.load(std::memory_order_relaxed))
        return;
    fFailure = std::move(error);
    fFailed.store(true, std::memory_order_release);
    fRoomWake.Signal();
}

void PulseSink::FullBarrier()
{
    // A sequentially consistent read-modify-write: of two threads that each
    // store, pass here and then load, the second to pass sees the first's
    // store. One locked instruction, as a fence is.
    fBarrier.fetch_add(1, std::memory_order_seq_cst);
}

bool PulseSink::AwaitsWake(uint32 bytes)
{
    fWakeAt.store(std::max(bytes, fFrameBytes), std::memory_order_relaxed);
    // Against WakeFeed's barrier: either the writer sees the wake asked for,
    // or this look sees what it wrote.
    FullBarrier();
    return fRing->Held() < bytes;
}

void PulseSink::WakeFeed()
{
    FullBarrier();
    uint32 at = fWakeAt.load(std::memory_order_relaxed);
    if (at != 0 && fRing->Held() >= at &&
        fWakeAt.compare_exchange_strong(at, 0, std::memory_order_relaxed))
        fFeedWake.Signal();
}

void PulseSink::Feed()
{
    if (fRing == nullptr || fFailed.load(std::memory_order_relaxed) ||
        pa_stream_get_state(fStream) != PA_STREAM_READY)
        return;
    fWakeAt.store(0, std::memory_order_relaxed);
    bool ending = fEndAsked.load(std::memory_order_acquire);
    for (;;) {
        uint32 held = fRing->Held();
        size_t room = pa_stream_writable_size(fStream);
        if (room == static_cast<size_t>(-1))
            return;
        if (!fFed && !ending) {
            // The first feed waits for the producer's second wake, so that
            // the stream does not play the first one's out before it.
            if (held < fPlan.start) {
                if (AwaitsWake(fPlan.start))
                    break;
                continue;
            }
            fFed = true;
        }
        size_t chunk = std::min<size_t>(room, held);
        chunk -= chunk % fFrameBytes;
        if (ErrorOr<void> put = PutToStream(chunk); put.IsError())
            return NoteFailure(put.ReleaseError());
        if (room <= held || ending)
            break;
        // The server asked for more than the ring held: the writer wakes
        // this thread once it holds a request's worth, not at every buffer.
        size_t more = std::min<size_t>(room - chunk, fPlan.minreq);
        if (AwaitsWake(static_cast<uint32>(more - more % fFrameBytes)))
            break;
    }
    if (ending && !fTriggered && fRing->Held() == 0) {
        // Playback starts even short of the stream's start fill.
        if (pa_operation* operation = pa_stream_trigger(fStream, nullptr, nullptr))
            pa_operation_unref(operation);
        fTriggered = true;
    }
    FullBarrier();
    if (fWriterWaits.load(std::memory_order_relaxed) &&
        fWriterWaits.exchange(false, std::memory_order_relaxed))
        fRoomWake.Signal();
    // Flush waits for the ring to empty.
    fClient->Signal();
    AskTiming();
}

ErrorOr<void> PulseSink::PutToStream(size_t bytes)
{
    if (bytes == 0)
        return {};
    while (bytes > 0) {
        void* data = nullptr;
        size_t length = bytes;
        if (pa_stream_begin_write(fStream, &data, &length) < 0 || data == nullptr)
            return Failure(kWriting);
        length = std::min(length, bytes);
        length -= length % fFrameBytes;
        if (length == 0) {
            pa_stream_cancel_write(fStream);
            return {};
        }
        fRing->Take(static_cast<uint8*>(data), static_cast<uint32>(length));
        if (pa_stream_write(fStream, data, length, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return Failure(kWriting);
        fBytesWritten += length;
        bytes -= length;
    }
    if (fUnderflowPending) {
        // Audio followed the underflow at the last byte: it was heard.
        fUnderflowPending = false;
        fUnderruns.fetch_add(1, std::memory_order_relaxed);
    }
    return {};
}

// The frames heard are known only from the server's reports, and a report
// asked for at every request would wake it twice as often.
void PulseSink::AskTiming()
{
    if (fTimingUpdate != nullptr) {
        if (pa_operation_get_state(fTimingUpdate) == PA_OPERATION_RUNNING)
            return;
        pa_operation_unref(fTimingUpdate);
        fTimingUpdate = nullptr;
    }
    auto now = static_cast<bigtime_t>(pa_rtclock_now());
    if (now - fTimingAskedAt < kTimingInterval)
        return;
    fTimingAskedAt = now;
    fTimingUpdate = pa_stream_update_timing_info(fStream, nullptr, nullptr);
}

// The server ran out of the stream's audio at the byte it names. Before the
// last byte written, frames written later were heard late: an underrun. At
// the last byte written, it is one only if more audio follows; while
// draining it is the stream's end. Before the first byte, nothing was late.
void PulseSink::Underflowed(pa_stream* stream, void* self)
{
    auto* sink = static_cast<PulseSink*>(self);
    int64_t at = pa_stream_get_underflow_index(stream);
    if (at == 0)
        return;
    if (at >= 0 && static_cast<uint64>(at) < sink->fBytesWritten)
        sink->fUnderruns.fetch_add(1, std::memory_order_relaxed);
    else if (!sink->fDraining)
        sink->fUnderflowPending = true;
}

void PulseSink::Overflowed(pa_stream*, void* self)
{
    auto* sink = static_cast<PulseSink*>(self);
    sink->fOverflowed = true;
    StreamSignal(nullptr, self);
}

// Each timing report says how far the server has read the stream and how
// much of that the device still holds, as of the moment it was made: the
// frames heard by then. The report's time is on the system's wall clock;
// its age carries it over to the monotonic one.
void PulseSink::TimingUpdated(pa_stream* stream, void* self)
{
    auto* sink = static_cast<PulseSink*>(self);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->read_index_corrupt)
        return;
    uint64 read = timing->read_index > 0 ? static_cast<uint64>(timing->read_index) : 0;
    bigtime_t holds = FromServer(timing->sink_usec);
    uint64 held = BytesFor(holds, sink->fFrameRate, sink->fFrameBytes);
    uint64 heard = read > held ? read - held : 0;
    // Never more than the stream was given.
    heard = std::min(heard, sink->fBytesWritten);
    bigtime_t age = std::min(FromServer(pa_timeval_age(&timing->timestamp)), kReplyTimeout);
    // One writer: the add makes the sequence odd before either value
    // changes.
    uint32 sequence = sink->fHeardSequence.fetch_add(1, std::memory_order_acquire);
    sink->fHeardAt.store(system_time() - age, std::memory_order_release);
    sink->fHeardFrames.store(heard / sink->fFrameBytes, std::memory_order_release);
    sink->fHeardSequence.store(sequence + 2, std::memory_order_release);
    sink->fClient->Signal();
}

template <typename Done>
bool PulseSink::Await(Done done, bigtime_t timeout, bool endsOnStop)
{
    return fClient->Await(done, timeout, endsOnStop, fStream);
}

bool PulseSink::AwaitOperation(pa_operation* operation, bigtime_t timeout, bool endsOnStop)
{
    return fClient->AwaitOperation(operation, timeout, endsOnStop, fStream);
}

ErrorOr<void> PulseSink::StreamError(const char* what) const
{
    if (fOverflowed)
        return Error{B_IO_ERROR,
                     std::string(what) + ": the server dropped audio that overflowed its buffer"};
    if (pa_context_get_state(fClient->Context()) == PA_CONTEXT_READY &&
        pa_stream_get_state(fStream) == PA_STREAM_READY)
        return {};
    int error = pa_context_errno(fClient->Context());
    return Error{B_IO_ERROR,
                 std::string(what) + ": " +
                     pa_strerror(error != PA_OK ? error : PA_ERR_CONNECTIONTERMINATED)};
}

Error PulseSink::Failure(const char* what) const
{
    TRY(StreamError(what));
    return Error{B_IO_ERROR,
                 std::string(what) + ": " + pa_strerror(pa_context_errno(fClient->Context()))};
}

ErrorOr<void> PulseSink::Open(const media_raw_audio_format& format)
{
    if (fClient != nullptr)
        return Error{B_NOT_ALLOWED, "the PulseAudio stream is open already"};
    if (!(format.frame_rate >= 1.0f && format.frame_rate <= static_cast<float>(PA_RATE_MAX)) ||
        format.channel_count < 1 || format.channel_count > PA_CHANNELS_MAX)
        return Error{B_MEDIA_BAD_FORMAT,
                     "PulseAudio cannot play " + std::to_string(format.frame_rate) +
                         " frames/s of " + std::to_string(format.channel_count) + " channels"};
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(format.frame_rate);
    spec.channels = static_cast<uint8_t>(format.channel_count);
    fFrameBytes = static_cast<uint32>(pa_frame_size(&spec));
    fFrameRate = spec.rate;
    fBufferBytes = format.buffer_size;
    fPlan = PlanPulseBuffer(fFrameRate, fFrameBytes, fBufferBytes, kDeviceLatency);
    fLatency = fPlan.latency;
    if (fPlan.ring == 0)
        return TooLarge(fBufferBytes, format.channel_count);
    fBytesWritten = 0;
    fFed = fTriggered = fDraining = fUnderflowPending = fOverflowed = false;
    fEndAsked.store(false, std::memory_order_relaxed);
    fFailed.store(false, std::memory_order_relaxed);
    fWakeAt.store(0, std::memory_order_relaxed);
    fHeardFrames.store(0, std::memory_order_relaxed);
    fUnderruns.store(0, std::memory_order_relaxed);

    fClient = std::make_unique<PulseClient>(kApplicationName,
                                            Properties(Properties::Of::Application).List());
    ErrorOr<void> connected = Connect(spec);
    if (connected.IsError())
        Teardown();
    return connected;
}

ErrorOr<void> PulseSink::Connect(const pa_sample_spec& spec)
{
    TRY(fClient->Connect(kConnectTimeout));
    PulseClient::Lock lock(*fClient);
    TRY(ConnectStream(fSinkName.empty() ? nullptr : fSinkName.c_str(), spec));
    TRY(SettleDevice());
    return MakeRing();
}

ErrorOr<void> PulseSink::ConnectStream(const char* device, const pa_sample_spec& spec)
{
    fStream = pa_stream_new_with_proplist(fClient->Context(), kMediaName, &spec, nullptr,
                                          Properties(Properties::Of::Media).List());
    if (fStream == nullptr)
        return PulseClient::ConnectionError(pa_context_errno(fClient->Context()));
    pa_stream_set_state_callback(fStream, &PulseSink::StreamSignal, this);
    pa_stream_set_write_callback(fStream, &PulseSink::WriteRequested, this);
    pa_stream_set_underflow_callback(fStream, &PulseSink::Underflowed, this);
    pa_stream_set_overflow_callback(fStream, &PulseSink::Overflowed, this);
    pa_stream_set_latency_update_callback(fStream, &PulseSink::TimingUpdated, this);
    pa_buffer_attr attr{fPlan.maxlength, fPlan.tlength, fPlan.prebuf, fPlan.minreq,
                        static_cast<uint32_t>(-1)};
    // Early requests make the device's latency the request size, apart from
    // the stream's target.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(fStream, device, &attr, flags, nullptr, nullptr) < 0)
        return PulseClient::ConnectionError(pa_context_errno(fClient->Context()));
    bool ready =
        Await([this] { return pa_stream_get_state(fStream) == PA_STREAM_READY; }, kConnectTimeout);
    if (ready)
        return {};
    TRY(PulseClient::Stopped());
    int error = pa_context_errno(fClient->Context());
    if (error == PA_ERR_NOENTITY && device != nullptr)
        return NoSuchSink(device);
    return PulseClient::ConnectionError(error != PA_OK ? error : PA_ERR_TIMEOUT);
}

const pa_timing_info* PulseSink::FreshTiming()
{
    if (!AwaitOperation(pa_stream_update_timing_info(fStream, nullptr, nullptr), kReplyTimeout))
        return nullptr;
    return pa_stream_get_timing_info(fStream);
}

// A device that was idle may have rendered seconds of silence ahead, which
// a server that cannot rewind that far plays before the stream's first
// frame: the stream would fill and stall behind it. Open waits until the
// device holds no more than its latency. (Playing a moment of silence to
// its end would wake it too, but a PipeWire server then runs its read
// position past the next write and skips the stream's first frames.)
ErrorOr<void> PulseSink::SettleDevice()
{
    bigtime_t deadline = clock::Monotonic() + kConnectTimeout;
    for (;;) {
        const pa_timing_info* timing = FreshTiming();
        if (timing == nullptr) {
            TRY(StreamError(kConnecting));
            return PulseClient::ConnectionError(PA_ERR_TIMEOUT);
        }
        bigtime_t granted = FromServer(timing->configured_sink_usec);
        bigtime_t beyond =
            FromServer(timing->sink_usec) - std::max(granted, kDeviceLatency) - kSchedulingMargin;
        bigtime_t left = deadline - clock::Monotonic();
        if (beyond <= 0 || left <= 0)
            return FitToDevice(granted);
        Await([] { return false; }, std::min({beyond, kSettlePoll, left}));
    }
}

ErrorOr<void> PulseSink::MakeRing()
{
    if (fPlan.ring == 0)
        return TooLarge(fBufferBytes, fFrameBytes / sizeof(float));
    fRing = std::make_unique<ByteRing>(fPlan.ring);
    pa_mainloop_api* api = fClient->Api();
    if (fFeedWake.Descriptor() < 0)
        return PulseClient::ConnectionError(PA_ERR_INTERNAL);
    fFeedWatch =
        api->io_new(api, fFeedWake.Descriptor(), PA_IO_EVENT_INPUT, &PulseSink::FeedAsked, this);
    // The server asked for the stream's target already.
    Feed();
    return {};
}

ErrorOr<void> PulseSink::FitToDevice(bigtime_t granted)
{
    if (granted <= kDeviceLatency)
        return {};
    fPlan = PlanPulseBuffer(fFrameRate, fFrameBytes, fBufferBytes, granted);
    fLatency = fPlan.latency;
    pa_buffer_attr attr{fPlan.maxlength, fPlan.tlength, fPlan.prebuf, fPlan.minreq,
                        static_cast<uint32_t>(-1)};
    if (!AwaitOperation(pa_stream_set_buffer_attr(fStream, &attr, nullptr, nullptr),
                        kReplyTimeout)) {
        TRY(StreamError(kConnecting));
        return PulseClient::ConnectionError(PA_ERR_TIMEOUT);
    }
    return {};
}

ErrorOr<void> PulseSink::Write(const float* interleaved, size_t frames)
{
    if (fRing == nullptr)
        return Error{B_NO_INIT, "the PulseAudio stream is not open"};
    if (frames > std::numeric_limits<size_t>::max() / fFrameBytes)
        return Error{B_BAD_VALUE, std::string(kWriting) + ": too many frames at once"};
    const auto* data = reinterpret_cast<const uint8*>(interleaved);
    size_t left = frames * fFrameBytes;
    bigtime_t stall = DurationOfFrames(fRing->Bytes() / fFrameBytes, fFrameRate) + kStallGrace;
    bigtime_t stalledSince = -1;
    while (left > 0) {
        if (fFailed.load(std::memory_order_acquire))
            return fFailure;
        uint32 room = fRing->Room();
        room -= room % fFrameBytes;
        if (room == 0) {
            // The feed wakes this wait once it has taken from the ring; so
            // do a failure and a stop.
            fWriterWaits.store(true, std::memory_order_relaxed);
            FullBarrier();
            if (fRing->Room() >= fFrameBytes)
                continue;
            TRY(PulseClient::Stopped());
            bigtime_t now = clock::Monotonic();
            if (stalledSince < 0)
                stalledSince = now;
            else if (now - stalledSince >= stall)
                return Error{B_TIMED_OUT,
                             std::string(kWriting) + ": it took no audio for " +
                                 std::to_string(stall / 1000) + " ms"};
            fRoomWake.Wait(stall - (now - stalledSince), true);
            continue;
        }
        stalledSince = -1;
        auto chunk = static_cast<uint32>(std::min<size_t>(left, room));
        fRing->Put(data, chunk);
        data += chunk;
        left -= chunk;
        WakeFeed();
    }
    return {};
}

bool PulseSink::Full(size_t frames)
{
    if (fRing == nullptr || fFailed.load(std::memory_order_acquire))
        return false;
    return fRing->Room() / fFrameBytes < frames;
}

bool PulseSink::Position(bigtime_t* outRealTime, uint64* outFramesPlayed)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        uint32 before = fHeardSequence.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        bigtime_t at = fHeardAt.load(std::memory_order_acquire);
        uint64 frames = fHeardFrames.load(std::memory_order_acquire);
        if (fHeardSequence.load(std::memory_order_relaxed) != before)
            continue;
        // Until the first frame has been heard, the report says nothing of
        // the device's pace.
        if (frames == 0)
            return false;
        *outRealTime = at;
        *outFramesPlayed = frames;
        return true;
    }
    return false;
}

void PulseSink::EndOfStream()
{
    if (fRing == nullptr)
        return;
    fEndAsked.store(true, std::memory_order_release);
    fFeedWake.Signal();
}

ErrorOr<void> PulseSink::Flush()
{
    if (fStream == nullptr)
        return {};
    EndOfStream();
    PulseClient::Lock lock(*fClient);
    TRY(StreamError(kDraining));
    // After a SIGINT or SIGTERM the last frames get a moment to be heard,
    // not a server's stall: the stop asked for an end.
    bool stopping = stop::Signal() != 0;
    bigtime_t feeding = DurationOfFrames(fRing->Bytes() / fFrameBytes, fFrameRate) + kStallGrace;
    if (stopping)
        feeding = std::min(feeding, kDrainAfterStop);
    if (!Await([this] { return fTriggered || fFailed.load(std::memory_order_relaxed); }, feeding,
               false)) {
        TRY(StreamError(kDraining));
        if (stopping)
            return {};
        return Error{B_TIMED_OUT,
                     std::string(kDraining) + ": it took no audio for " +
                         std::to_string(feeding / 1000) + " ms"};
    }
    fDraining = true;
    fUnderflowPending = false;
    struct Drain {
        bool done = false;
        bool ok = false;
    } drain;
    auto drained = [](pa_stream*, int success, void* result) {
        static_cast<Drain*>(result)->done = true;
        static_cast<Drain*>(result)->ok = success != 0;
    };
    pa_operation* operation = pa_stream_drain(fStream, drained, &drain);
    bigtime_t timeout = fLatency + BytesToTime(fPlan.maxlength) + kStallGrace;
    if (stopping)
        timeout = std::min(timeout, kDrainAfterStop);
    if (!AwaitOperation(operation, timeout, false) || !drain.ok) {
        TRY(StreamError(kDraining));
        if (!drain.done && stopping)
            return {};
        if (!drain.done)
            return Error{B_TIMED_OUT,
                         std::string(kDraining) + ": it did not play out in " +
                             std::to_string(timeout / 1000) + " ms"};
        return Failure(kDraining);
    }
    return WaitUntilHeard();
}

// A drain ends when the server has handed the last frame to the device; the
// device plays it what it holds later, and a stream that goes before then
// takes its last frames with it (the server rewinds the device over them).
ErrorOr<void> PulseSink::WaitUntilHeard()
{
    const pa_timing_info* timing = FreshTiming();
    TRY(StreamError(kDraining));
    bigtime_t tail =
        timing != nullptr ? std::min(FromServer(timing->sink_usec), kMaxTail) : fLatency;
    if (stop::Signal() != 0)
        tail = std::min(tail, kDrainAfterStop);
    Await([] { return false; }, tail, false);
    return {};
}

ErrorOr<void> PulseSink::Close()
{
    Teardown();
    return {};
}

void PulseSink::Teardown()
{
    if (fClient == nullptr)
        return;
    {
        PulseClient::Lock lock(*fClient);
        if (fTimingUpdate != nullptr) {
            pa_operation_cancel(fTimingUpdate);
            pa_operation_unref(fTimingUpdate);
            fTimingUpdate = nullptr;
        }
        if (fFeedWatch != nullptr) {
            fClient->Api()->io_free(fFeedWatch);
            fFeedWatch = nullptr;
        }
        PulseClient::DropStream(&fStream);
    }
    // The loop's thread is gone after this: nothing reads the ring.
    fClient.reset();
    fRing.reset();
}

}  // namespace platform
