#pragma once
// Records a PulseAudio source (a sink's monitor, on the server libpulse
// finds: $PULSE_SERVER) as 32-bit float frames, on a mainloop thread of its
// own, until stopped; and finds the tone in what it recorded. Works with
// PipeWire's pulse server too.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outputs/PulseClient.h"

struct pa_stream;

class MonitorRecorder {
public:
    // Starts recording `source` at `rate` frames per second of `channels`
    // channels, and returns once the server delivers. Null, with the reason
    // in `whyNot`, when it does not start.
    static std::unique_ptr<MonitorRecorder> Start(const std::string& source, int rate, int channels,
                                                  std::string* whyNot);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Goes on recording until `quietFrames` frames of silence have followed
    // the last sound (or, with no sound yet, until `limit` has passed), then
    // ends the recording and returns its interleaved samples.
    std::vector<float> Stop(size_t quietFrames, std::chrono::milliseconds limit);

    // Bytes the server could not deliver (holes in the recording); 0 for a
    // recording that holds everything the source played.
    size_t LostBytes() const;

private:
    MonitorRecorder() = default;
    bool Connect(const std::string& source, int rate, int channels, std::string* whyNot);
    static void Readable(pa_stream* stream, size_t bytes, void* self);
    void Take(const void* data, size_t bytes);

    std::unique_ptr<platform::PulseClient> fClient;
    pa_stream* fStream = nullptr;
    int fChannels = 0;

    mutable std::mutex fLock;  // the mainloop thread appends, the test reads
    std::vector<float> fSamples;
    size_t fLastSound = 0;  // frames up to the last that was not silent
    bool fHeardSound = false;
    size_t fLostBytes = 0;
};

// The stretch of a recording from its first frame with a sample that is not
// 0 to its last: a tone that is never 0 (a pulse wave) fills it, so any
// frame of exact 0 inside it is a gap.
struct ToneSpan {
    size_t first = 0;  // frame index of the first sound
    size_t frames = 0;  // from the first sound to the last, inclusive
    size_t silentFrames = 0;  // frames inside whose every channel is 0
    size_t gaps = 0;  // runs of such frames
    size_t firstGap = 0;  // frames from the first sound to the first gap
};
ToneSpan FindTone(const std::vector<float>& interleaved, int channels);
