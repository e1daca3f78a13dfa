/*
 * Captures audio from a PulseAudio source into one growing vector and measures the sound in it.
 * Start builds the recorder and Connect opens the client and the stream; libpulse then calls
 * Readable, which hands each fragment to Take. One mutex guards the samples, the sound markers and
 * the lost-byte count between that callback and the test's thread. Stop waits for silence, drops
 * the stream before its client and moves the samples out, so a recorder yields its recording once.
 * FindTone needs no recorder, just the returned samples.
 */
#include "MonitorRecorder.h"

#include <pulse/pulseaudio.h>

#include <thread>

namespace {

// A test records seconds, not minutes: enough room that the mainloop
// thread does not reallocate while it records.
constexpr size_t kReservedSeconds = 20;
// Microseconds.
constexpr bigtime_t kConnectTimeout = 5000000;
constexpr auto kPoll = std::chrono::milliseconds(5);

// The comparison is exact, so the faintest non-zero sample counts as sound; negative zero compares
// equal to 0 and counts as silence.
bool IsSilent(const float* frame, int channels)
{
    for (int c = 0; c < channels; c++) {
        if (frame[c] != 0.0f)
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<MonitorRecorder> MonitorRecorder::Start(const std::string& source, int rate,
                                                        int channels, std::string* whyNot)
{
    std::unique_ptr<MonitorRecorder> recorder(new MonitorRecorder);
    recorder->fChannels = channels;
    // At 48000 frames per second and 2 channels this reserves 20 * 96000 = 1920000 floats. It
    // comes before Connect, while no callback can touch the vector yet.
    recorder->fSamples.reserve(kReservedSeconds * static_cast<size_t>(rate * channels));
    if (!recorder->Connect(source, rate, channels, whyNot))
        return nullptr;
    return recorder;
}

bool MonitorRecorder::Connect(const std::string& source, int rate, int channels,
                              std::string* whyNot)
{
    fClient = std::make_unique<platform::PulseClient>("orvalin monitor recorder");
    if (platform::ErrorOr<void> connected = fClient->Connect(kConnectTimeout);
        connected.IsError()) {
        *whyNot = "cannot record " + source + ": " + connected.GetError().message;
        return false;
    }
    platform::PulseClient::Lock lock(*fClient);
    auto streamSignal = [](pa_stream*, void* client) {
        static_cast<platform::PulseClient*>(client)->Signal();
    };
    // The spec also sets the fragment size below: 10000 microseconds at 48000 frames per second
    // and 2 channels is 480 frames of 8 bytes, 3840 bytes.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate),
                        static_cast<uint8_t>(channels)};
    fStream = pa_stream_new(fClient->Context(), "monitor", &spec, nullptr);
    // Both callbacks are set before the stream connects, so that no state change or fragment goes
    // by unseen.
    pa_stream_set_state_callback(fStream, streamSignal, fClient.get());
    pa_stream_set_read_callback(fStream, &MonitorRecorder::Readable, this);
    // Small fragments, so that what was played arrives soon after.
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec))};
    bool ok =
        pa_stream_connect_record(fStream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0 &&
        fClient->Await([this] { return pa_stream_get_state(fStream) == PA_STREAM_READY; },
                       kConnectTimeout, false, fStream);
    if (!ok)
        *whyNot = std::string("cannot record ") + source + ": " +
            pa_strerror(pa_context_errno(fClient->Context()));
    return ok;
}

void MonitorRecorder::Readable(pa_stream* stream, size_t, void* self)
{
    auto* recorder = static_cast<MonitorRecorder*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    // A peek that yields no data but a byte count is a hole, which must be dropped like a real
    // fragment. A count of 0 means that the buffer is empty; the loop ends there, since there is
    // nothing to drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) >= 0 &&
           bytes > 0) {
        recorder->Take(data, bytes);
        pa_stream_drop(stream);
    }
}

void MonitorRecorder::Take(const void* data, size_t bytes)
{
    std::lock_guard<std::mutex> lock(fLock);
    // A hole is counted but not filled with zeros, so what follows moves earlier: 3840 lost bytes
    // of stereo shorten the recording by 480 frames.
    if (data == nullptr) {
        fLostBytes += bytes;
        return;
    }
    const auto* samples = static_cast<const float*>(data);
    size_t count = bytes / sizeof(float);
    size_t firstFrame = fSamples.size() / static_cast<size_t>(fChannels);
    fSamples.insert(fSamples.end(), samples, samples + count);
    for (size_t i = 0; i + static_cast<size_t>(fChannels) <= count; i += fChannels) {
        if (!IsSilent(samples + i, fChannels)) {
            // The marker is a count, one past the frame's index. With 480 stereo frames held
            // before and sound at i = 6, it becomes 480 + 3 + 1 = 484.
            fLastSound = firstFrame + i / fChannels + 1;
            fHeardSound = true;
        }
    }
}

// The limit caps the whole wait, also once sound was heard. With the last sound at 1000 and 480
// quiet frames asked for, the wait ends at 1480 frames or at the limit, whichever comes first.
std::vector<float> MonitorRecorder::Stop(size_t quietFrames, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // Held for the check alone: the sleep below must leave Take free to append.
            std::lock_guard<std::mutex> lock(fLock);
            size_t frames = fSamples.size() / static_cast<size_t>(fChannels);
            if (fHeardSound && frames >= fLastSound + quietFrames)
                break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (fClient != nullptr) {
        {
            // The inner block releases the client's lock before the client itself is destroyed.
            platform::PulseClient::Lock lock(*fClient);
            platform::PulseClient::DropStream(&fStream);
        }
        fClient.reset();
    }
    std::lock_guard<std::mutex> lock(fLock);
    return std::move(fSamples);
}

MonitorRecorder::~MonitorRecorder()
{
    // A zero limit skips the wait, so this just tears down. After an explicit Stop the client is
    // already null and nothing is left to close.
    Stop(0, std::chrono::milliseconds(0));
}

size_t MonitorRecorder::LostBytes() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fLostBytes;
}

// One channel of 0 1 0 0 1 0 gives first 1, frames 4, silentFrames 2, gaps 1 and firstGap 1. A
// recording of nothing but silence gives frames 0, with first at its end. `channels` must not be
// 0, as it divides the sample count.
ToneSpan FindTone(const std::vector<float>& interleaved, int channels)
{
    ToneSpan span;
    size_t frames = interleaved.size() / static_cast<size_t>(channels);
    auto silent = [&](size_t frame) { return IsSilent(&interleaved[frame * channels], channels); };
    size_t first = 0;
    while (first < frames && silent(first))
        first++;
    size_t end = frames;
    while (end > first && silent(end - 1))
        end--;
    span.first = first;
    span.frames = end - first;
    bool inGap = false;
    for (size_t f = first; f < end; f++) {
        bool quiet = silent(f);
        // The increment runs for quiet frames alone, and its old value is 0 just once, so firstGap
        // keeps the start of the first gap.
        if (quiet && span.silentFrames++ == 0)
            span.firstGap = f - first;
        span.gaps += quiet && !inGap;
        inGap = quiet;
    }
    return span;
}
