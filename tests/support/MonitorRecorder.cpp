/*
 * Captures a PulseAudio stream on the library's mainloop thread and measures the sound in it.
 * Connect brings up the loop, the context and the stream in that order; from then on Readable
 * hands each fragment to Take, which appends it and notes where the last sound ended. Stop polls
 * those notes from the caller's thread, takes the connection down in reverse order and hands the
 * samples over. Two locks are in play: the mainloop's guards the PulseAudio objects, fLock the
 * recorded data.
 */
#include "MonitorRecorder.h"

#include <pulse/pulseaudio.h>

#include <thread>

namespace {

// A test records seconds, not minutes: enough room that the mainloop
// thread does not reallocate while it records.
constexpr size_t kReservedSeconds = 20;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(5);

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
    // At 48000 frames per second in stereo this reserves 20 * 96000 = 1920000 floats.
    recorder->fSamples.reserve(kReservedSeconds * static_cast<size_t>(rate * channels));
    // On failure the recorder goes out of scope here, and its destructor frees whatever Connect
    // had already made.
    if (!recorder->Connect(source, rate, channels, whyNot))
        return nullptr;
    return recorder;
}

bool MonitorRecorder::Connect(const std::string& source, int rate, int channels,
                              std::string* whyNot)
{
    fLoop = pa_threaded_mainloop_new();
    if (fLoop == nullptr || pa_threaded_mainloop_start(fLoop) < 0) {
        *whyNot = "cannot start a PulseAudio mainloop";
        return false;
    }
    // Held until the end of the setup, so that callbacks cannot run between the calls. The waits
    // below release it while they sleep and take it again before they return.
    pa_threaded_mainloop_lock(fLoop);
    auto signal = [](pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    };
    auto streamSignal = [](pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    };
    fContext = pa_context_new(pa_threaded_mainloop_get_api(fLoop), "orvalin monitor recorder");
    pa_context_set_state_callback(fContext, signal, fLoop);
    bool ok = pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    // The state callbacks wake the wait; the deadline is checked at each.
    while (ok && pa_context_get_state(fContext) != PA_CONTEXT_READY &&
           std::chrono::steady_clock::now() < deadline) {
        // A failed or terminated context never becomes ready, so it ends the loop instead of being
        // waited on.
        ok = PA_CONTEXT_IS_GOOD(pa_context_get_state(fContext));
        if (ok)
            pa_threaded_mainloop_wait(fLoop);
    }
    // The loop also ends at the deadline with ok still true, so the state is asked once more.
    if (ok && pa_context_get_state(fContext) == PA_CONTEXT_READY) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate),
                            static_cast<uint8_t>(channels)};
        fStream = pa_stream_new(fContext, "monitor", &spec, nullptr);
        pa_stream_set_state_callback(fStream, streamSignal, fLoop);
        pa_stream_set_read_callback(fStream, &MonitorRecorder::Readable, this);
        // Small fragments, so that what was played arrives soon after.
        pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec))};
        // The attributes left at -1 take the server's defaults. The fragment is 10 ms long: 3840
        // bytes for 48000 stereo float frames per second.
        ok =
            pa_stream_connect_record(fStream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0;
        while (ok && pa_stream_get_state(fStream) != PA_STREAM_READY) {
            ok = PA_STREAM_IS_GOOD(pa_stream_get_state(fStream));
            if (ok)
                pa_threaded_mainloop_wait(fLoop);
        }
    } else {
        ok = false;
    }
    if (!ok)
        *whyNot =
            std::string("cannot record ") + source + ": " + pa_strerror(pa_context_errno(fContext));
    pa_threaded_mainloop_unlock(fLoop);
    return ok;
}

void MonitorRecorder::Readable(pa_stream* stream, size_t, void* self)
{
    auto* recorder = static_cast<MonitorRecorder*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    // One callback may cover several fragments, so it reads until none is left. A peek that gives
    // 0 bytes means an empty buffer, which must not be dropped; a hole has a size but null data,
    // and is dropped like a fragment.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) >= 0 &&
           bytes > 0) {
        recorder->Take(data, bytes);
        pa_stream_drop(stream);
    }
}

