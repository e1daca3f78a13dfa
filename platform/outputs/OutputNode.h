#pragma once
// An output of the platform: a consumer node with one input that takes raw
// float audio and writes it to an AudioSink. It runs on a control thread of
// its own, or is stepped by its owner when registered for stepping. Where
// the sink writes at once, buffers skip that thread: each is written on its
// producer's thread as it is sent, and goes back to the producer's group
// before the send returns.

#include <atomic>
#include <memory>
#include <optional>

#include "kit/BufferConsumer.h"
#include "kit/MediaEventLooper.h"
#include "linux/Port.h"
#include "outputs/AudioSink.h"
#include "outputs/LateNotices.h"

namespace platform {

class FollowingTimeSource;

class OutputNode final : public BBufferConsumer,
                         public BMediaEventLooper,
                         private DirectReader,
                         private SinkWaits {
public:
    // What the output asks for in a connection; a zero leaves that field a
    // wildcard for the producer to settle.
    struct Request {
        float frameRate = 0;  // frames per second
        uint32 channelCount = 0;
        uint32 bufferSize = 0;  // bytes
        // Frames per buffer, when bufferSize is 0: the bytes follow from the
        // connection's channel count, once the producer has settled it.
        uint32 bufferFrames = 0;
    };

    // Read from any thread while the node runs.
    struct Counters {
        uint64 frames = 0;  // written to the sink
        uint64 buffers = 0;  // received while connected
        uint64 lateBuffers = 0;  // arrived after their start time
        // Stretches of the stream that no buffer covered (buffers the
        // producer could not get, send or chose to skip), found from the
        // buffers' start times, and the frames they held.
        uint64 gaps = 0;
        uint64 missingFrames = 0;
        // What the sink's audio server reported lost while it played.
        SinkLosses sink;

        // True when nothing was lost on the way to the listener.
        bool NothingLost() const { return gaps == 0 && sink.underruns == 0; }
    };

    // The sink is not owned and must outlive the node.
    OutputNode(AudioSink& sink, const Request& request, const char* name = "Orvalin output");
    ~OutputNode() override;

    // Microseconds this node asks of its producer beyond the sink's latency.
    static constexpr bigtime_t kProcessingLatency = 20000;

    media_destination Destination() const { return media_destination(ControlPort(), 0); }
    Counters Counts() const;
    // Keeps the peak for TakePeak, at the cost of one more look at every
    // sample written. Before the connection.
    void MeterPeak() { fMeterPeak = true; }
    // The largest magnitude of a sample written since the last call (1 is
    // full scale; 0 when nothing was written or nothing is metered), and a
    // fresh start for the next. Any thread; neither blocks nor allocates.
    float TakePeak() { return fPeak.exchange(0.0f, std::memory_order_relaxed); }
    // Frames per second of the connection, 0 before it. Any thread.
    float FrameRate() const { return fFrameRate.load(std::memory_order_relaxed); }
    // Steers `clock` (the time source of this node and its producer) to the
    // pace at which the sink really plays, or, for a sink paced by its
    // reader, holds it while a write waits for the reader. Before
    // registration.
    void SetClock(FollowingTimeSource* clock) { fClock = clock; }

    // Stops writing after `seconds` of the stream, counted in frames of the
    // connection's rate (truncated), the frames of gaps included; frames
    // past that are dropped and Finished() turns true. Set before the
    // connection; a connection whose rate makes that more frames than can be
    // counted is refused.
    void SetDuration(double seconds);
    // The same for a whole number of microseconds, which converts to frames
    // exactly at a whole rate, or for a number of frames at whatever rate
    // the connection has.
    void SetDurationMicroseconds(uint64 microseconds)
    {
        fDurationMicroseconds = microseconds;
        fDurationFrames = 0;
    }
    void SetDurationFrames(uint64 frames)
    {
        fDurationFrames = frames;
        fDurationMicroseconds = 0;
    }
    bool Finished() const { return fFinished.load(std::memory_order_acquire); }
    // A descriptor that turns readable once the node has finished or failed,
    // for a thread that waits for either in poll; -1 when the kernel gave
    // none. Owned by the node.
    int EndDescriptor() const { return fEndFD; }
    // True while buffers are written on the producer's thread as they are
    // sent: a loop that steps both nodes then has nothing to step the output
    // for but its other messages. Any thread.
    bool ReadsDirectly() const;

    // The first error of the sink, once one has happened; the output writes
    // nothing after it. Any thread.
    bool Failed() const { return fFailed.load(std::memory_order_acquire); }
    std::optional<Error> Failure() const;

    BMediaAddOn* AddOn(int32* internalID) const override { return nullptr; }
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

    // BBufferConsumer. Each runs on the node's control thread, but for
    // BufferReceived, which runs on the producer's while the connection's
    // buffers are read directly.
    status_t AcceptFormat(const media_destination& dest, media_format* format) override;
    status_t GetNextInput(int32* cookie, media_input* outInput) override;
    void DisposeInputCookie(int32 cookie) override {}
    // The buffer path: writes the samples, counts them, recycles the buffer.
    // Allocates nothing and takes no lock; only the sink's write may block.
    void BufferReceived(BBuffer* buffer) override;
    void ProducerDataStatus(const media_destination& forWhom, int32 status,
                            bigtime_t atPerformanceTime) override
    {
    }
    status_t GetLatencyFor(const media_destination& forWhom, bigtime_t* outLatency,
                           media_node_id* outTimeSource) override;
    // Opens the sink with the final format; buffers are read directly from
    // here on when the sink writes at once.
    status_t Connected(const media_source& producer, const media_destination& where,
                       const media_format& withFormat, media_input* outInput) override;
    // Waits for a buffer being written on the producer's thread, then
    // flushes the sink (waits until it has played what it holds) and closes
    // it.
    void Disconnected(const media_source& producer, const media_destination& where) override;
    // The format is fixed for the life of a connection.
    status_t FormatChanged(const media_source& producer, const media_destination& consumer,
                           int32 changeTag, const media_format& format) override
    {
        return B_MEDIA_BAD_FORMAT;
    }

protected:
    // Buffers are written as they arrive, so no event needs handling here.
    void HandleEvent(const media_timed_event* event, bigtime_t lateness,
                     bool realTimeEvent = false) override
    {
    }

private:
    // A buffer sent while read directly, on the producer's thread.
    void TakeMessage(int32 code, const void* data, size_t size) override;
    // Ends the direct reading, once no buffer is being written.
    void StopReadingDirectly();
    // Tells the clock where playback stands, now and then.
    void FollowSink();
    // A write waits for the sink's reader: the clock stands still until it
    // goes on, and the producer, asleep until a time that a held clock
    // never reaches, is then woken. On the thread that writes.
    void WaitBegins() override;
    void WaitEnds() override;
    bool IsOurs(const media_destination& where) const { return where == Destination(); }
    bool IsConnected() const { return fInput.source != media_source::null; }
    // Where a buffer stamped `startTime` lies in the stream, in frames since
    // the first buffer's start.
    uint64 FrameAt(bigtime_t startTime) const;
    // Performance time at which `frame` of the stream starts, truncated to
    // the microsecond as the producer truncates it.
    bigtime_t StartOf(uint64 frame) const;
    // Counts the stretch before a buffer at `frame` that no buffer covered.
    void NoteGap(uint64 frame);
    // Hands `frames` frames at `data` to the sink, byte-swapping first when
    // the connection's byte order is not the host's.
    void WriteFrames(const float* data, uint64 frames);
    // Raises the peak to the largest magnitude among `count` samples.
    void NotePeak(const float* samples, size_t count);
    void Fail(Error error);
    // Makes the end descriptor readable.
    void NoteEnd();

    AudioSink& fSink;
    Request fRequest;
    media_input fInput;
    uint32 fFrameBytes = 0;  // bytes of one frame of the connection
    bool fSwap = false;  // the connection's byte order is not the host's
    // One buffer's worth of host-order samples, allocated at connection.
    std::unique_ptr<float[]> fScratch;
    size_t fScratchFrames = 0;
    // The duration set, in one unit or the other; both 0 for no limit.
    uint64 fDurationMicroseconds = 0;
    uint64 fDurationFrames = 0;
    uint64 fFrameLimit = 0;  // frames; 0 for no limit

    std::atomic<uint64> fFrames{0};
    std::atomic<uint64> fBuffers{0};
    std::atomic<uint64> fLateBuffers{0};
    // Which late buffers the producer hears of. Where buffers are written
    // only.
    LateNotices fLateNotices;
    std::atomic<uint64> fGaps{0};
    std::atomic<uint64> fMissingFrames{0};
    bool fMeterPeak = false;
    // Written where buffers are, taken by TakePeak; lock-free, so that
    // the buffer path never waits for its reader.
    std::atomic<float> fPeak{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free);
    // The frame of the stream that the next buffer should start on: frames
    // written and missing so far. Where buffers are written only.
    uint64 fNextFrame = 0;
    std::atomic<float> fFrameRate{0};
    FollowingTimeSource* fClock = nullptr;
    // The producer's port, for the wake at the end of a hold; found at the
    // connection, so that the buffer path looks nothing up.
    std::shared_ptr<Port> fProducerPort;
    // Performance time of the first frame written, and when the sink's
    // position was last asked. Every buffer's place in the stream is counted
    // from the first's start, on the producer's schedule: frame n starts at
    // fFirstStart + trunc(n / rate × 1,000,000).
    bigtime_t fFirstStart = 0;
    bool fSeenFirst = false;
    // StartOf(fNextFrame), kept with fNextFrame: a buffer that starts no
    // later than this leaves no gap before it, and needs no FrameAt.
    bigtime_t fNextStart = INT64_MIN;
    bigtime_t fPositionAskedAt = 0;
    int fEndFD = -1;
    std::atomic<bool> fFinished{false};
    std::atomic<bool> fFailed{false};
    // Written once, before fFailed is set; read only after it is seen set.
    Error fFailure;
};

}  // namespace platform
