#include "PulseSink.h"

#include <vector>

#include "TimeSource.h"

#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>

#include "Clock.h"

namespace platform {

namespace {

constexpr const char* kClientName = "media_server";

Error connectionError(int error)
{
    return Error{B_MEDIA_SYSTEM_FAILURE,
                 std::string("cannot connect to the PulseAudio server: ") + pa_strerror(error)};
}

Error noSuchSink(const std::string& name)
{
    return Error{B_NAME_NOT_FOUND, "the PulseAudio server has no sink named '" + name + "'"};
}

// A context on a mainloop of its own, for the one-off questions of the
// probe; freed with it.
class ProbeSession {
public:
    ProbeSession() : fLoop(pa_mainloop_new())
    {
        if (fLoop != nullptr)
            fContext = pa_context_new(pa_mainloop_get_api(fLoop), kClientName);
    }
    ~ProbeSession()
    {
        if (fContext != nullptr) {
            pa_context_disconnect(fContext);
            pa_context_unref(fContext);
        }
        if (fLoop != nullptr)
            pa_mainloop_free(fLoop);
    }
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    SinkError Connect()
    {
        if (fContext == nullptr)
            return connectionError(PA_ERR_INTERNAL);
        if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return connectionError(pa_context_errno(fContext));
        bool ready = RunUntil([this] {
            pa_context_state_t state = pa_context_get_state(fContext);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready)
            return connectionError(PA_ERR_TIMEOUT);
        if (pa_context_get_state(fContext) != PA_CONTEXT_READY)
            return connectionError(pa_context_errno(fContext));
        return std::nullopt;
    }

    // True when the server knows a sink of this name.
    bool HasSink(const std::string& name)
    {
        struct Answer {
            bool done = false;
            bool found = false;
        } answer;
        auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* context) {
            auto* a = static_cast<Answer*>(context);
            if (eol != 0)
                a->done = true;
            else if (info != nullptr)
                a->found = true;
        };
        pa_operation* op =
            pa_context_get_sink_info_by_name(fContext, name.c_str(), callback, &answer);
        if (op == nullptr)
            return false;
        RunUntil([&] { return answer.done; });
        pa_operation_unref(op);
        return answer.found;
    }

private:
    // Turns the loop until `done` holds or a second has passed; true when
    // `done` held.
    template <typename Done>
    bool RunUntil(Done done)
    {
        constexpr bigtime_t kTimeout = 1000000;
        bigtime_t deadline = clock::Monotonic() + kTimeout;
        while (!done()) {
            bigtime_t left = deadline - clock::Monotonic();
            if (left <= 0)
                return false;
            if (pa_mainloop_prepare(fLoop, static_cast<int>(std::min<bigtime_t>(left, 50000))) < 0 ||
                pa_mainloop_poll(fLoop) < 0 || pa_mainloop_dispatch(fLoop) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* fLoop;
    pa_context* fContext = nullptr;
};

}  // namespace

SinkError ProbePulseServer(const std::string& sinkName)
{
    ProbeSession session;
    if (SinkError error = session.Connect())
        return error;
    if (!sinkName.empty() && !session.HasSink(sinkName))
        return noSuchSink(sinkName);
    return std::nullopt;
}

bool PulseServerAnswers()
{
    return !ProbePulseServer().has_value();
}

PulseSink::PulseSink(std::string sinkName) : fSinkName(std::move(sinkName)) {}

PulseSink::~PulseSink()
{
    if (fStream != nullptr)
        pa_simple_free(fStream);
}

std::string PulseSink::Describe() const
{
    return fSinkName.empty() ? "pulse" : "pulse:" + fSinkName;
}

SinkError PulseSink::Prepare()
{
    return ProbePulseServer(fSinkName);
}

SinkError PulseSink::Open(const media_raw_audio_format& format)
{
    if (fStream != nullptr)
        return Error{B_NOT_ALLOWED, "the PulseAudio stream is open already"};
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(format.frame_rate);
    spec.channels = static_cast<uint8_t>(format.channel_count);
    if (format.channel_count > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return Error{B_MEDIA_BAD_FORMAT, "PulseAudio cannot play " +
                                             std::to_string(format.frame_rate) + " frames/s of " +
                                             std::to_string(format.channel_count) + " channels"};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferLength, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    fStream = pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK,
                            fSinkName.empty() ? nullptr : fSinkName.c_str(), "Orvalin output",
                            &spec, nullptr, &attr, &error);
    if (fStream == nullptr)
        return error == PA_ERR_NOENTITY ? noSuchSink(fSinkName) : connectionError(error);
    fFrameBytes = static_cast<uint32>(pa_frame_size(&spec));
    fFrameRate = spec.rate;
    fFramesWritten = 0;
    // A suspended device can take a second or more to wake. Wake it now,
    // with a moment of silence played to its end, so that the stream's first
    // buffers are heard when they are due instead of piling up.
    std::vector<unsigned char> silence(pa_usec_to_bytes(kWakeSilence, &spec), 0);
    if (pa_simple_write(fStream, silence.data(), silence.size(), &error) < 0 ||
        pa_simple_drain(fStream, &error) < 0) {
        pa_simple_free(fStream);
        fStream = nullptr;
        return connectionError(error);
    }
    // With nothing written yet, the stream's latency is the device's alone;
    // the buffer adds its length once the producer keeps it full.
    pa_usec_t device = pa_simple_get_latency(fStream, &error);
    if (device == static_cast<pa_usec_t>(-1))
        device = 0;
    fLatency = kBufferLength + static_cast<bigtime_t>(device);
    return std::nullopt;
}

SinkError PulseSink::Write(const float* interleaved, size_t frames)
{
    if (fStream == nullptr)
        return Error{B_NO_INIT, "the PulseAudio stream is not open"};
    int error = 0;
    if (pa_simple_write(fStream, interleaved, frames * fFrameBytes, &error) < 0)
        return Error{B_IO_ERROR, std::string("cannot write to the PulseAudio server: ") +
                                     pa_strerror(error)};
    fFramesWritten += frames;
    return std::nullopt;
}

bool PulseSink::Position(bigtime_t* outRealTime, uint64* outFramesPlayed)
{
    if (fStream == nullptr || fFrameRate == 0)
        return false;
    int error = 0;
    pa_usec_t latency = pa_simple_get_latency(fStream, &error);
    bigtime_t now = system_time();
    if (latency == static_cast<pa_usec_t>(-1))
        return false;
    uint64 waiting = static_cast<uint64>(latency) * fFrameRate / 1000000;
    if (waiting > fFramesWritten)
        return false;
    *outRealTime = now;
    *outFramesPlayed = fFramesWritten - waiting;
    return true;
}

SinkError PulseSink::Flush()
{
    if (fStream == nullptr)
        return std::nullopt;
    int error = 0;
    if (pa_simple_drain(fStream, &error) < 0)
        return Error{B_IO_ERROR, std::string("cannot drain the PulseAudio stream: ") +
                                     pa_strerror(error)};
    return std::nullopt;
}

SinkError PulseSink::Close()
{
    if (fStream != nullptr) {
        pa_simple_free(fStream);
        fStream = nullptr;
    }
    return std::nullopt;
}

}  // namespace platform
