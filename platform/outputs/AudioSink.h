#pragma once
// Where an output node's samples go: a WAV file, a PulseAudio stream, or
// nowhere. Each sink takes interleaved 32-bit float frames in host byte
// order; the output node converts before it writes.

#include <memory>
#include <string>

#include "kit/MediaDefs.h"
#include "linux/ErrorOr.h"

namespace platform {

// What an audio server reported lost while it played: each underrun is a
// moment at which the device found nothing to play and played silence.
struct SinkLosses {
    uint64 underruns = 0;
    // Frames of silence those underruns put into what was heard, where the
    // server tells; 0 where it does not.
    uint64 silentFrames = 0;
};

// Told by a sink whose writes wait for a reader (a pipe) when a write has
// to wait for the reader to take what was written before, and when it goes
// on. On the writing thread; neither may block or allocate.
class SinkWaits {
public:
    virtual void WaitBegins() = 0;
    virtual void WaitEnds() = 0;

protected:
    ~SinkWaits() = default;
};

// Every hook that can fail answers ErrorOr<void>: nothing on success, else
// the one error that stopped the sink, its message ready for the user.
class AudioSink {
public:
    virtual ~AudioSink() = default;

    // Checks, before any connection, that the destination can be written, so
    // that a bad output fails before anything is set up. Leaves nothing
    // behind. Main thread.
    virtual ErrorOr<void> Prepare() { return {}; }

    // Readies the sink for frames of `format` (frame rate and channel count;
    // both set). Called once per connection, on the output's control thread.
    virtual ErrorOr<void> Open(const media_raw_audio_format& format) = 0;

    // Writes `frames` whole frames. Every frame is taken or the call fails:
    // a short write (a full disk, a lost server) is an error, never a silent
    // loss. One thread at a time: the output's control thread, or its
    // producer's when the sink writes at once; may block until the device
    // takes it.
    virtual ErrorOr<void> Write(const float* interleaved, size_t frames) = 0;

    // True when Write never waits for a device or a server to take the
    // frames, so that the output may write them on its producer's thread as
    // each buffer is sent, without a wake of its own. Writes still come
    // from one thread at a time.
    virtual bool WritesAtOnce() const { return false; }
    // True when a Write of `frames` frames now would wait because the
    // sink's queue is full (its server has stopped taking audio); false
    // when it would not, or when it would fail instead. On the thread that
    // writes; neither blocks nor allocates.
    virtual bool Full(size_t frames) { return false; }

    // True when the sink's writes wait for a reader that takes the frames
    // at its own pace and has no clock to ask (a pipe): the stream then
    // follows the reader by holding its clock while a write waits, told
    // through SetWaits. Valid after Prepare.
    virtual bool PacedByReader() const { return false; }
    // Who is told of each wait from now on; null for nobody. Not while a
    // write is under way; the listener outlives its time here.
    virtual void SetWaits(SinkWaits* listener) {}

    // Frames per second that the device plays at, found by Prepare: a
    // stream at that rate reaches it without a resampler in between. 0 for
    // a sink without a device, or whose server did not say.
    virtual uint32 DeviceRate() const { return 0; }

    // Microseconds between a frame's write and its being heard; valid after
    // Open. 0 for sinks that nobody hears.
    virtual bigtime_t Latency() const { return 0; }

    // Where playback stands: the frames heard so far, and the system time at
    // which that was so. False for sinks without a clock of their own.
    // Output's control thread; may ask the device, so call it sparingly.
    virtual bool Position(bigtime_t* outRealTime, uint64* outFramesPlayed) { return false; }

    // The losses the sink's server has reported since Open. Any thread;
    // neither blocks nor allocates.
    virtual SinkLosses Losses() const { return {}; }

    // Tells the sink that the stream's last frame has been written, so that
    // it plays what it holds to the end without waiting for more (a server
    // that holds back a short last piece, or a ring that waits to refill).
    // Never waits: called where buffers are written, which must go on
    // taking them until the producer has stopped; Flush waits for the end.
    virtual void EndOfStream() {}

    // Pushes out what has been written: a stream plays to its end.
    virtual ErrorOr<void> Flush() = 0;

    // Ends the stream: a file is finalised. Harmless when not open.
    virtual ErrorOr<void> Close() = 0;

    // Abandons a run that failed before any audio was written: a file the
    // sink created is removed, so that nothing is left looking complete.
    virtual void Discard() {}

    // Where the samples go: "wav:PATH", "pulse:SINK", "pipewire:TARGET" or
    // "null".
    virtual std::string Describe() const = 0;
};

// Discards every frame.
class NullSink final : public AudioSink {
public:
    ErrorOr<void> Open(const media_raw_audio_format&) override { return {}; }
    ErrorOr<void> Write(const float*, size_t) override { return {}; }
    bool WritesAtOnce() const override { return true; }
    ErrorOr<void> Flush() override { return {}; }
    ErrorOr<void> Close() override { return {}; }
    std::string Describe() const override { return "null"; }
};

}  // namespace platform
