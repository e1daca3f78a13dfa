#pragma once
// A playback stream on a PulseAudio server (PipeWire's pulse server speaks
// the same protocol), through libpulse's asynchronous API. The writer's
// thread only copies frames into a lock-free ring; a threaded mainloop of
// the sink's own carries the stream, takes from the ring what the server
// asks for, and counts the server's underflows.

#include <atomic>
#include <memory>
#include <string>

#include <pulse/mainloop-api.h>

#include "linux/WakeEvent.h"
#include "outputs/AudioSink.h"

struct pa_operation;
struct pa_sample_spec;
struct pa_stream;
struct pa_timing_info;

namespace platform {

class ByteRing;

class PulseClient;

// The stream's buffer for one connection, in bytes of the stream's format,
// and the latency that follows from it.
struct PulseBufferPlan {
    uint32 tlength = 0;  // what the server keeps queued for the stream
    uint32 prebuf = 0;  // queued before playback starts, or restarts after an underrun
    uint32 minreq = 0;  // the server's request size; with early requests, the device's latency
    uint32 maxlength = 0;  // the most the server queues; more is dropped
    uint32 buffer = 0;  // the connection's buffer, or the one assumed
    // The ring between the writer and the stream: a power of two, or 0 when
    // what it must hold is more than the sink allocates.
    uint32 ring = 0;
    uint32 start = 0;  // what the ring holds before the stream is first fed
    bigtime_t latency = 0;  // microseconds between a buffer's write and its first frame heard
};

// Sizes the stream for buffers of `bufferBytes` (0: not known; a buffer of
// kAssumedBuffer is planned for) at `frameRate` frames per second of
// `frameBytes` each, on a device that renders `deviceLatency` microseconds
// ahead. The device takes its latency's worth of audio from the server's
// queue at a time and the server then asks for as much, so the queue holds
// that and a margin for the answer's way, and the stream starts (or
// restarts after an underrun) once it holds all of it. The latency is the
// queue's, what the device holds, and one buffer: a buffer arrives whole,
// and the next one may come a buffer's time late without an underrun. The
// ring holds what a producer whose buffers are written as they are sent
// keeps queued beyond the target: it works ahead by the latency and the
// output's margin and hands out as much again at a wake (kDirectBatch at
// least); the stream is first fed once the ring holds the target and more
// than one wake hands out, which the producer's second wake brings, and
// the ring has room for that, a wake's more and two buffers that come
// together. Saturates at the most a server queues for one stream. All
// sizes are whole frames.
PulseBufferPlan PlanPulseBuffer(uint32 frameRate, uint32 frameBytes, uint64 bufferBytes,
                                bigtime_t deviceLatency);

class PulseSink final : public AudioSink {
public:
    // Plays to the sink named `sinkName`, or to the server's default sink
    // when it is empty. The server is the one libpulse finds: $PULSE_SERVER,
    // else the user's.
    explicit PulseSink(std::string sinkName = {});
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    // Reaches the server, and finds the named sink there, and its rate.
    ErrorOr<void> Prepare() override;
    // The target sink's sample rate (the default sink's without a name).
    uint32 DeviceRate() const override { return fDeviceRate; }
    // Connects a stream sized for the connection's buffers (PlanPulseBuffer).
    ErrorOr<void> Open(const media_raw_audio_format& format) override;
    // Copies the frames into the ring, and wakes the mainloop's thread
    // when it waits for them; calls nothing of libpulse, takes no lock and
    // allocates nothing. Waits only while the ring is full, and fails when
    // it stays full for longer than the ring takes to play, or when the
    // connection is lost.
    ErrorOr<void> Write(const float* interleaved, size_t frames) override;
    // The ring holds what a producer working ahead sends at once, so the
    // output writes each buffer on its producer's thread as it is sent.
    bool WritesAtOnce() const override { return true; }
    // The ring has no room for `frames`: the server has stopped taking
    // audio. Lock-free.
    bool Full(size_t frames) override;
    // The plan's latency, for the latency the device was granted.
    bigtime_t Latency() const override { return fLatency; }
    // The frames heard by the time of the server's last timing report, and
    // that time. Lock-free: the mainloop's thread asks the server for a
    // report every kTimingInterval while it feeds the stream.
    bool Position(bigtime_t* outRealTime, uint64* outFramesPlayed) override;
    // Underruns: the server's underflow notices that were followed by more
    // audio (the one at the stream's end is no loss). The server does not
    // say how long each lasted, so silentFrames stays 0.
    SinkLosses Losses() const override;
    // Has the mainloop's thread hand the server all that the ring holds and
    // start playback of it, should the stream still wait for its start (or
    // restart) fill. Lock-free, as Write.
    void EndOfStream() override;
    // Hands the server what the ring holds, drains the stream, then waits
    // until its last frame has been heard, so that closing it cuts nothing
    // off.
    ErrorOr<void> Flush() override;
    ErrorOr<void> Close() override;
    std::string Describe() const override;

