#include "outputs/ServerOutputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/utils/result.h>

#include "linux/Clock.h"

namespace platform {

namespace {

constexpr const char* kAppName = "Orvalin";
// How long each server gets to answer, in microseconds.
constexpr bigtime_t kAnswerTimeout = 1000000;

Error PipeWireUnreachable(const std::string& why)
{
    return Error{B_MEDIA_SYSTEM_FAILURE, "pipewire: no daemon answers (" + why + ")"};
}

Error PulseUnreachable(const std::string& why)
{
    return Error{B_MEDIA_SYSTEM_FAILURE, "pulse: no server answers (" + why + ")"};
}

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

// One connection to the PipeWire daemon, turned on the caller's thread until
// the daemon has told everything it knows: its registry's nodes.
class PipeWireQuery {
public:
    PipeWireQuery() { pw_init(nullptr, nullptr); }
    ~PipeWireQuery()
    {
        if (fRegistry != nullptr) {
            spa_hook_remove(&fRegistryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(fRegistry));
        }
        if (fCore != nullptr) {
            spa_hook_remove(&fCoreListener);
            pw_core_disconnect(fCore);
        }
        if (fContext != nullptr)
            pw_context_destroy(fContext);
        if (fLoop != nullptr)
            pw_loop_destroy(fLoop);
        pw_deinit();
    }
    PipeWireQuery(const PipeWireQuery&) = delete;
    PipeWireQuery& operator=(const PipeWireQuery&) = delete;

    ErrorOr<std::vector<OutputChoice>> Run()
    {
        fLoop = pw_loop_new(nullptr);
        if (fLoop == nullptr)
            return PipeWireUnreachable(std::strerror(errno));
        fContext = pw_context_new(fLoop,
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf",
                                                    PW_KEY_APP_NAME, kAppName, nullptr),
                                  0);
        if (fContext == nullptr)
            return PipeWireUnreachable(std::strerror(errno));
        fCore = pw_context_connect(fContext, nullptr, 0);
        if (fCore == nullptr)
            return PipeWireUnreachable(std::strerror(errno));
        static const pw_core_events coreEvents = MakeCoreEvents();
        pw_core_add_listener(fCore, &fCoreListener, &coreEvents, this);
        fRegistry = pw_core_get_registry(fCore, PW_VERSION_REGISTRY, 0);
        if (fRegistry == nullptr)
            return PipeWireUnreachable(std::strerror(errno));
        static const pw_registry_events registryEvents = MakeRegistryEvents();
        pw_registry_add_listener(fRegistry, &fRegistryListener, &registryEvents, this);
        // The daemon answers a sync after every object it announced before.
        fSyncSeq = pw_core_sync(fCore, PW_ID_CORE, 0);
        if (!Turn())
            return PipeWireUnreachable("it did not answer within a second");
        if (!fError.empty())
            return PipeWireUnreachable(fError);
        if (fSinks.empty())
            return Error{B_MEDIA_SYSTEM_FAILURE, "pipewire: the daemon has no audio sink"};
        fSinks.insert(fSinks.begin(), {"pipewire", "Default sink (the session manager's choice)"});
        return std::move(fSinks);
    }

private:
    static pw_core_events MakeCoreEvents()
    {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = [](void* data, uint32_t id, int seq) {
            auto* self = static_cast<PipeWireQuery*>(data);
            if (id == PW_ID_CORE && seq == self->fSyncSeq)
                self->fDone = true;
        };
        events.error = [](void* data, uint32_t id, int, int res, const char* message) {
            auto* self = static_cast<PipeWireQuery*>(data);
            if (id == PW_ID_CORE && self->fError.empty())
                self->fError = message != nullptr && *message != '\0' ? message : spa_strerror(res);
        };
        return events;
    }

    static pw_registry_events MakeRegistryEvents()
    {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = [](void* data, uint32_t, uint32_t, const char* type, uint32_t,
                           const spa_dict* props) {
            if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
                return;
            // The devices that PipeWireSink plays to without a target.
            std::string mediaClass = Text(spa_dict_lookup(props, PW_KEY_MEDIA_CLASS));
            const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            if (name == nullptr || (mediaClass != "Audio/Sink" && mediaClass != "Audio/Duplex"))
                return;
            static_cast<PipeWireQuery*>(data)->fSinks.push_back(
                {std::string("pipewire:") + name,
                 Text(spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION))});
        };
        return events;
    }

    // Turns the loop until the sync is answered, an error comes, or the
    // timeout has passed; false on the timeout.
    bool Turn()
    {
        bigtime_t deadline = clock::Monotonic() + kAnswerTimeout;
        pw_loop_enter(fLoop);
        bool answered = true;
        while (!fDone && fError.empty()) {
            bigtime_t left = deadline - clock::Monotonic();
            if (left <= 0) {
                answered = false;
                break;
            }
            int waitMs = static_cast<int>(std::min<bigtime_t>(left / 1000 + 1, 50));
            int waited = pw_loop_iterate(fLoop, waitMs);
            if (waited < 0 && waited != -EINTR) {
                fError = spa_strerror(waited);
                break;
            }
        }
        pw_loop_leave(fLoop);
        return answered;
    }

