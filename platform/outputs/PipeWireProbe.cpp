#include "outputs/PipeWireProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "linux/Clock.h"

namespace platform {

namespace {

constexpr const char* kAppName = "Orvalin";
// The wait for an answer, in microseconds.
constexpr bigtime_t kAnswerTimeout = 1000000;

// One connection for the questions, turned on the caller's thread.
class Session {
public:
    explicit Session(const std::function<void(const spa_dict&)>& node) : fNode(node) {}
    ~Session()
    {
        if (fSettings != nullptr) {
            spa_hook_remove(&fSettingsListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(fSettings));
        }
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
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::optional<std::string> Run()
    {
        fLoop = pw_loop_new(nullptr);
        if (fLoop == nullptr)
            return std::strerror(errno);
        fContext = pw_context_new(fLoop,
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf",
                                                    PW_KEY_APP_NAME, kAppName, nullptr),
                                  0);
        if (fContext == nullptr)
            return std::strerror(errno);
        fCore = pw_context_connect(fContext, nullptr, 0);
        if (fCore == nullptr)
            return std::strerror(errno);
        static const pw_core_events coreEvents = MakeCoreEvents();
        pw_core_add_listener(fCore, &fCoreListener, &coreEvents, this);
        static const pw_registry_events registryEvents = MakeRegistryEvents();
        fRegistry = pw_core_get_registry(fCore, PW_VERSION_REGISTRY, 0);
        if (fRegistry == nullptr)
            return std::strerror(errno);
        pw_registry_add_listener(fRegistry, &fRegistryListener, &registryEvents, this);
        // The daemon answers a sync after everything it sent before it: the
        // core's info and every object it knows.
        fSyncSeq = pw_core_sync(fCore, PW_ID_CORE, 0);
        if (!Turn())
            return std::string("it did not answer within a second");
        if (!fError.empty())
            return fError;
        return std::nullopt;
    }

    const std::string& Version() const { return fVersion; }
    uint32_t GraphRate() const
    {
        if (fForcedRate != 0)
            return fForcedRate;
        return fSettingsRate != 0 ? fSettingsRate : fDefaultRate;
    }

private:
    static pw_core_events MakeCoreEvents()
    {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.info = [](void* data, const pw_core_info* info) {
            auto* self = static_cast<Session*>(data);
            if (info->version != nullptr)
                self->fVersion = std::string("PipeWire ") + info->version;
            if (info->props != nullptr)
                self->fDefaultRate = RateIn(spa_dict_lookup(info->props, "default.clock.rate"));
        };
        events.done = [](void* data, uint32_t id, int seq) {
            auto* self = static_cast<Session*>(data);
            if (id != PW_ID_CORE || seq != self->fSyncSeq)
                return;
            // The settings bound on the way answer after a sync of their own.
            if (self->fSettings != nullptr && !self->fSettingsAsked) {
                self->fSettingsAsked = true;
                self->fSyncSeq = pw_core_sync(self->fCore, PW_ID_CORE, 0);
                return;
            }
            self->fDone = true;
        };
        events.error = [](void* data, uint32_t id, int, int res, const char* message) {
            auto* self = static_cast<Session*>(data);
            if (id == PW_ID_CORE && self->fError.empty())
                self->fError = message != nullptr && *message != '\0' ? message : spa_strerror(res);
        };
        return events;
    }

    static pw_registry_events MakeRegistryEvents()
    {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                           const spa_dict* props) {
            auto* self = static_cast<Session*>(data);
            if (props != nullptr && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
                self->fNode(*props);
            if (props != nullptr && std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0)
                self->BindSettings(id, *props);
        };
        return events;
    }

    // The daemon's "settings" metadata, whose clock.rate follows what
    // `pw-metadata -n settings` sets.
    void BindSettings(uint32_t id, const spa_dict& props)
    {
        const char* name = spa_dict_lookup(&props, PW_KEY_METADATA_NAME);
        if (fSettings != nullptr || name == nullptr || std::strcmp(name, "settings") != 0)
            return;
        fSettings = static_cast<pw_metadata*>(
            pw_registry_bind(fRegistry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (fSettings == nullptr)
            return;
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* data, uint32_t subject, const char* key, const char*,
                            const char* value) {
                auto* self = static_cast<Session*>(data);
                if (subject != PW_ID_CORE || key == nullptr)
                    return 0;
                if (std::strcmp(key, "clock.rate") == 0)
                    self->fSettingsRate = RateIn(value);
                else if (std::strcmp(key, "clock.force-rate") == 0)
                    self->fForcedRate = RateIn(value);
                return 0;
            };
            return e;
        }();
        pw_metadata_add_listener(fSettings, &fSettingsListener, &events, this);
    }

    // A rate in decimal, 0 for none or anything else.
    static uint32_t RateIn(const char* text)
    {
        if (text == nullptr)
            return 0;
        char* end = nullptr;
        unsigned long rate = std::strtoul(text, &end, 10);
        return end != text && *end == '\0' && rate <= UINT32_MAX ? static_cast<uint32_t>(rate) : 0;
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

    PipeWireLibraryUse fLibrary;
    const std::function<void(const spa_dict&)>& fNode;
    pw_loop* fLoop = nullptr;
    pw_context* fContext = nullptr;
    pw_core* fCore = nullptr;
    pw_registry* fRegistry = nullptr;
    spa_hook fCoreListener{};
    spa_hook fRegistryListener{};
    pw_metadata* fSettings = nullptr;
    spa_hook fSettingsListener{};
    bool fSettingsAsked = false;
    uint32_t fDefaultRate = 0;  // frames per second, each; 0 when not said
    uint32_t fSettingsRate = 0;
    uint32_t fForcedRate = 0;
    int fSyncSeq = -1;
    bool fDone = false;
    std::string fError;
    std::string fVersion;
};

}  // namespace

PipeWireLibraryUse::PipeWireLibraryUse()
{
    pw_init(nullptr, nullptr);
}

PipeWireLibraryUse::~PipeWireLibraryUse()
{
    pw_deinit();
}

std::optional<std::string> AskPipeWire(const std::function<void(const spa_dict& props)>& node,
                                       std::string* version, uint32_t* graphRate)
{
    Session session(node);
    std::optional<std::string> why = session.Run();
    if (version != nullptr)
        *version = session.Version();
    if (graphRate != nullptr)
        *graphRate = session.GraphRate();
    return why;
}

bool IsPipeWireDevice(const char* mediaClass)
{
    std::string_view c(mediaClass != nullptr ? mediaClass : "");
    return c == "Audio/Sink" || c == "Audio/Duplex";
}

}  // namespace platform