    // What the stream asks of the device: the microseconds it renders
    // ahead, which are also the server's request size. The server and the
    // stream's thread wake about once per this time: a tone that someone
    // listens to needs no faster pace (GStreamer's pulsesink gets 50 ms at
    // its defaults).
    static constexpr bigtime_t kDeviceLatency = 80000;
    // Microseconds for the server's wake-ups and the transport.
    static constexpr bigtime_t kSchedulingMargin = 20000;
    // Microseconds of buffer planned for when the connection leaves its
    // buffer size open.
    static constexpr bigtime_t kAssumedBuffer = 50000;
    // Microseconds between two timing reports that the stream asks for.
    static constexpr bigtime_t kTimingInterval = 500000;

private:
    // The connection, then the stream, the device's answer and the ring
    // under the loop's lock.
    ErrorOr<void> Connect(const pa_sample_spec& spec);
    ErrorOr<void> ConnectStream(const char* device, const pa_sample_spec& spec);
    ErrorOr<void> SettleDevice();
    // A device may hold more than the stream asked for (a sink of fixed
    // latency, PipeWire's quantum): the plan then grows by the difference.
    ErrorOr<void> FitToDevice(bigtime_t granted);
    // Asks for a timing report and waits for it; null when none came.
    const pa_timing_info* FreshTiming();
    void Teardown();
    // Nothing while the stream plays; else the error that ended it, as a
    // line that begins with `what`. Lock held, stream made.
    ErrorOr<void> StreamError(const char* what) const;
    // The error that a failed call of libpulse's leaves, as such a line.
    Error Failure(const char* what) const;
    // The client's waits, which a failure of the stream ends too. Lock
    // held; with `endsOnStop`, a SIGINT or SIGTERM ends them
    // (PulseClient::Stopped() then says so).
    template <typename Done>
    bool Await(Done done, bigtime_t timeout, bool endsOnStop = true);
    bool AwaitOperation(pa_operation* operation, bigtime_t timeout, bool endsOnStop = true);
    // The ring and the watch on its wake, once the plan is final.
    ErrorOr<void> MakeRing();
    ErrorOr<void> WaitUntilHeard();
    // Mainloop's thread, lock held: hands the server what the ring holds, up
    // to what it asks for, and asks the writer for a wake when the ring
    // holds too little.
    void Feed();
    // Moves `bytes` from the ring into the stream; the error when libpulse
    // refuses them.
    ErrorOr<void> PutToStream(size_t bytes);
    // Either thread: orders its store before this against its loads after
    // it, as a full fence would, through fBarrier.
    void FullBarrier();
    // Asks the writer to wake the feed once the ring holds `bytes`; false
    // when it holds them already.
    bool AwaitsWake(uint32 bytes);
    // Writer's thread: wakes the feed when it asked for what the ring now
    // holds.
    void WakeFeed();
    // Keeps the error that ended the stream for the writer; the first only.
    void NoteFailure(Error error);
    void AskTiming();
    bigtime_t BytesToTime(uint64 bytes) const;

    // The mainloop's callbacks; each runs on its thread, the lock held.
    static void StreamSignal(pa_stream*, void* self);
    static void WriteRequested(pa_stream*, size_t, void* self);
    static void FeedAsked(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self);
    static void Underflowed(pa_stream* stream, void* self);
    static void Overflowed(pa_stream*, void* self);
    static void TimingUpdated(pa_stream* stream, void* self);

    std::string fSinkName;
    uint32 fDeviceRate = 0;  // frames per second; 0 when not known
    // The connection while the stream is open; null while closed.
    std::unique_ptr<PulseClient> fClient;
    pa_stream* fStream = nullptr;
    pa_operation* fTimingUpdate = nullptr;
    bigtime_t fTimingAskedAt = 0;  // pa_rtclock_now() microseconds

    uint32 fFrameBytes = 0;
    uint32 fFrameRate = 0;
    uint32 fBufferBytes = 0;  // the connection's buffer; 0 when open
    PulseBufferPlan fPlan;
    bigtime_t fLatency = 0;

    // Written by the writer, read by the mainloop's thread; made at Open.
    std::unique_ptr<ByteRing> fRing;
    // The writer wakes the feed through fFeedWake, watched by fFeedWatch,
    // once the ring holds fWakeAt bytes (0: no wake asked for), or at the
    // stream's end; the feed wakes a writer that waits for room through
    // fRoomWake.
    WakeEvent fFeedWake;
    WakeEvent fRoomWake;
    pa_io_event* fFeedWatch = nullptr;
    std::atomic<uint32> fWakeAt{0};
    std::atomic<bool> fWriterWaits{false};
    // Orders a thread's store of a wake it asks for before its next look
    // at the ring, against the other thread's change to the ring and its
    // look for the wake: both read-modify-write this one word (see
    // FullBarrier), which a thread sanitizer can follow where it cannot
    // follow a fence.
    std::atomic<uint32> fBarrier{0};
    std::atomic<bool> fEndAsked{false};
    // Set on the mainloop's thread, with fFailure written before.
    std::atomic<bool> fFailed{false};
    Error fFailure;

    // Under the mainloop's lock: the stream's write position in bytes, and
    // what the callbacks have seen.
    uint64 fBytesWritten = 0;
    bool fFed = false;  // the ring held the plan's start once
    bool fTriggered = false;  // the end is written and playback started
    bool fDraining = false;
    bool fUnderflowPending = false;
    bool fOverflowed = false;
    // The last timing report, for Position on any thread: by system time
    // fHeardAt, fHeardFrames of the stream's frames had been heard (0: none
    // yet). A sequence lock: fHeardSequence is odd while they are
    // rewritten; the values are stored with release and loaded with
    // acquire, so that a reader that sees a new value also sees the odd
    // sequence stored before it.
    std::atomic<uint32> fHeardSequence{0};
    std::atomic<bigtime_t> fHeardAt{0};
    std::atomic<uint64> fHeardFrames{0};
    std::atomic<uint64> fUnderruns{0};
};

// Nothing when a PulseAudio server answers within about a second (and has a
// sink of that name, when one is given); else why not, as the one line to
// show. Never starts a server.
ErrorOr<void> ProbePulseServer(const std::string& sinkName = {});
// The default output's choice: play through PulseAudio when this is true.
bool PulseServerAnswers();
// The answering server's name and version for the startup line, e.g.
// "pulseaudio 16.1"; empty when no server answers.
std::string PulseServerName();

}  // namespace platform
