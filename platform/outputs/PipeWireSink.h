#pragma once
// A playback stream on the PipeWire daemon, through libpipewire-0.3. The
// output's control thread writes into a lock-free ring; PipeWire's data
// thread takes one graph cycle's worth from it at a time.

#include <atomic>
#include <memory>
#include <string>

#include "outputs/AudioSink.h"

namespace platform {

class PipeWireSink final : public AudioSink {
public:
    // Plays to the node named `target` (its node.name or object.serial), or
    // to the session manager's default sink when it is empty. The daemon is
    // the one libpipewire finds: $PIPEWIRE_REMOTE in $PIPEWIRE_RUNTIME_DIR
    // (else $XDG_RUNTIME_DIR), else the user's.
    explicit PipeWireSink(std::string target = {});
    ~PipeWireSink() override;
    PipeWireSink(const PipeWireSink&) = delete;
    PipeWireSink& operator=(const PipeWireSink&) = delete;

    // Reaches the daemon, and finds an audio sink there: the target, when
    // one is given; and the rate of its graphs.
    ErrorOr<void> Prepare() override;
    // The clock rate of the daemon's graphs.
    // FIXME: a graph that its streams have switched to another of its
    // allowed rates is not seen; the daemon's settings are.
    uint32 DeviceRate() const override { return fGraphRate; }
    // Connects the stream and waits until the graph runs it, so that the
    // graph's quantum is known.
    ErrorOr<void> Open(const media_raw_audio_format& format) override;
    // Copies into the ring; waits only while the ring is full, and fails
    // when the daemon takes nothing for kStallTimeout or the stream is lost.
    // Playback starts once the ring holds its target fill and a producer's
    // look-ahead, so that it does not begin with a gap.
    ErrorOr<void> Write(const float* interleaved, size_t frames) override;
    // The ring holds what a producer working ahead sends at once (its
    // latency, its look-ahead and a buffer; kRingHeadroom), so a write
    // waits only when the daemon has stopped taking audio.
    bool WritesAtOnce() const override { return true; }
    // The ring has no room for `frames`: the daemon has stopped taking
    // audio.
    bool Full(size_t frames) override;
    // The ring's target fill, one graph quantum and the device's own delay.
    bigtime_t Latency() const override { return fLatency; }
    // From the data thread's record of its last cycle. False until playback
    // has started.
    bool Position(bigtime_t* outRealTime, uint64* outFramesPlayed) override;
    // Gaps inside the stream: silence that the data thread played because
    // the ring ran dry, counted once frames follow it (silence after the
    // last frame written loses nothing).
    SinkLosses Losses() const override;
    // The ring plays what it holds to its end, without waiting to refill.
    void EndOfStream() override;
    // Plays what remains, drains the stream, and waits out the device's
    // delay: every frame written has then been played.
    ErrorOr<void> Flush() override;
    ErrorOr<void> Close() override;
    std::string Describe() const override;

    // Audio that the ring keeps beyond one buffer and one quantum, in
    // microseconds: room for the graph's cycles to fall unevenly against
    // the writes. 5 ms gave underruns at 64-frame buffers with every core
    // busy twice over; 20 ms gave none.
    static constexpr bigtime_t kMargin = 20000;
    // How long Write waits, in microseconds, for the daemon to take a frame.
    static constexpr bigtime_t kStallTimeout = 2000000;
    // The buffer assumed, in frames, when the connection leaves it open.
    static constexpr uint32 kDefaultBufferFrames = 1024;

private:
    class Playback;

    std::string fTarget;
    uint32 fGraphRate = 0;  // frames per second; 0 when not known
    // One connection's stream; null while closed.
    std::unique_ptr<Playback> fPlayback;
    bigtime_t fLatency = 0;
    // The data thread's counts of the gaps and their silent frames; they
    // outlive the connection, so that they can be read after its Close.
    std::atomic<uint64> fUnderruns{0};
    std::atomic<uint64> fSilentFrames{0};
};

// Nothing when a PipeWire daemon answers within about a second and has an
// audio sink (of that node name or serial, when one is given); else why
// not, as the one line to show; `graphRate`, when given, is set as
// AskPipeWire sets it. Never starts a daemon.
ErrorOr<void> ProbePipeWireServer(const std::string& target = {}, uint32* graphRate = nullptr);
// The default output's choice: play through PipeWire when this is true.
bool PipeWireServerAnswers();
// The daemon's name and version for the startup line, e.g.
// "PipeWire 0.3.65"; empty when no daemon answers.
std::string PipeWireServerVersion();

}  // namespace platform
