/*
 * Makes blocking questions of libpulse's asynchronous queries. Each one keeps an Answer on its
 * stack, sends the query under the client's lock and sleeps in Await until the callback, on the
 * loop's thread, has filled the Answer and signalled. Connect has to succeed first: a context that
 * is not ready gives no operation, and the question comes back empty.
 */
#include "outputs/PulseProbe.h"

namespace platform {

namespace {

constexpr const char* kAppName = "Orvalin";
// The wait for each answer, in microseconds.
constexpr bigtime_t kAnswerTimeout = 1000000;

std::string Text(const char* text)
{
    // Building a std::string from a null pointer is undefined, and libpulse may leave these fields
    // null.
    return text != nullptr ? text : "";
}

}  // namespace

PulseProbe::PulseProbe(const pa_proplist* properties) : fClient(kAppName, properties) {}

ErrorOr<void> PulseProbe::Connect()
{
    return fClient.Connect(kAnswerTimeout);
}

bool PulseProbe::HasSink(const std::string& name)
{
    // An empty name would ask for the default sink.
    return !name.empty() && SinkRate(name).has_value();
}

std::optional<uint32_t> PulseProbe::SinkRate(const std::string& name)
{
    struct Answer {
        PulseClient* client = nullptr;
        bool done = false;
        std::optional<uint32_t> rate;
    } answer;
    answer.client = &fClient;
    // Runs once with the sink and eol 0, then again with eol set and no sink. At 48000 Hz the
    // first call stores 48000 and the second ends the wait; for an unknown name only the ending
    // call comes, and the rate stays empty.
    auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* context) {
        auto* a = static_cast<Answer*>(context);
        if (eol != 0)
            a->done = true;
        else if (info != nullptr)
            a->rate = info->sample_spec.rate;
        a->client->Signal();
    };
    const char* sink = name.empty() ? "@DEFAULT_SINK@" : name.c_str();
    // Held until the answer has been read, so the callback can run only while Await sleeps.
    PulseClient::Lock lock(fClient);
    Await(pa_context_get_sink_info_by_name(fClient.Context(), sink, callback, &answer),
          [&] { return answer.done; });
    return answer.rate;
}

PulseProbe::ServerInfo PulseProbe::Info()
{
    struct Answer {
        PulseClient* client = nullptr;
        bool done = false;
        ServerInfo info;
    } answer;
    answer.client = &fClient;
    // Server info comes in a single call, without an end marker. A null info still sets done, so a
    // failed query does not sit out the timeout.
    auto callback = [](pa_context*, const pa_server_info* info, void* context) {
        auto* a = static_cast<Answer*>(context);
        if (info != nullptr) {
            if (info->server_name != nullptr)
                a->info.name = std::string(info->server_name) + " " + Text(info->server_version);
            a->info.defaultSink = Text(info->default_sink_name);
        }
        a->done = true;
        a->client->Signal();
    };
    PulseClient::Lock lock(fClient);
    Await(pa_context_get_server_info(fClient.Context(), callback, &answer),
          [&] { return answer.done; });
    return answer.info;
}

std::optional<std::vector<std::pair<std::string, std::string>>> PulseProbe::Sinks()
{
    struct Answer {
        PulseClient* client = nullptr;
        bool listed = false;
        std::vector<std::pair<std::string, std::string>> sinks;
    } answer;
    answer.client = &fClient;
    // Called once for each sink, then once more to end the list. The strings are copied because
    // libpulse's are valid only during the call.
    auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* context) {
        auto* a = static_cast<Answer*>(context);
        if (eol != 0)
            a->listed = true;
        else if (info != nullptr && info->name != nullptr)
            a->sinks.emplace_back(info->name, Text(info->description));
        a->client->Signal();
    };
    PulseClient::Lock lock(fClient);
    // A list cut short is dropped whole; an empty vector therefore means that the list ended
    // without a sink.
    if (!Await(pa_context_get_sink_info_list(fClient.Context(), callback, &answer),
               [&] { return answer.listed; }))
        return std::nullopt;
    // A member of a local is not moved from implicitly, so without the move the list would be
    // copied.
    return std::move(answer.sinks);
}

template <typename Done>
bool PulseProbe::Await(pa_operation* operation, Done done)
{
    if (operation == nullptr)
        return false;
    // The condition is checked once more after the wait, so an answer arriving together with the
    // timeout still counts.
    bool answered = fClient.Await(done, kAnswerTimeout);
    // One that has not ended is cancelled first, so that its callback
    // cannot reach an answer that has gone.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return answered;
}

}  // namespace platform
