#include "outputs/PulseProbe.h"

#include <algorithm>

#include "linux/Clock.h"
#include "linux/StopRequest.h"

namespace platform {

namespace {

constexpr const char* kAppName = "Orvalin";
// The wait for each answer, in microseconds.
constexpr bigtime_t kAnswerTimeout = 1000000;

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

// Lets go of an operation; one that has not ended is cancelled first, so
// that its callback cannot reach an answer that has gone.
void Release(pa_operation* op)
{
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    pa_operation_unref(op);
}

}  // namespace

PulseProbe::PulseProbe(const pa_proplist* properties) : fLoop(pa_mainloop_new())
{
    if (fLoop == nullptr)
        return;
    pa_mainloop_api* api = pa_mainloop_get_api(fLoop);
    fContext = properties != nullptr ? pa_context_new_with_proplist(api, kAppName, properties)
                                     : pa_context_new(api, kAppName);
}

PulseProbe::~PulseProbe()
{
    if (fContext != nullptr) {
        pa_context_disconnect(fContext);
        pa_context_unref(fContext);
    }
    if (fLoop != nullptr)
        pa_mainloop_free(fLoop);
}

int PulseProbe::Connect()
{
    if (fContext == nullptr)
        return PA_ERR_INTERNAL;
    if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return pa_context_errno(fContext);
    bool settled = RunUntil([this] {
        pa_context_state_t state = pa_context_get_state(fContext);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled)
        return PA_ERR_TIMEOUT;
    if (pa_context_get_state(fContext) != PA_CONTEXT_READY)
        return pa_context_errno(fContext);
    return 0;
}

bool PulseProbe::HasSink(const std::string& name)
{
    // An empty name would ask for the default sink.
    return !name.empty() && SinkRate(name).has_value();
}

std::optional<uint32_t> PulseProbe::SinkRate(const std::string& name)
{
    struct Answer {
        bool done = false;
        std::optional<uint32_t> rate;
    } answer;
    auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* context) {
        auto* a = static_cast<Answer*>(context);
        if (eol != 0)
            a->done = true;
        else if (info != nullptr)
            a->rate = info->sample_spec.rate;
    };
    const char* sink = name.empty() ? "@DEFAULT_SINK@" : name.c_str();
    pa_operation* op = pa_context_get_sink_info_by_name(fContext, sink, callback, &answer);
    if (op == nullptr)
        return std::nullopt;
    RunUntil([&] { return answer.done; });
    Release(op);
    return answer.rate;
}

PulseProbe::ServerInfo PulseProbe::Info()
{
    struct Answer {
        bool done = false;
        ServerInfo info;
    } answer;
    auto callback = [](pa_context*, const pa_server_info* info, void* context) {
        auto* a = static_cast<Answer*>(context);
        if (info != nullptr) {
            if (info->server_name != nullptr)
                a->info.name = std::string(info->server_name) + " " + Text(info->server_version);
            a->info.defaultSink = Text(info->default_sink_name);
        }
        a->done = true;
    };
    pa_operation* op = pa_context_get_server_info(fContext, callback, &answer);
    if (op == nullptr)
        return {};
    RunUntil([&] { return answer.done; });
    Release(op);
    return answer.info;
}

std::optional<std::vector<std::pair<std::string, std::string>>> PulseProbe::Sinks()
{
    struct Answer {
        bool listed = false;
        std::vector<std::pair<std::string, std::string>> sinks;
    } answer;
    auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* context) {
        auto* a = static_cast<Answer*>(context);
        if (eol != 0)
            a->listed = true;
        else if (info != nullptr && info->name != nullptr)
            a->sinks.emplace_back(info->name, Text(info->description));
    };
    pa_operation* op = pa_context_get_sink_info_list(fContext, callback, &answer);
    if (op == nullptr)
        return std::nullopt;
    bool listed = RunUntil([&] { return answer.listed; });
    Release(op);
    if (!listed)
        return std::nullopt;
    return std::move(answer.sinks);
}

template <typename Done>
bool PulseProbe::RunUntil(Done done)
{
    bigtime_t deadline = clock::Monotonic() + kAnswerTimeout;
    while (!done()) {
        bigtime_t left = deadline - clock::Monotonic();
        if (left <= 0 || stop::Signal() != 0)
            return false;
        int timeout = static_cast<int>(std::min<bigtime_t>(left, 50000));
        if (pa_mainloop_prepare(fLoop, timeout) < 0 || pa_mainloop_poll(fLoop) < 0 ||
            pa_mainloop_dispatch(fLoop) < 0)
            return false;
    }
    return true;
}

}  // namespace platform