    pw_loop* fLoop = nullptr;
    pw_context* fContext = nullptr;
    pw_core* fCore = nullptr;
    pw_registry* fRegistry = nullptr;
    spa_hook fCoreListener{};
    spa_hook fRegistryListener{};
    int fSyncSeq = -1;
    bool fDone = false;
    std::string fError;
    std::vector<OutputChoice> fSinks;
};

// One connection to the PulseAudio server on a mainloop of its own, turned
// on the caller's thread.
class PulseQuery {
public:
    PulseQuery() : fLoop(pa_mainloop_new())
    {
        if (fLoop != nullptr)
            fContext = pa_context_new(pa_mainloop_get_api(fLoop), kAppName);
    }
    ~PulseQuery()
    {
        if (fContext != nullptr) {
            pa_context_disconnect(fContext);
            pa_context_unref(fContext);
        }
        if (fLoop != nullptr)
            pa_mainloop_free(fLoop);
    }
    PulseQuery(const PulseQuery&) = delete;
    PulseQuery& operator=(const PulseQuery&) = delete;

    ErrorOr<std::vector<OutputChoice>> Run()
    {
        if (fContext == nullptr)
            return PulseUnreachable(pa_strerror(PA_ERR_INTERNAL));
        if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return PulseUnreachable(pa_strerror(pa_context_errno(fContext)));
        bool settled = RunUntil([this] {
            pa_context_state_t state = pa_context_get_state(fContext);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled)
            return PulseUnreachable(pa_strerror(PA_ERR_TIMEOUT));
        if (pa_context_get_state(fContext) != PA_CONTEXT_READY)
            return PulseUnreachable(pa_strerror(pa_context_errno(fContext)));
        std::string defaultSink = DefaultSink();
        if (!ReadSinks())
            return PulseUnreachable(pa_strerror(PA_ERR_TIMEOUT));
        if (fSinks.empty())
            return Error{B_MEDIA_SYSTEM_FAILURE, "pulse: the server has no sink"};
        std::string description = "Default sink";
        if (!defaultSink.empty())
            description += " (now " + defaultSink + ")";
        fSinks.insert(fSinks.begin(), {"pulse", description});
        return std::move(fSinks);
    }

private:
    std::string DefaultSink()
    {
        struct Answer {
            bool done = false;
            std::string name;
        } answer;
        auto callback = [](pa_context*, const pa_server_info* info, void* context) {
            auto* a = static_cast<Answer*>(context);
            if (info != nullptr)
                a->name = Text(info->default_sink_name);
            a->done = true;
        };
        pa_operation* op = pa_context_get_server_info(fContext, callback, &answer);
        if (op == nullptr)
            return {};
        RunUntil([&] { return answer.done; });
        pa_operation_unref(op);
        return answer.name;
    }

    // False when the list did not come within the timeout.
    bool ReadSinks()
    {
        auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* context) {
            auto* self = static_cast<PulseQuery*>(context);
            if (eol != 0)
                self->fListed = true;
            else if (info != nullptr && info->name != nullptr)
                self->fSinks.push_back(
                    {std::string("pulse:") + info->name, Text(info->description)});
        };
        pa_operation* op = pa_context_get_sink_info_list(fContext, callback, this);
        if (op == nullptr)
            return false;
        bool listed = RunUntil([this] { return fListed; });
        pa_operation_unref(op);
        return listed;
    }

    // Turns the loop until `done` holds or the timeout has passed; true when
    // `done` held.
    template <typename Done>
    bool RunUntil(Done done)
    {
        bigtime_t deadline = clock::Monotonic() + kAnswerTimeout;
        while (!done()) {
            bigtime_t left = deadline - clock::Monotonic();
            if (left <= 0)
                return false;
            int timeout = static_cast<int>(std::min<bigtime_t>(left, 50000));
            if (pa_mainloop_prepare(fLoop, timeout) < 0 || pa_mainloop_poll(fLoop) < 0 ||
                pa_mainloop_dispatch(fLoop) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* fLoop;
    pa_context* fContext = nullptr;
    bool fListed = false;
    std::vector<OutputChoice> fSinks;
};

}  // namespace

ErrorOr<std::vector<OutputChoice>> PipeWireOutputs()
{
    PipeWireQuery query;
    return query.Run();
}

ErrorOr<std::vector<OutputChoice>> PulseOutputs()
{
    PulseQuery query;
    return query.Run();
}

}  // namespace platform
