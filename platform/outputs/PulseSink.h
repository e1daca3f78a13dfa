#pragma once
// A playback stream on a PulseAudio server (PipeWire's pulse server speaks
// the same protocol), through libpulse's simple API.

#include <string>

#include "AudioSink.h"

struct pa_simple;

namespace platform {

class PulseSink final : public AudioSink {
public:
    // Plays to the sink named `sinkName`, or to the server's default sink
    // when it is empty. The server is the one libpulse finds: $PULSE_SERVER,
    // else the user's.
    explicit PulseSink(std::string sinkName = {});
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    // Reaches the server, and finds the named sink there.
    SinkError Prepare() override;
    SinkError Open(const media_raw_audio_format& format) override;
    // Blocks while the stream's buffer is full: the server takes frames at
    // the rate it plays them.
    SinkError Write(const float* interleaved, size_t frames) override;
    // Measured at Open: the stream's buffer once full, plus what the server
    // reports for the device behind it.
    bigtime_t Latency() const override { return fLatency; }
    // What was written less what still waits in the stream and the device.
    bool Position(bigtime_t* outRealTime, uint64* outFramesPlayed) override;
    // Waits until everything written has been played.
    SinkError Flush() override;
    SinkError Close() override;
    std::string Describe() const override;

    // The stream's buffer that Open asks for, in microseconds.
    static constexpr bigtime_t kBufferLength = 50000;
    // The silence Open plays to wake the device, in microseconds.
    static constexpr bigtime_t kWakeSilence = 10000;

private:
    std::string fSinkName;
    pa_simple* fStream = nullptr;
    uint32 fFrameBytes = 0;
    bigtime_t fLatency = 0;
    uint32 fFrameRate = 0;
    uint64 fFramesWritten = 0;
};

// Nothing when a PulseAudio server answers within about a second (and has a
// sink of that name, when one is given); else why not, as the one line to
// show. Never starts a server.
SinkError ProbePulseServer(const std::string& sinkName = {});
// The default output's choice: play through PulseAudio when this is true.
bool PulseServerAnswers();

}  // namespace platform