void MonitorRecorder::Take(const void* data, size_t bytes)
{
    // Runs on the mainloop thread while Stop or LostBytes may be reading on another.
    std::lock_guard<std::mutex> lock(fLock);
    if (data == nullptr) {
        // A hole is counted but not filled with silence, so later samples move up against those
        // before it.
        fLostBytes += bytes;
        return;
    }
    const auto* samples = static_cast<const float*>(data);
    size_t count = bytes / sizeof(float);
    size_t firstFrame = fSamples.size() / static_cast<size_t>(fChannels);
    fSamples.insert(fSamples.end(), samples, samples + count);
    for (size_t i = 0; i + static_cast<size_t>(fChannels) <= count; i += fChannels) {
        if (!IsSilent(samples + i, fChannels)) {
            // Stored as one past the loud frame. With 960 frames already held, a stereo sound at i
            // = 20 is frame 10 of the fragment, which gives 960 + 10 + 1 = 971.
            fLastSound = firstFrame + i / fChannels + 1;
            fHeardSound = true;
        }
    }
}

std::vector<float> MonitorRecorder::Stop(size_t quietFrames, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            size_t frames = fSamples.size() / static_cast<size_t>(fChannels);
            // If the last sound ended at 48000 and quietFrames is 4800, the wait ends once 52800
            // frames are held. Before any sound is heard, silence does not end it.
            if (fHeardSound && frames >= fLastSound + quietFrames)
                break;
        }
        // Sleeps outside the block above, with fLock released, so that Take can go on appending.
        std::this_thread::sleep_for(kPoll);
    }
    if (fLoop != nullptr) {
        pa_threaded_mainloop_lock(fLoop);
        if (fStream != nullptr) {
            // The callbacks are cleared before the disconnect, so the state change it causes does
            // not call back into them.
            pa_stream_set_read_callback(fStream, nullptr, nullptr);
            pa_stream_set_state_callback(fStream, nullptr, nullptr);
            pa_stream_disconnect(fStream);
            pa_stream_unref(fStream);
            fStream = nullptr;
        }
        if (fContext != nullptr) {
            pa_context_set_state_callback(fContext, nullptr, nullptr);
            pa_context_disconnect(fContext);
            pa_context_unref(fContext);
            fContext = nullptr;
        }
        // Must be released before the stop, which waits for the mainloop thread to finish; that
        // thread may need the lock to get there.
        pa_threaded_mainloop_unlock(fLoop);
        pa_threaded_mainloop_stop(fLoop);
        pa_threaded_mainloop_free(fLoop);
        // The cleared pointers make a later call, such as the destructor's, skip the teardown.
        fLoop = nullptr;
    }
    std::lock_guard<std::mutex> lock(fLock);
    // Moves the recording out, so it can be fetched once.
    return std::move(fSamples);
}

MonitorRecorder::~MonitorRecorder()
{
    // A limit of zero leaves nothing to wait for; this goes straight to the teardown, which does
    // nothing after an earlier Stop.
    Stop(0, std::chrono::milliseconds(0));
}

size_t MonitorRecorder::LostBytes() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fLostBytes;
}

// Trims silence from both ends, then counts the quiet frames in between. The mono samples 0 0 .5 0
// 0 .5 0 .5 0 give first 2, frames 6, silentFrames 3, gaps 2 and firstGap 1.
ToneSpan FindTone(const std::vector<float>& interleaved, int channels)
{
    ToneSpan span;
    size_t frames = interleaved.size() / static_cast<size_t>(channels);
    auto silent = [&](size_t frame) { return IsSilent(&interleaved[frame * channels], channels); };
    size_t first = 0;
    while (first < frames && silent(first))
        first++;
    size_t end = frames;
    // Stops at first, so a recording without sound gives a span of 0 frames, with first equal to
    // the frame count.
    while (end > first && silent(end - 1))
        end--;
    span.first = first;
    span.frames = end - first;
    bool inGap = false;
    for (size_t f = first; f < end; f++) {
        bool quiet = silent(f);
        // The count is 0 at the first quiet frame alone, so later gaps leave firstGap as it is.
        // The span opens with a loud frame, hence a firstGap of 0 means there was no gap.
        if (quiet && span.silentFrames++ == 0)
            span.firstGap = f - first;
        // Adds 1 where a quiet run begins and 0 inside it.
        span.gaps += quiet && !inGap;
        inGap = quiet;
    }
    return span;
}
